#include "readerkit/mifare/Rekey.h"

#include "readerkit/errors/KitExceptions.h"
#include "readerkit/mifare/MifareAccess.h"

namespace {

const BYTE kKeyA = 0x60;
const BYTE kKeySlot = 0;

// True when key A may rewrite the whole trailer: key A, the access bits and
// key B. Key A can always read the access bits.
bool TrailerRewritableWithKeyA(CACR120Mifare& reader, BYTE sector) {
    const BYTE trailer = CACR120Mifare::TrailerBlockOf(CACR120Mifare::FirstBlockOf(sector));
    reader.ReadBlock(trailer);
    BYTE condition = 0;
    if (!MifareBlockCondition(reader.Data().data() + 6, trailer, condition)) {
        return false;
    }
    return MifareKeyMay(MifareTrailerWriters(condition), kKeyA, condition);
}

} // namespace

void RekeyCard(CACR120Mifare& reader, const BYTE currentKey[6], const BYTE newKeyA[6],
               const BYTE keyB[6]) {
    reader.SetKey(FALSE, kKeyA, kKeySlot, currentKey);
    const BYTE sectors = reader.GetSectorCount();
    for (BYTE sector = 0; sector < sectors; ++sector) {
        reader.Login(sector, FALSE, kKeyA, kKeySlot);
        if (!TrailerRewritableWithKeyA(reader, sector)) {
            throw CCodedException(KERR_TOKEN_ACCESS_DENIED, SOURCE_MIFARE);
        }
    }
    for (BYTE sector = 0; sector < sectors; ++sector) {
        reader.Login(sector, FALSE, kKeyA, kKeySlot);
        reader.WriteTrailer(sector, newKeyA, keyB, 0, 0, 0, 1);
    }
    reader.SetKey(FALSE, kKeyA, kKeySlot, newKeyA);
}
