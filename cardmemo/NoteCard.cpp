#include "cardmemo/NoteCard.h"

#include <algorithm>

const BYTE kFactoryTransportKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

namespace {

const BYTE kKeyA = 0x60;
const BYTE kKeySlot = 0;
const DWORD kLengthSize = 2;
const DWORD kBlockSize = 16;

// Puts the key into the table and logs in to sector 0 with it.
void LoginWith(CACR120Mifare& reader, const BYTE key[6]) {
    reader.SetKey(FALSE, kKeyA, kKeySlot, key);
    reader.Login(0, FALSE, kKeyA, kKeySlot);
}

// The block of the default list that holds the note's length.
BYTE LengthBlock(CACR120Mifare& reader) {
    BYTE count = 0;
    return MifareDefaultBlockList(reader.GetCardType(), count)[0];
}

// The record over the default list, a target a block; the last one's bytes
// beyond the record stay as they are.
std::vector<CMifareBlockTarget> RecordTargets(CACR120Mifare& reader, const std::string& record) {
    BYTE count = 0;
    const BYTE* list = MifareDefaultBlockList(reader.GetCardType(), count);
    std::vector<CMifareBlockTarget> targets;
    for (DWORD offset = 0; offset < record.size(); offset += kBlockSize) {
        CMifareBlockTarget target;
        target.block = list[offset / kBlockSize];
        const DWORD chunk = std::min<DWORD>(kBlockSize, DWORD(record.size()) - offset);
        std::copy_n(record.begin() + long(offset), chunk, target.data);
        target.mask = WORD((1u << chunk) - 1);
        targets.push_back(target);
    }
    return targets;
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
    if (text.size() > NoteCapacity(reader)) {
        throw CCodedException(KERR_INVALID_PARAMETER, SOURCE_MIFARE);
    }
    std::string record;
    record.reserve(kLengthSize + text.size());
    record.push_back(char(text.size() & 0xFF));
    record.push_back(char(text.size() >> 8 & 0xFF));
    record += text;
    CMifareWriteRequest request;
    request.targets = RecordTargets(reader, record);
    request.keys = {MifareKeyOf(key)};
    request.searchKeyB = false;
    request.stopAtFirstProblem = true;
    // The length block says the note is empty while the text is written.
    request.staged = true;
    request.provisional = request.targets.front();
    request.provisional.data[0] = request.provisional.data[1] = 0;
    WriteAsPlanned(reader, request);
}

void PersonalizeCard(CACR120Mifare& reader, const BYTE currentKey[6], const BYTE newKey[6],
                     CRekeyReport* report) {
    CMifareBlockTarget emptyNote;
    emptyNote.block = LengthBlock(reader);
    emptyNote.mask = 0x0003; // the length; the text stays, outside the record
    RekeyCard(reader, currentKey, newKey, kFactoryTransportKey, {emptyNote}, report);
}
