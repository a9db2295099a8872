#include "cardmemo/NoteCard.h"

const BYTE kFactoryTransportKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

namespace {

const BYTE kKeyA = 0x60;
const BYTE kKeySlot = 0;
const DWORD kLengthSize = 2;
const BYTE kTransportTrailerCondition = 1;

// Puts the key into the table and logs in to sector 0 with it.
void LoginWith(CACR120Mifare& reader, const BYTE key[6]) {
    reader.SetKey(FALSE, kKeyA, kKeySlot, key);
    reader.Login(0, FALSE, kKeyA, kKeySlot);
}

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

DWORD NoteCapacity(CACR120Mifare& reader) {
    return DWORD(reader.GetDataBlockCount()) * 16 - kLengthSize;
}

std::string LoadNote(CACR120Mifare& reader, const BYTE key[6]) {
    LoginWith(reader, key);
    reader.ReadData(nullptr, 0, 0, kLengthSize);
    DWORD length = DWORD(reader.Data()[0]) | DWORD(reader.Data()[1]) << 8;
    if (length > NoteCapacity(reader)) {
        length = 0;
    }
    reader.ReadData(nullptr, 0, kLengthSize, length);
    const std::vector<BYTE>& bytes = reader.Data();
    std::string text(bytes.begin(), bytes.end());
    return text.substr(0, text.find('\0'));
}

void SaveNote(CACR120Mifare& reader, const BYTE key[6], const std::string& text) {
    LoginWith(reader, key);
    std::string record;
    record.reserve(kLengthSize + text.size());
    record.push_back(char(text.size() & 0xFF));
    record.push_back(char(text.size() >> 8 & 0xFF));
    record += text;
    // A record beyond the long data is refused before anything is written.
    reader.WriteData(nullptr, 0, 0, reinterpret_cast<const BYTE*>(record.data()),
                     DWORD(record.size()));
}

void PersonalizeCard(CACR120Mifare& reader, const BYTE currentKey[6], const BYTE newKey[6]) {
    reader.SetKey(FALSE, kKeyA, kKeySlot, currentKey);
    const BYTE sectors = reader.GetSectorCount();
    // Nothing is written unless every sector opens with the key and lets key
    // A rewrite its trailer: a card must never end up half re-keyed.
    for (BYTE sector = 0; sector < sectors; ++sector) {
        reader.Login(sector, FALSE, kKeyA, kKeySlot);
        if (!TrailerRewritableWithKeyA(reader, sector)) {
            throw CCodedException(KERR_TOKEN_ACCESS_DENIED, SOURCE_MIFARE);
        }
    }
    for (BYTE sector = 0; sector < sectors; ++sector) {
        reader.Login(sector, FALSE, kKeyA, kKeySlot);
        reader.WriteTrailer(sector, newKey, kFactoryTransportKey, 0, 0, 0, 1);
    }
    reader.SetKey(FALSE, kKeyA, kKeySlot, newKey);
    const BYTE empty[kLengthSize] = {0, 0};
    reader.WriteData(nullptr, 0, 0, empty, kLengthSize);
}
