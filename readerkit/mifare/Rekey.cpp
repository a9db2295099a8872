#include "readerkit/mifare/Rekey.h"

#include "readerkit/errors/KitExceptions.h"
#include "readerkit/mifare/MifareGeometry.h"

namespace {

const BYTE kKeyA = 0x60;
const BYTE kKeySlot = 0;
const BYTE kTransportTrailerCondition = 1;

// True when key A may rewrite the whole trailer (key A, access bits and key
// B): only under the trailer's transport condition 0 0 1. Key A can always
// read the access bits.
bool TrailerRewritableWithKeyA(CACR120Mifare& reader, BYTE sector) {
    reader.ReadBlock(CACR120Mifare::TrailerBlockOf(CACR120Mifare::FirstBlockOf(sector)));
    BYTE conditions[4];
    return MifareDecodeAccessBits(reader.Data().data() + 6, conditions) &&
           conditions[3] == kTransportTrailerCondition;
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
