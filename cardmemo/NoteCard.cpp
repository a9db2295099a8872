#include "cardmemo/NoteCard.h"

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
    RekeyCard(reader, currentKey, newKey, kFactoryTransportKey);
    const BYTE empty[kLengthSize] = {0, 0};
    reader.WriteData(nullptr, 0, 0, empty, kLengthSize);
}
