// One simulated NFC Type 2 tag (the MIFARE Ultralight family and NTAG21x): its
// pages and the commands it answers, byte for byte, as the chip does.
//
//   page 0: SN0 SN1 SN2 BCC0    page 1: SN3 SN4 SN5 SN6
//   page 2: BCC1, internal byte, static lock bytes 0 and 1
//   page 3: one-time programmable (the capability container on an NTAG)
//   then user pages, the dynamic lock page where the chip has one, and the
//   configuration pages (CFG0 with AUTH0, CFG1 with ACCESS, PWD, PACK on EV1
//   and NTAG; counter, AUTH0, AUTH1 and the 3DES key on the Ultralight C).
#pragma once

#include <windows.h>

#include <array>
#include <string>
#include <vector>

namespace readersim {

enum class Type2Model {
    MF0ICU1, // MIFARE Ultralight
    MF0UL11, // Ultralight EV1, 48 user bytes
    MF0UL21, // Ultralight EV1, 128 user bytes
    MF0ICU2, // Ultralight C
    NTAG210,
    NTAG212,
    NTAG213,
    NTAG215,
    NTAG216,
};

// "NTAG213", "MIFARE Ultralight C (MF0ICU2)" and the like.
const wchar_t* Type2ModelName(Type2Model model);

// What a tag sends back to one frame: bytes, a 4-bit ACK, a 4-bit NAK or
// nothing at all (the reader times out).
enum class Type2Reply { Data, Ack, Nak, Silence };

struct Type2Answer {
    Type2Reply reply = Type2Reply::Silence;
    std::vector<BYTE> data; // Data only
    BYTE nak = 0;           // Nak only: its 4-bit code
};

// The 4-bit NAK codes the model sends: an argument the tag refuses (a page
// out of range, locked or protected, a value it does not take), and a
// password authentication refused for good once AUTHLIM failures were made.
const BYTE TYPE2_NAK_INVALID = 0x0;
const BYTE TYPE2_NAK_AUTH_LIMIT = 0x4;

const size_t MFU_HEADER_SIZE = 56;

class Type2Tag {
public:
    // A factory-fresh tag of the model with a 7-byte UID.
    static Type2Tag Blank(Type2Model model, const std::array<BYTE, 7>& uid);
    // Loads a Proxmark3 MFU binary dump: the 56-byte header (GET_VERSION
    // answer, two reserved fields, the index of the last page, the signature,
    // three counters with their tearing bytes) and the pages, PWD and PACK in
    // their own pages. Refuses a file of the wrong size or of a model this
    // tag does not play: returns false and says why.
    static bool FromMfuDump(const std::vector<BYTE>& dump, Type2Tag& tag, std::wstring& why);
    std::vector<BYTE> MfuDump() const;

    Type2Model Model() const { return m_model; }
    int PageCount() const { return int(m_pages.size() / 4); }
    std::array<BYTE, 7> Uid() const;
    // Every page as stored, PWD, PACK and the Ultralight C key included.
    const std::vector<BYTE>& Pages() const { return m_pages; }

    // One frame from the reader (the CRC is the reader's business) and the
    // tag's answer. Every NAK and every silence halts the tag: it answers
    // nothing more until it is selected again.
    Type2Answer Transceive(const std::vector<BYTE>& frame);

    // A new selection (WUPA, anticollision, select): the tag wakes and is no
    // longer authenticated.
    void Select();
    // The tag enters the field again: selected, and its NFC counter (NTAG213,
    // NTAG215, NTAG216) counts the first read that follows.
    void PowerOn();
    bool Halted() const { return m_halted; }
    bool Authenticated() const { return m_authenticated; }
    // Failed PWD_AUTHs counted against AUTHLIM.
    int AuthFailures() const { return m_authFailures; }

private:
    Type2Answer Read(int page);
    Type2Answer FastRead(int first, int last);
    // The checks and the effect of WRITE and of COMPATIBILITY_WRITE's data.
    Type2Answer Write(int page, const BYTE* data);
    Type2Answer ReadCounter(int counter);
    Type2Answer PasswordAuth(const BYTE* password);

    bool ReadProtected(int page) const;
    bool WriteProtected(int page) const;
    bool PageLocked(int page) const;
    // PWD and PACK, which read as 00.
    bool SecretPage(int page) const;
    BYTE FrozenLockBits(int lockPage, int byte) const;
    bool LockBitSet(int lockPage, int byte, BYTE mask) const;
    void CountFirstRead();
    // Lock bytes as the Ultralight C takes them in: at its next selection.
    void TakeInLocks();

    int Auth0() const;
    BYTE Access() const;
    BYTE PageByte(int page, int byte) const { return m_pages[size_t(page) * 4 + size_t(byte)]; }

    // Every refusal goes through here: the tag halts.
    Type2Answer Nak(BYTE code);
    Type2Answer Silence();

    // A tag made with no model is an Ultralight of zeros.
    Type2Model m_model = Type2Model::MF0ICU1;
    std::vector<BYTE> m_pages = std::vector<BYTE>(16 * 4, 0);
    std::array<BYTE, 32> m_signature{};
    std::array<UINT32, 3> m_counters{};
    std::array<BYTE, 3> m_tearing{};
    std::array<BYTE, 3> m_reserved{};
    // The lock bytes in force: page 2's bytes 2-3 and the dynamic lock page's
    // bytes 0-3.
    std::array<BYTE, 6> m_locksInForce{};
    bool m_halted = false;
    bool m_authenticated = false;
    int m_authFailures = 0;
    bool m_readCounted = false;
    int m_compatibilityWritePage = -1;
    bool m_authenticating = false;
};

} // namespace readersim
