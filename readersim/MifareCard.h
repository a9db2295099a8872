// One simulated card: its memory (the usual raw dump layout) and the Mifare
// Classic rules for authentication and access conditions.
//
//   Sector trailer (last block of each sector):
//     bytes 0-5 key A | 6 7 8 access bits | 9 general purpose | 10-15 key B
//   Access bits, one 3-bit condition C1C2C3 per block group (0, 1, 2, trailer 3):
//     byte 6 = ~C2 group << 4 | ~C1 group      byte 7 = C1 group << 4 | ~C3 group
//     byte 8 =  C3 group << 4 |  C2 group      (bit i of a group = group i)
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <vector>

namespace readersim {

// A Mifare Plus in security level 1 is a Classic card of its size to
// everyone but a PC/SC reader, whose ATR names it as a Plus.
enum class CardKind {
    Mifare1K,
    Mifare4K,
    UltraLight,
    MifareMini,
    Mifare2K,
    PlusSL1_2K,
    PlusSL1_4K,
};

const size_t DUMP_SIZE_MINI = 320, DUMP_SIZE_1K = 1024, DUMP_SIZE_2K = 2048, DUMP_SIZE_4K = 4096,
             DUMP_SIZE_ULTRALIGHT = 64;

// "Mifare 1K", "Mifare Plus SL1 2K" and the like.
const wchar_t* CardKindName(CardKind kind);

// Card geometry shared by every Classic card (Mini, 1K, 2K, 4K).
int SectorOfBlock(int block);
int FirstBlockOfSector(int sector);
int TrailerBlockOfSector(int sector);
bool IsTrailerBlock(int block);

enum class KeyKind { A, B };

// A Classic card's UID is 4 bytes when block 0's byte 4 is their check byte
// (BCC), and 7 bytes otherwise: a 7-byte UID is followed by the SAK, with no
// check byte.
class MifareCard {
public:
    // The kind follows from the dump's size; plus makes a 2K or 4K dump a
    // Mifare Plus in security level 1. Refuses a dump of the wrong size:
    // returns false and says why.
    static bool FromDump(std::vector<BYTE> dump, MifareCard& card, std::wstring& why,
                         bool plus = false);
    // Factory state: transport keys and access bits FF 07 80 69 in every
    // trailer; block 0 holds the UID (4 or 7 bytes on a Classic card), its
    // check byte after 4, then the SAK and ATQA of the card's size.
    static std::vector<BYTE> BlankDump(CardKind kind, const std::vector<BYTE>& uid);
    // Whether a Classic card of the UID can be kept in a dump: a 7-byte UID
    // whose fifth byte is the check byte of the first four would read as a
    // 4-byte one.
    static bool UidFitsDump(const std::vector<BYTE>& uid);

    CardKind Kind() const { return m_kind; }
    bool IsPlus() const { return m_kind == CardKind::PlusSL1_2K || m_kind == CardKind::PlusSL1_4K; }
    // The ACR120 drivers' tag type: 1K, 4K (a Plus SL1 4K too) and UltraLight;
    // 0, a type they do not name, for a Mini and a 2K card.
    UINT8 TagType() const;
    std::vector<BYTE> Uid() const;
    const std::vector<BYTE>& Dump() const { return m_memory; }
    int SectorCount() const;
    int BlockCount() const;

    // Authentication state lives in the card, as on the real chip. A refused
    // login, read or write halts the card: it answers nothing but a new
    // selection, and stays in the field.
    void Select();
    bool Halted() const { return m_halted; }
    bool Authenticate(int sector, KeyKind kind, const BYTE key[6]);
    int AuthenticatedSector() const { return m_authSector; }

    // Results are driver codes: 0, or negative when refused.
    INT16 ReadBlock(int block, BYTE data[16]);
    INT16 WriteBlock(int block, const BYTE data[16]);

    // Value blocks: a signed 32-bit value three times and an address byte
    // four times. A block of another layout is refused (-3020 on a read,
    // -4033 on a change); increment and decrement follow rules of their own
    // (-4034 where the key may not); an increment past 2^31-1 gives -4031, a
    // decrement below 0 -4030. A refusal leaves the block as it was.
    INT16 ReadValue(int block, INT32& value);
    INT16 WriteValue(int block, INT32 value);
    INT16 ChangeValue(int block, bool increment, INT32 amount, INT32& result);

    // The 3-bit access condition of a block (its group in its sector).
    int AccessCondition(int block) const;
    // False when the sector's access bits do not match their inverted copies:
    // a real card then refuses the sector for good.
    bool SectorUsable(int sector) const;

private:
    bool KeyBReadable(int sector) const;
    bool Allowed(int permission) const;
    // Every refusal goes through here: the card halts.
    INT16 Refuse(INT16 result);

    CardKind m_kind = CardKind::Mifare1K;
    std::vector<BYTE> m_memory;
    int m_authSector = -1;
    KeyKind m_authKind = KeyKind::A;
    bool m_halted = false;
};

// Composes trailer access bytes 6-8 from the four conditions.
std::array<BYTE, 3> ComposeAccessBits(int c0, int c1, int c2, int c3);

} // namespace readersim
