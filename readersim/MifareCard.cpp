#include "readersim/MifareCard.h"

#include "readerkit/reader/ACR120Api.h"

#include <cstring>

namespace readersim {

namespace {

// Who may do what, by access condition C1C2C3 (index 0-7): bit 0 key A, bit 1 key B.
const int kKeyA = 1, kKeyB = 2;
// Read a table by condition number: condition 4 (C1C2C3 = 100) gives 3 here and 2 in kDataWrite,
// so both keys read the block but only key B writes it.
const int kDataRead[8] = {3, 3, 3, 2, 3, 2, 3, 0};
const int kDataWrite[8] = {3, 0, 0, 2, 2, 0, 2, 0};
const int kDataIncrement[8] = {3, 0, 0, 0, 0, 0, 2, 0};
const int kDataDecrement[8] = {3, 3, 0, 0, 0, 0, 3, 0};
const int kTrailerKeyAWrite[8] = {1, 1, 0, 2, 2, 0, 0, 0};
const int kTrailerAccessRead[8] = {1, 1, 1, 3, 3, 3, 3, 3};
const int kTrailerAccessWrite[8] = {0, 1, 0, 2, 0, 2, 0, 0};
const int kTrailerKeyBRead[8] = {1, 1, 1, 0, 0, 0, 0, 0};
const int kTrailerKeyBWrite[8] = {1, 1, 0, 2, 2, 0, 0, 0};

const BYTE kTransportKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// What each kind is: its memory, its SAK and ATQA (low byte first, as block 0
// holds them) and the drivers' tag type. A Plus in security level 1 has the
// memory and the block 0 of the Classic card of its size.
struct KindInfo {
    CardKind kind;
    const wchar_t* name;
    size_t dumpSize;
    int sectors;
    BYTE sak, atqa0, atqa1;
    UINT8 tagType;
};

// The drivers name no tag type for a Mini or a 2K card.
const UINT8 kTagTypeNotNamed = 0;

const KindInfo kKinds[] = {
    {CardKind::Mifare1K, L"Mifare 1K", DUMP_SIZE_1K, 16, 0x08, 0x04, 0x00, acr120::TAG_MIFARE_1K},
    {CardKind::Mifare4K, L"Mifare 4K", DUMP_SIZE_4K, 40, 0x18, 0x02, 0x00, acr120::TAG_MIFARE_4K},
    // An UltraLight's pages have a layout of their own (BlankDump).
    {CardKind::UltraLight, L"Mifare UltraLight", DUMP_SIZE_ULTRALIGHT, 0, 0x00, 0x00, 0x00,
     acr120::TAG_MIFARE_ULTRALIGHT},
    {CardKind::MifareMini, L"Mifare Mini", DUMP_SIZE_MINI, 5, 0x09, 0x04, 0x00, kTagTypeNotNamed},
    {CardKind::Mifare2K, L"Mifare 2K", DUMP_SIZE_2K, 32, 0x19, 0x04, 0x00, kTagTypeNotNamed},
    {CardKind::PlusSL1_2K, L"Mifare Plus SL1 2K", DUMP_SIZE_2K, 32, 0x19, 0x04, 0x00,
     kTagTypeNotNamed},
    {CardKind::PlusSL1_4K, L"Mifare Plus SL1 4K", DUMP_SIZE_4K, 40, 0x18, 0x02, 0x00,
     acr120::TAG_MIFARE_4K},
};

const KindInfo& InfoOf(CardKind kind) {
    for (const KindInfo& info : kKinds) {
        if (info.kind == kind) {
            return info;
        }
    }
    return kKinds[0];
}

BYTE CheckByte(const BYTE* uid) {
    return BYTE(uid[0] ^ uid[1] ^ uid[2] ^ uid[3]);
}

// Access group (0-3) of a block within its sector.
int GroupOfBlock(int block) {
    // Sectors below block 128 have four blocks, one per group. The larger ones have sixteen, with
    // five data blocks to a group: offset 7 gives 7 / 5 = group 1, and offset 15 is the trailer.
    if (block < 128) {
        return block % 4;
    }
    const int offset = block % 16;
    return offset == 15 ? 3 : offset / 5;
}

// The value stands in bytes 0-3 and 8-11 and inverted in 4-7; the address byte stands in 12 and 14
// and inverted in 13 and 15. The BYTE casts are needed because ~ works on int and would set the
// upper bits.
bool ValueBlockValid(const BYTE* data) {
    for (int i = 0; i < 4; ++i) {
        if (data[i] != BYTE(~data[4 + i]) || data[i] != data[8 + i]) {
            return false;
        }
    }
    return data[12] == BYTE(~data[13]) && data[12] == data[14] && data[13] == data[15];
}

// The value fields of a value block; its address bytes stay.
void SetValue(BYTE* data, INT32 value) {
    // Copies the value in the machine's byte order, low byte first on Windows: 5 becomes 05 00 00
    // 00, FA FF FF FF, 05 00 00 00.
    std::memcpy(data, &value, 4);
    for (int i = 0; i < 4; ++i) {
        data[4 + i] = BYTE(~data[i]);
    }
    std::memcpy(data + 8, &value, 4);
}

// With FF 07 80, C1 compares F with F, C2 F with F and C3 7 with 7, so the bytes agree.
bool AccessBitsValid(const BYTE* bits) {
    return (bits[0] & 0x0F) == (~bits[1] >> 4 & 0x0F) && // C1
           (bits[0] >> 4 & 0x0F) == (~bits[2] & 0x0F) && // C2
           (bits[1] & 0x0F) == (~bits[2] >> 4 & 0x0F);   // C3
}

} // namespace

const wchar_t* CardKindName(CardKind kind) {
    return InfoOf(kind).name;
}

// The first 32 sectors hold four blocks and the later ones sixteen. The 24 joins the two ranges:
// block 127 is in sector 31, and block 128 gives 128 / 16 + 24 = 32.
int SectorOfBlock(int block) {
    return block < 128 ? block / 4 : block / 16 + 24;
}

int FirstBlockOfSector(int sector) {
    return sector <= 32 ? sector * 4 : (sector - 24) * 16;
}

int TrailerBlockOfSector(int sector) {
    return sector < 32 ? sector * 4 + 3 : FirstBlockOfSector(sector) + 15;
}

bool IsTrailerBlock(int block) {
    return block == TrailerBlockOfSector(SectorOfBlock(block));
}

// Written apart from the kit's MifareAccessBits on purpose: the simulator is
// the card the kit is tested against, and a mistake shared by both would hide.
std::array<BYTE, 3> ComposeAccessBits(int c0, int c1, int c2, int c3) {
    // Bit i of each nibble belongs to group i. Conditions 0, 0, 0, 1 give g1 = 0, g2 = 0 and g3 =
    // 8, hence the bytes FF 07 80.
    const int conditions[4] = {c0 & 7, c1 & 7, c2 & 7, c3 & 7};
    int g1 = 0, g2 = 0, g3 = 0;
    for (int i = 0; i < 4; ++i) {
        g1 |= (conditions[i] >> 2 & 1) << i;
        g2 |= (conditions[i] >> 1 & 1) << i;
        g3 |= (conditions[i] & 1) << i;
    }
    return {BYTE((~g2 & 0x0F) << 4 | (~g1 & 0x0F)), BYTE(g1 << 4 | (~g3 & 0x0F)),
            BYTE(g3 << 4 | g2)};
}

bool MifareCard::FromDump(std::vector<BYTE> dump, MifareCard& card, std::wstring& why, bool plus) {
    const KindInfo* found = nullptr;
    for (const KindInfo& info : kKinds) {
        if (info.dumpSize == dump.size() &&
            (info.kind == CardKind::PlusSL1_2K || info.kind == CardKind::PlusSL1_4K) == plus) {
            found = &info;
            break;
        }
    }
    if (found == nullptr) {
        why = plus ? L"a Mifare Plus card's dump holds 2048 (2K) or 4096 (4K) bytes, this one " +
                         std::to_wstring(dump.size())
                   : L"a card dump holds 64 (UltraLight), 320 (Mini), 1024 (1K), 2048 (2K) or "
                     L"4096 (4K) bytes, this one " +
                         std::to_wstring(dump.size());
        return false;
    }
    card.m_kind = found->kind;
    card.m_memory = std::move(dump);
    card.Select();
    return true;
}

bool MifareCard::UidFitsDump(const std::vector<BYTE>& uid) {
    return uid.size() == 4 || (uid.size() == 7 && uid[4] != CheckByte(uid.data()));
}

std::vector<BYTE> MifareCard::BlankDump(CardKind kind, const std::vector<BYTE>& uid) {
    const KindInfo& info = InfoOf(kind);
    std::vector<BYTE> dump(info.dumpSize, 0);
    if (kind == CardKind::UltraLight) {
        // Page 0: UID0-2 and BCC0; page 1: UID3-6; page 2: BCC1, internal, lock bytes.
        std::memcpy(&dump[0], &uid[0], 3);
        dump[3] = BYTE(0x88 ^ uid[0] ^ uid[1] ^ uid[2]);
        std::memcpy(&dump[4], &uid[3], 4);
        dump[8] = BYTE(uid[3] ^ uid[4] ^ uid[5] ^ uid[6]);
        return dump;
    }
    std::memcpy(&dump[0], &uid[0], uid.size());
    size_t at = uid.size();
    if (uid.size() == 4) {
        dump[at++] = CheckByte(uid.data());
    }
    // A card of 7-byte UID says so in its ATQA (bit 6: a double-size UID).
    dump[at] = info.sak;
    dump[at + 1] = BYTE(uid.size() == 7 ? info.atqa0 | 0x40 : info.atqa0);
    dump[at + 2] = info.atqa1;
    for (int sector = 0; sector < info.sectors; ++sector) {
        BYTE* trailer = &dump[size_t(TrailerBlockOfSector(sector)) * 16];
        std::memcpy(trailer, kTransportKey, 6);
        trailer[6] = 0xFF;
        trailer[7] = 0x07;
        trailer[8] = 0x80;
        trailer[9] = 0x69;
        std::memcpy(trailer + 10, kTransportKey, 6);
    }
    return dump;
}

UINT8 MifareCard::TagType() const {
    return InfoOf(m_kind).tagType;
}

std::vector<BYTE> MifareCard::Uid() const {
    if (m_kind == CardKind::UltraLight) {
        return {m_memory[0], m_memory[1], m_memory[2], m_memory[4],
                m_memory[5], m_memory[6], m_memory[7]};
    }
    const size_t length = m_memory[4] == CheckByte(m_memory.data()) ? 4 : 7;
    return std::vector<BYTE>(m_memory.begin(), m_memory.begin() + long(length));
}

int MifareCard::SectorCount() const {
    return InfoOf(m_kind).sectors;
}

int MifareCard::BlockCount() const {
    return int(m_memory.size() / 16);
}

// Reads only the plain copies of the bits; SectorUsable compares them with the inverted ones. For
// a trailer (group 3) holding FF 07 80, c1 = 0, c2 = 0 and c3 = 1, so the condition is 1.
int MifareCard::AccessCondition(int block) const {
    const BYTE* bits = &m_memory[size_t(TrailerBlockOfSector(SectorOfBlock(block))) * 16 + 6];
    const int group = GroupOfBlock(block);
    const int c1 = bits[1] >> (4 + group) & 1;
    const int c2 = bits[2] >> group & 1;
    const int c3 = bits[2] >> (4 + group) & 1;
    return c1 << 2 | c2 << 1 | c3;
}

bool MifareCard::SectorUsable(int sector) const {
    return AccessBitsValid(&m_memory[size_t(TrailerBlockOfSector(sector)) * 16 + 6]);
}

bool MifareCard::KeyBReadable(int sector) const {
    return kTrailerKeyBRead[AccessCondition(TrailerBlockOfSector(sector))] != 0;
}

void MifareCard::Select() {
    m_authSector = -1;
    m_halted = false;
}

INT16 MifareCard::Refuse(INT16 result) {
    m_authSector = -1;
    m_halted = true;
    return result;
}

bool MifareCard::Authenticate(int sector, KeyKind kind, const BYTE key[6]) {
    // The range tests must come before SectorUsable, which indexes the memory by sector.
    // PcscReader.cpp passes -1 for a block the card lacks and relies on this refusal.
    if (m_halted || sector < 0 || sector >= SectorCount() || !SectorUsable(sector)) {
        Refuse(acr120::ERR_LOGIN_FAILED);
        return false;
    }
    const BYTE* trailer = &m_memory[size_t(TrailerBlockOfSector(sector)) * 16];
    const BYTE* stored = kind == KeyKind::A ? trailer : trailer + 10;
    if (std::memcmp(stored, key, 6) != 0) {
        Refuse(acr120::ERR_LOGIN_FAILED);
        return false;
    }
    m_authSector = sector;
    m_authKind = kind;
    return true;
}

// Callers must have checked that a sector is logged in, since m_authSector is used as an index. On
// a factory-state card a login with key B succeeds, but the trailer's condition 1 makes key B
// readable, so the next access is refused.
bool MifareCard::Allowed(int permission) const {
    if (m_authKind == KeyKind::A) {
        return (permission & kKeyA) != 0;
    }
    // A key B that can be read serves for nothing.
    return (permission & kKeyB) != 0 && !KeyBReadable(m_authSector);
}

INT16 MifareCard::ReadBlock(int block, BYTE data[16]) {
    if (m_authSector < 0 || block >= BlockCount() || SectorOfBlock(block) != m_authSector) {
        return Refuse(acr120::ERR_NOT_AUTHORIZED);
    }
    const BYTE* source = &m_memory[size_t(block) * 16];
    const int condition = AccessCondition(block);
    if (!IsTrailerBlock(block)) {
        if (!Allowed(kDataRead[condition])) {
            return Refuse(acr120::ERR_NOT_AUTHORIZED);
        }
        std::memcpy(data, source, 16);
        return 0;
    }
    // Key A never reads back; the rest as the trailer's condition allows. A
    // key B that serves for nothing reads nothing.
    if (!Allowed(kTrailerAccessRead[condition])) {
        return Refuse(acr120::ERR_NOT_AUTHORIZED);
    }
    std::memset(data, 0, 16);
    std::memcpy(data + 6, source + 6, 4);
    if (Allowed(kTrailerKeyBRead[condition])) {
        std::memcpy(data + 10, source + 10, 6);
    }
    return 0;
}

INT16 MifareCard::WriteBlock(int block, const BYTE data[16]) {
    if (m_authSector < 0 || block >= BlockCount() || SectorOfBlock(block) != m_authSector ||
        block == 0) {
        return Refuse(acr120::ERR_NOT_AUTHORIZED);
    }
    BYTE* target = &m_memory[size_t(block) * 16];
    const int condition = AccessCondition(block);
    if (!IsTrailerBlock(block)) {
        if (!Allowed(kDataWrite[condition])) {
            return Refuse(acr120::ERR_NOT_AUTHORIZED);
        }
        std::memcpy(target, data, 16);
        return 0;
    }
    // Each part of the trailer changes only where the current condition allows it.
    const bool keyAChanges = std::memcmp(target, data, 6) != 0;
    const bool accessChanges = std::memcmp(target + 6, data + 6, 4) != 0;
    const bool keyBChanges = std::memcmp(target + 10, data + 10, 6) != 0;
    if ((keyAChanges && !Allowed(kTrailerKeyAWrite[condition])) ||
        (accessChanges && !Allowed(kTrailerAccessWrite[condition])) ||
        (keyBChanges && !Allowed(kTrailerKeyBWrite[condition]))) {
        return Refuse(acr120::ERR_NOT_AUTHORIZED);
    }
    // As a real card: access bits that contradict their inverted copies are
    // taken, and lock the sector for good (SectorUsable).
    std::memcpy(target, data, 16);
    return 0;
}

INT16 MifareCard::ReadValue(int block, INT32& value) {
    BYTE data[16];
    const INT16 result = ReadBlock(block, data);
    if (result < 0) {
        return result;
    }
    // A block that was read but holds no value still halts the card, and value is left unset.
    if (IsTrailerBlock(block) || !ValueBlockValid(data)) {
        return Refuse(acr120::ERR_VALUE_BLOCK_FORMAT);
    }
    std::memcpy(&value, data, 4);
    return 0;
}

INT16 MifareCard::WriteValue(int block, INT32 value) {
    if (IsTrailerBlock(block) || block >= BlockCount()) {
        return Refuse(acr120::ERR_NOT_AUTHORIZED);
    }
    BYTE data[16];
    SetValue(data, value);
    data[12] = data[14] = BYTE(block);
    data[13] = data[15] = BYTE(~block);
    return WriteBlock(block, data);
}

INT16 MifareCard::ChangeValue(int block, bool increment, INT32 amount, INT32& result) {
    if (m_authSector < 0 || block >= BlockCount() || SectorOfBlock(block) != m_authSector) {
        return Refuse(acr120::ERR_NOT_AUTHORIZED);
    }
    if (block == 0 || IsTrailerBlock(block) ||
        !Allowed((increment ? kDataIncrement : kDataDecrement)[AccessCondition(block)])) {
        return Refuse(acr120::ERR_VALUE_ACCESS);
    }
    BYTE* data = &m_memory[size_t(block) * 16];
    if (!ValueBlockValid(data)) {
        return Refuse(acr120::ERR_VALUE_FORMAT);
    }
    if (amount < 0) {
        return Refuse(acr120::ERR_PARAMETER_INVALID);
    }
    INT32 value = 0;
    std::memcpy(&value, data, 4);
    const long long changed = increment ? (long long)value + amount : (long long)value - amount;
    if (changed > INT32_MAX) {
        return Refuse(acr120::ERR_INCREMENT_OVERFLOW);
    }
    if (changed < 0) {
        return Refuse(acr120::ERR_DECREMENT_EMPTY);
    }
    result = INT32(changed);
    SetValue(data, result);
    return 0;
}

} // namespace readersim
