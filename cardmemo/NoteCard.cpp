#include "cardmemo/NoteCard.h"

#include <algorithm>

const BYTE kFactoryTransportKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

namespace {

const BYTE kKeyA = 0x60;
const BYTE kKeySlot = 0;
const DWORD kLengthSize = 2;

// Puts the key into the table and logs in to sector 0 with it.
void LoginWith(CACR120Mifare& reader, const BYTE key[6]) {
    reader.SetKey(FALSE, kKeyA, kKeySlot, key);
    reader.Login(0, FALSE, kKeyA, kKeySlot);
}

// Kit error 11 before anything is written unless key A may write every data
// block that the first length bytes of the note cover: a card whose access
// conditions refuse part of a note gets none of it. Runs right after the login
// to sector 0; nothing is refused on the way, so the card stays selected.
void CheckKeyAWrites(CACR120Mifare& reader, DWORD length) {
    BYTE count = 0;
    const BYTE* list = MifareDefaultBlockList(reader.GetCardType(), count);
    int checkedSector = -1;
    BYTE bits[3] = {};
    for (DWORD index = 0; index < count && index * 16 < length; ++index) {
        const BYTE block = list[index];
        const BYTE sector = CACR120Mifare::SectorOf(block);
        if (sector != checkedSector) {
            if (sector != 0) {
                reader.LoginSelected(sector, FALSE, kKeyA, kKeySlot);
            }
            reader.ReadBlock(CACR120Mifare::TrailerBlockOf(block));
            std::copy(reader.Data().begin() + 6, reader.Data().begin() + 9, bits);
            checkedSector = sector;
        }
        BYTE condition = 0, trailerCondition = 0;
        if (!MifareBlockCondition(bits, block, condition) ||
            !MifareBlockCondition(bits, CACR120Mifare::TrailerBlockOf(block), trailerCondition) ||
            !MifareKeyMay(MifareDataRights(condition).write, kKeyA, trailerCondition)) {
            throw CCodedException(KERR_TOKEN_ACCESS_DENIED, SOURCE_MIFARE);
        }
    }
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
    // A record beyond the long data is refused by WriteData before anything
    // is written; one that fits is checked against the card's conditions.
    if (record.size() <= NoteCapacity(reader) + kLengthSize) {
        CheckKeyAWrites(reader, DWORD(record.size()));
    }
    reader.WriteData(nullptr, 0, 0, reinterpret_cast<const BYTE*>(record.data()),
                     DWORD(record.size()));
}

void PersonalizeCard(CACR120Mifare& reader, const BYTE currentKey[6], const BYTE newKey[6]) {
    RekeyCard(reader, currentKey, newKey, kFactoryTransportKey);
    const BYTE empty[kLengthSize] = {0, 0};
    reader.WriteData(nullptr, 0, 0, empty, kLengthSize);
}
