#include "readersim/Type2Tag.h"

#include <algorithm>

namespace readersim {

namespace {

enum class Family { Ultralight, UltralightC, Ev1, Ntag };

using Page = std::array<BYTE, 4>;

// The commands, by their first byte.
const BYTE kRead = 0x30, kFastRead = 0x3A, kWrite = 0xA2, kCompatibilityWrite = 0xA0,
           kGetVersion = 0x60, kReadSig = 0x3C, kReadCnt = 0x39, kPwdAuth = 0x1B,
           kAuthenticate = 0x1A;
const BYTE kAck = 0xA;

// ACCESS (CFG1 byte 0).
const BYTE kProt = 0x80, kCfgLck = 0x40, kNfcCntEn = 0x10, kNfcCntPwdProt = 0x08, kAuthLim = 0x07;

// Ultralight C: the counter, AUTH0, AUTH1 and the key pages; READ stops
// before the key.
const int kUlcCounterPage = 0x29, kUlcAuth0Page = 0x2A, kUlcAuth1Page = 0x2B, kUlcKeyPage = 0x2C,
          kUlcReadablePages = 0x2C;
const BYTE kUlcWritesOnly = 0x01; // AUTH1 bit 0

const UINT32 kCounterMax = 0xFFFFFF;
const BYTE kNoTearing = 0xBD;
const int kDynamicLockFirstPage = 16;

// The first answer of the Ultralight C's 3DES authentication: ek(RndB) for
// the factory key, NXP's worked example (RndB = 51E764602678DF2B). The
// exchange goes no further here (Transceive).
const BYTE kUlcEkRndB[8] = {0x57, 0x72, 0x93, 0xFD, 0x2F, 0x34, 0xCA, 0x51};

// "BREAKMEIFYOUCAN!" as the factory pages 2Ch-2Fh hold it.
const Page kUlcFactoryKey[4] = {{0x42, 0x52, 0x45, 0x41},
                                {0x4B, 0x4D, 0x45, 0x49},
                                {0x46, 0x59, 0x4F, 0x55},
                                {0x43, 0x41, 0x4E, 0x21}};

// What each model is. cfg0Page is CFG0 (then CFG1, PWD, PACK) on EV1 and NTAG;
// counters holds bit i when READ_CNT answers counter i.
struct Info {
    Type2Model model;
    const wchar_t* name;
    Family family;
    int pages;
    std::array<BYTE, 8> version; // all zero: no GET_VERSION
    int cfg0Page;                // -1: none
    int dynamicLockPage;         // -1: none
    int pagesPerLockBit;         // dynamic lock bits, but the Ultralight C's
    int counters;
    bool nfcCounter; // NFC_CNT_EN and NFC_CNT_PWD_PROT in ACCESS
    Page cc, page4, page5;
    BYTE dynamicLockByte3;
    Page cfg0, cfg1;
};

// Factory values where the facts sheet gives none are chosen here:
// - CFG0 of EV1 and NTAG210/212 is 00 00 00 FF: protection off (AUTH0 FF, as
//   on EV1), and no mirror or modulation bit, since the 04 of NTAG213/215/216's
//   CFG0 is their STRG_MOD_EN, a bit NTAG210/212 have no such place for.
// - CFG1 of NTAG210/212 is 00 00 00 00: their byte 1 is RFU, where EV1 and
//   NTAG213/215/216 hold 05.
// - Byte 3 of the dynamic lock page (RFUI) is BD on every NTAG21x, as seen on
//   NTAG213 and NTAG216, and 00 on MF0UL21 and the Ultralight C.
// clang-format off
const Info kInfos[] = {
    // model, name, family, pages,
    //  GET_VERSION, CFG0, dynamic lock page, pages a lock bit, counters, NFC counter,
    //  page 3, page 4, page 5, dynamic lock byte 3, CFG0, CFG1
    {Type2Model::MF0ICU1, L"MIFARE Ultralight (MF0ICU1)", Family::Ultralight, 16,
     {}, -1, -1, 0, 0, false,
     {}, {}, {}, 0x00, {}, {}},
    {Type2Model::MF0UL11, L"MIFARE Ultralight EV1 (MF0UL11)", Family::Ev1, 20,
     {0x00, 0x04, 0x03, 0x01, 0x01, 0x00, 0x0B, 0x03}, 0x10, -1, 0, 0x7, false,
     {}, {}, {}, 0x00, {0x00, 0x00, 0x00, 0xFF}, {0x00, 0x05, 0x00, 0x00}},
    // The MF0UL21's dynamic lock layout is not confirmed; it is taken to be
    // NTAG212's, whose memory map it shares: 2 pages per bit from page 16.
    {Type2Model::MF0UL21, L"MIFARE Ultralight EV1 (MF0UL21)", Family::Ev1, 41,
     {0x00, 0x04, 0x03, 0x01, 0x01, 0x00, 0x0E, 0x03}, 0x25, 0x24, 2, 0x7, false,
     {}, {}, {}, 0x00, {0x00, 0x00, 0x00, 0xFF}, {0x00, 0x05, 0x00, 0x00}},
    {Type2Model::MF0ICU2, L"MIFARE Ultralight C (MF0ICU2)", Family::UltralightC, 48,
     {}, -1, 0x28, 4, 0, false,
     {}, {}, {}, 0x00, {}, {}},
    {Type2Model::NTAG210, L"NTAG210", Family::Ntag, 20,
     {0x00, 0x04, 0x04, 0x01, 0x01, 0x00, 0x0B, 0x03}, 0x10, -1, 0, 0, false,
     {0xE1, 0x10, 0x06, 0x00}, {0x03, 0x00, 0xFE, 0x00}, {}, 0x00,
     {0x00, 0x00, 0x00, 0xFF}, {}},
    {Type2Model::NTAG212, L"NTAG212", Family::Ntag, 41,
     {0x00, 0x04, 0x04, 0x01, 0x01, 0x00, 0x0E, 0x03}, 0x25, 0x24, 2, 0, false,
     {0xE1, 0x10, 0x10, 0x00}, {0x01, 0x03, 0x90, 0x0A}, {0x34, 0x03, 0x00, 0xFE}, kNoTearing,
     {0x00, 0x00, 0x00, 0xFF}, {}},
    {Type2Model::NTAG213, L"NTAG213", Family::Ntag, 45,
     {0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x0F, 0x03}, 0x29, 0x28, 2, 0x4, true,
     {0xE1, 0x10, 0x12, 0x00}, {0x01, 0x03, 0xA0, 0x0C}, {0x34, 0x03, 0x00, 0xFE}, kNoTearing,
     {0x04, 0x00, 0x00, 0xFF}, {0x00, 0x05, 0x00, 0x00}},
    {Type2Model::NTAG215, L"NTAG215", Family::Ntag, 135,
     {0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x11, 0x03}, 0x83, 0x82, 16, 0x4, true,
     {0xE1, 0x10, 0x3E, 0x00}, {0x03, 0x00, 0xFE, 0x00}, {}, kNoTearing,
     {0x04, 0x00, 0x00, 0xFF}, {0x00, 0x05, 0x00, 0x00}},
    {Type2Model::NTAG216, L"NTAG216", Family::Ntag, 231,
     {0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x13, 0x03}, 0xE3, 0xE2, 16, 0x4, true,
     {0xE1, 0x10, 0x6D, 0x00}, {0x03, 0x00, 0xFE, 0x00}, {}, kNoTearing,
     {0x04, 0x00, 0x00, 0xFF}, {0x00, 0x05, 0x00, 0x00}},
};
// clang-format on

const Info& InfoOf(Type2Model model) {
    for (const Info& info : kInfos) {
        if (info.model == model) {
            return info;
        }
    }
    return kInfos[0];
}

bool HasVersion(const Info& info) {
    return std::any_of(info.version.begin(), info.version.end(), [](BYTE b) { return b != 0; });
}

bool HasConfig(const Info& info) {
    return info.cfg0Page >= 0;
}

// READ's last page plus one; FAST_READ's too, where the tag has it.
int ReadablePages(const Info& info) {
    return info.family == Family::UltralightC ? kUlcReadablePages : info.pages;
}

// One lock bit: where it is (its lock page, the byte in the page, its mask),
// the pages it makes read-only, and the block-lock bit that freezes it
// (freezeByte -1: none).
struct LockBit {
    int lockPage, byte;
    BYTE mask;
    int firstPage, pageCount;
    int freezeByte;
    BYTE freezeMask;
};

std::vector<LockBit> MakeLockBits(const Info& info) {
    // Static lock bytes, page 2 bytes 2-3: L3-L15, with BL3 (byte 2 bit 0),
    // BL9-4 (bit 1) and BL15-10 (bit 2).
    std::vector<LockBit> bits;
    for (int page = 3; page < 16; ++page) {
        const int bit = page; // L3 is byte 2 bit 3, ..., L15 byte 3 bit 7
        const BYTE freeze = page == 3 ? 0x01 : page <= 9 ? 0x02 : 0x04;
        bits.push_back({2, 2 + bit / 8, BYTE(1 << (bit % 8)), page, 1, 2, freeze});
    }
    const int lockPage = info.dynamicLockPage;
    if (lockPage < 0) {
        return bits;
    }
    if (info.family == Family::UltralightC) {
        // Byte 0: bits 1-3 lock pages 16-27 and bits 5-7 pages 28-39, four
        // each; bit 0 freezes bits 1-3, bit 4 bits 5-7.
        for (int bit : {1, 2, 3, 5, 6, 7}) {
            const int group = bit < 4 ? bit - 1 : bit - 2;
            bits.push_back({lockPage, 0, BYTE(1 << bit), kDynamicLockFirstPage + group * 4, 4, 0,
                            BYTE(bit < 4 ? 0x01 : 0x10)});
        }
        // Byte 1 is not confirmed. Taken as the emulator reads it: bits 0-2
        // lock the counter, AUTH0 and AUTH1 pages, bit 7 the key pages, and
        // nothing freezes them.
        for (int bit = 0; bit < 3; ++bit) {
            bits.push_back({lockPage, 1, BYTE(1 << bit), kUlcCounterPage + bit, 1, -1, 0});
        }
        bits.push_back({lockPage, 1, 0x80, kUlcKeyPage, 4, -1, 0});
        return bits;
    }
    // NTAG21x and MF0UL21: lock bit k is bit k%8 of byte k/8 and locks the
    // k-th group of pages from 16 up to the lock page. Byte 2 holds the
    // block-lock bits. The sheet gives one BL bit per two lock bits on
    // NTAG213 (6 for 12) and 7 BL bits on NTAG216 (14 lock bits); taken so
    // on every chip: BL bit j freezes lock bits 2j and 2j+1.
    const int perBit = info.pagesPerLockBit;
    const int lockBits = (lockPage - kDynamicLockFirstPage + perBit - 1) / perBit;
    for (int k = 0; k < lockBits; ++k) {
        const int first = kDynamicLockFirstPage + k * perBit;
        bits.push_back({lockPage, k / 8, BYTE(1 << (k % 8)), first,
                        std::min(perBit, lockPage - first), 2, BYTE(1 << (k / 2))});
    }
    return bits;
}

const std::vector<LockBit>& LockBitsOf(const Info& info) {
    static const std::vector<LockBit> all[] = {
        MakeLockBits(kInfos[0]), MakeLockBits(kInfos[1]), MakeLockBits(kInfos[2]),
        MakeLockBits(kInfos[3]), MakeLockBits(kInfos[4]), MakeLockBits(kInfos[5]),
        MakeLockBits(kInfos[6]), MakeLockBits(kInfos[7]), MakeLockBits(kInfos[8]),
    };
    static_assert(sizeof(all) / sizeof(all[0]) == sizeof(kInfos) / sizeof(kInfos[0]),
                  "one lock table a model");
    return all[&info - kInfos];
}

// The lock bytes a WRITE to a lock page ORs in: page 2's bytes 2-3, the
// dynamic lock bytes 0-2 of EV1 and NTAG, and the Ultralight C's bytes 0-1.
// The dynamic lock page's byte 3 is RFUI. A write of 00 leaves its BDh, if
// the byte ORs as the lock bytes do, which is not known; no write changes it
// here, so that it always reads as a real tag's does.
// The Ultralight C's bytes 2-3 of page 28h are not described at all, and are
// kept as they are too.
bool LockByteWritable(const Info& info, int lockPage, int byte) {
    if (lockPage == 2) {
        return byte >= 2;
    }
    return byte < (info.family == Family::UltralightC ? 2 : 3);
}

std::wstring Hex(const BYTE* bytes, size_t count) {
    static const wchar_t digits[] = L"0123456789ABCDEF";
    std::wstring text;
    for (size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += L' ';
        }
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

Type2Answer Data(std::vector<BYTE> data) {
    Type2Answer answer;
    answer.reply = Type2Reply::Data;
    answer.data = std::move(data);
    return answer;
}

Type2Answer Ack() {
    Type2Answer answer;
    answer.reply = Type2Reply::Ack;
    return answer;
}

} // namespace

const wchar_t* Type2ModelName(Type2Model model) {
    return InfoOf(model).name;
}

Type2Tag Type2Tag::Blank(Type2Model model, const std::array<BYTE, 7>& uid) {
    const Info& info = InfoOf(model);
    Type2Tag tag;
    tag.m_model = model;
    tag.m_pages.assign(size_t(info.pages) * 4, 0);
    auto put = [&tag](int page, const Page& bytes) {
        std::copy(bytes.begin(), bytes.end(), tag.m_pages.begin() + page * 4);
    };
    // BCC0 = 88h ^ SN0 ^ SN1 ^ SN2 (88h, the cascade tag), BCC1 = SN3 ^ .. ^ SN6;
    // 48h is NXP's internal byte; the lock bytes are 00 from the factory.
    put(0, {uid[0], uid[1], uid[2], BYTE(0x88 ^ uid[0] ^ uid[1] ^ uid[2])});
    put(1, {uid[3], uid[4], uid[5], uid[6]});
    put(2, {BYTE(uid[3] ^ uid[4] ^ uid[5] ^ uid[6]), 0x48, 0x00, 0x00});
    put(3, info.cc);
    put(4, info.page4);
    put(5, info.page5);
    if (info.dynamicLockPage >= 0) {
        put(info.dynamicLockPage, {0x00, 0x00, 0x00, info.dynamicLockByte3});
    }
    if (HasConfig(info)) {
        put(info.cfg0Page, info.cfg0);
        put(info.cfg0Page + 1, info.cfg1);
        put(info.cfg0Page + 2, {0xFF, 0xFF, 0xFF, 0xFF}); // PWD; PACK stays 00 00
    }
    if (info.family == Family::UltralightC) {
        put(kUlcAuth0Page, {0x30, 0x00, 0x00, 0x00}); // AUTH0 30h: no protection
        for (int i = 0; i < 4; ++i) {
            put(kUlcKeyPage + i, kUlcFactoryKey[i]);
        }
    }
    // No tearing on the counters the chip has. A blank tag's signature is
    // zeros: there is no NXP key here to sign its UID with.
    for (int i = 0; i < 3; ++i) {
        tag.m_tearing[size_t(i)] = (info.counters >> i & 1) != 0 ? kNoTearing : 0x00;
    }
    tag.PowerOn();
    return tag;
}

bool Type2Tag::FromMfuDump(const std::vector<BYTE>& dump, Type2Tag& tag, std::wstring& why) {
    if (dump.size() < MFU_HEADER_SIZE) {
        why = L"an MFU dump holds a 56-byte header and the pages, this one " +
              std::to_wstring(dump.size()) + L" bytes";
        return false;
    }
    const size_t pageBytes = dump.size() - MFU_HEADER_SIZE;
    if (pageBytes % 4 != 0 || pageBytes == 0) {
        why = L"an MFU dump holds whole 4-byte pages after its 56-byte header, this one " +
              std::to_wstring(pageBytes) + L" bytes";
        return false;
    }
    const int pages = int(pageBytes / 4);
    if (dump[11] + 1 != pages) {
        why = L"the MFU dump's header says its last page is " + std::to_wstring(dump[11]) +
              L", the file holds " + std::to_wstring(pages) + L" pages";
        return false;
    }
    const Info* found = nullptr;
    for (const Info& info : kInfos) {
        if (HasVersion(info) && std::equal(info.version.begin(), info.version.end(), &dump[0])) {
            found = &info;
        }
    }
    const bool noVersion = std::all_of(&dump[0], &dump[8], [](BYTE b) { return b == 0; });
    if (found == nullptr && noVersion) {
        // The chips without GET_VERSION differ in their size.
        for (const Info& info : kInfos) {
            if (!HasVersion(info) && info.pages == pages) {
                found = &info;
            }
        }
        if (found == nullptr) {
            why = L"an MFU dump without a GET_VERSION answer is of a MIFARE Ultralight (16 "
                  L"pages) or an Ultralight C (48), this one holds " +
                  std::to_wstring(pages) + L" pages";
            return false;
        }
    }
    if (found == nullptr) {
        why = L"the MFU dump's GET_VERSION answer " + Hex(&dump[0], 8) +
              L" is of no tag the simulator plays";
        return false;
    }
    if (found->pages != pages) {
        why = std::wstring(L"an ") + found->name + L" has " + std::to_wstring(found->pages) +
              L" pages, this MFU dump " + std::to_wstring(pages);
        return false;
    }
    Type2Tag loaded;
    loaded.m_model = found->model;
    std::copy(&dump[8], &dump[11], loaded.m_reserved.begin());
    std::copy(&dump[12], &dump[44], loaded.m_signature.begin());
    for (size_t i = 0; i < 3; ++i) {
        const BYTE* counter = &dump[44 + i * 4];
        loaded.m_counters[i] = UINT32(counter[0] | counter[1] << 8 | counter[2] << 16);
        loaded.m_tearing[i] = counter[3];
    }
    loaded.m_pages.assign(dump.begin() + MFU_HEADER_SIZE, dump.end());
    loaded.PowerOn();
    tag = std::move(loaded);
    return true;
}

std::vector<BYTE> Type2Tag::MfuDump() const {
    const Info& info = InfoOf(m_model);
    std::vector<BYTE> dump(MFU_HEADER_SIZE + m_pages.size(), 0);
    std::copy(info.version.begin(), info.version.end(), dump.begin());
    std::copy(m_reserved.begin(), m_reserved.end(), dump.begin() + 8);
    dump[11] = BYTE(PageCount() - 1);
    std::copy(m_signature.begin(), m_signature.end(), dump.begin() + 12);
    // Each counter's 3 bytes low byte first, as READ_CNT answers them.
    for (size_t i = 0; i < 3; ++i) {
        BYTE* counter = &dump[44 + i * 4];
        counter[0] = BYTE(m_counters[i]);
        counter[1] = BYTE(m_counters[i] >> 8);
        counter[2] = BYTE(m_counters[i] >> 16);
        counter[3] = m_tearing[i];
    }
    std::copy(m_pages.begin(), m_pages.end(), dump.begin() + MFU_HEADER_SIZE);
    return dump;
}

std::array<BYTE, 7> Type2Tag::Uid() const {
    return {m_pages[0], m_pages[1], m_pages[2], m_pages[4], m_pages[5], m_pages[6], m_pages[7]};
}

void Type2Tag::Select() {
    m_halted = false;
    m_authenticated = false;
    m_compatibilityWritePage = -1;
    m_authenticating = false;
    TakeInLocks();
}

void Type2Tag::PowerOn() {
    Select();
    m_readCounted = false;
}

void Type2Tag::TakeInLocks() {
    m_locksInForce[0] = PageByte(2, 2);
    m_locksInForce[1] = PageByte(2, 3);
    const int lockPage = InfoOf(m_model).dynamicLockPage;
    for (int i = 0; i < 4; ++i) {
        m_locksInForce[size_t(2 + i)] = lockPage >= 0 ? PageByte(lockPage, i) : 0;
    }
}

Type2Answer Type2Tag::Nak(BYTE code) {
    m_halted = true;
    m_authenticated = false;
    Type2Answer answer;
    answer.reply = Type2Reply::Nak;
    answer.nak = code;
    return answer;
}

Type2Answer Type2Tag::Silence() {
    m_halted = true;
    m_authenticated = false;
    return Type2Answer();
}

// Unknown commands, commands the model lacks and frames of the wrong length
// get no answer: GET_VERSION sent with an argument (60 00) goes unanswered,
// and so does GET_VERSION on the chips without it. INCR_CNT, CHECK_TEARING_EVENT
// and VCSL are not played, so they go unanswered too.
Type2Answer Type2Tag::Transceive(const std::vector<BYTE>& frame) {
    if (m_halted) {
        return Type2Answer();
    }
    const Info& info = InfoOf(m_model);
    if (m_compatibilityWritePage >= 0) {
        // COMPATIBILITY_WRITE's second frame: 16 bytes, of which the page
        // takes the first 4. Anything else ends it with a NAK.
        const int page = m_compatibilityWritePage;
        m_compatibilityWritePage = -1;
        return frame.size() == 16 ? Write(page, frame.data()) : Nak(TYPE2_NAK_INVALID);
    }
    if (m_authenticating) {
        // The 3DES exchange is not played: its second step, or whatever
        // frame comes in its place, is refused, so that the tag must be
        // selected again, as after an authentication given up.
        m_authenticating = false;
        return Nak(TYPE2_NAK_INVALID);
    }
    if (frame.empty()) {
        return Silence();
    }
    const bool ev1OrNtag = HasConfig(info);
    const size_t size = frame.size();
    switch (frame[0]) {
    case kRead:
        return size == 2 ? Read(frame[1]) : Silence();
    case kFastRead:
        return ev1OrNtag && size == 3 ? FastRead(frame[1], frame[2]) : Silence();
    case kWrite:
        return size == 6 ? Write(frame[1], &frame[2]) : Silence();
    case kCompatibilityWrite:
        // Its first frame is refused for a page out of range only; locks and
        // protection refuse the data that follows, as WRITE's (the sheet
        // does not say which of the two frames a real tag refuses).
        if (size != 2) {
            return Silence();
        }
        if (frame[1] < 2 || frame[1] >= info.pages) {
            return Nak(TYPE2_NAK_INVALID);
        }
        m_compatibilityWritePage = frame[1];
        return Ack();
    case kGetVersion:
        if (!HasVersion(info) || size != 1) {
            return Silence();
        }
        return Data(std::vector<BYTE>(info.version.begin(), info.version.end()));
    case kReadSig:
        if (!ev1OrNtag || size != 2) {
            return Silence();
        }
        // Its address byte is RFU, to be 00: another value is refused.
        if (frame[1] != 0x00) {
            return Nak(TYPE2_NAK_INVALID);
        }
        return Data(std::vector<BYTE>(m_signature.begin(), m_signature.end()));
    case kReadCnt:
        return info.counters != 0 && size == 2 ? ReadCounter(frame[1]) : Silence();
    case kPwdAuth:
        return ev1OrNtag && size == 5 ? PasswordAuth(&frame[1]) : Silence();
    case kAuthenticate: {
        if (info.family != Family::UltralightC || size != 2) {
            return Silence();
        }
        if (frame[1] != 0x00) {
            return Nak(TYPE2_NAK_INVALID);
        }
        m_authenticating = true;
        std::vector<BYTE> answer{0xAF};
        answer.insert(answer.end(), kUlcEkRndB, kUlcEkRndB + 8);
        return Data(answer);
    }
    default:
        return Silence();
    }
}

int Type2Tag::Auth0() const {
    const Info& info = InfoOf(m_model);
    if (info.family == Family::UltralightC) {
        return PageByte(kUlcAuth0Page, 0);
    }
    return HasConfig(info) ? PageByte(info.cfg0Page, 3) : 0x100;
}

BYTE Type2Tag::Access() const {
    const Info& info = InfoOf(m_model);
    return HasConfig(info) ? PageByte(info.cfg0Page + 1, 0) : 0;
}

// AUTH0 past the last page protects nothing. The Ultralight C takes AUTH0
// 03h-30h; a value below 03h is taken as it stands (pages from it protected):
// the chip's answer to one is not known. Its 3DES authentication is not
// played, so what it protects stays refused.
bool Type2Tag::ReadProtected(int page) const {
    if (page < Auth0()) {
        return false;
    }
    if (InfoOf(m_model).family == Family::UltralightC) {
        return (PageByte(kUlcAuth1Page, 0) & kUlcWritesOnly) == 0;
    }
    return !m_authenticated && (Access() & kProt) != 0;
}

bool Type2Tag::WriteProtected(int page) const {
    return page >= Auth0() && !m_authenticated;
}

bool Type2Tag::LockBitSet(int lockPage, int byte, BYTE mask) const {
    // The Ultralight C takes its lock bytes in at the next selection; the
    // other chips at once (the sheet says no more for them).
    BYTE value = 0;
    if (InfoOf(m_model).family == Family::UltralightC) {
        value = m_locksInForce[size_t(lockPage == 2 ? byte - 2 : 2 + byte)];
    } else {
        value = PageByte(lockPage, byte);
    }
    return (value & mask) != 0;
}

bool Type2Tag::PageLocked(int page) const {
    for (const LockBit& bit : LockBitsOf(InfoOf(m_model))) {
        if (page >= bit.firstPage && page < bit.firstPage + bit.pageCount &&
            LockBitSet(bit.lockPage, bit.byte, bit.mask)) {
            return true;
        }
    }
    return false;
}

BYTE Type2Tag::FrozenLockBits(int lockPage, int byte) const {
    BYTE frozen = 0;
    for (const LockBit& bit : LockBitsOf(InfoOf(m_model))) {
        if (bit.lockPage == lockPage && bit.byte == byte && bit.freezeByte >= 0 &&
            LockBitSet(lockPage, bit.freezeByte, bit.freezeMask)) {
            frozen |= bit.mask;
        }
    }
    return frozen;
}

bool Type2Tag::SecretPage(int page) const {
    const Info& info = InfoOf(m_model);
    return HasConfig(info) && (page == info.cfg0Page + 2 || page == info.cfg0Page + 3);
}

void Type2Tag::CountFirstRead() {
    const Info& info = InfoOf(m_model);
    if (info.nfcCounter && !m_readCounted && (Access() & kNfcCntEn) != 0) {
        m_readCounted = true;
        // The sheet does not say what the counter does at its top: it stays.
        m_counters[2] = std::min(m_counters[2] + 1, kCounterMax);
    }
}

Type2Answer Type2Tag::Read(int page) {
    const Info& info = InfoOf(m_model);
    // Past the end the four pages roll over to page 0; on a read-protected
    // tag that is not authenticated the end is AUTH0.
    int end = ReadablePages(info);
    if (Auth0() < end && ReadProtected(Auth0())) {
        end = Auth0();
    }
    if (page >= end) {
        return Nak(TYPE2_NAK_INVALID);
    }
    std::vector<BYTE> data;
    for (int i = 0; i < 4; ++i) {
        const int from = (page + i) % end;
        for (int b = 0; b < 4; ++b) {
            data.push_back(SecretPage(from) ? BYTE(0) : PageByte(from, b));
        }
    }
    CountFirstRead();
    return Data(data);
}

// An end page past the last one is refused as a start page is.
Type2Answer Type2Tag::FastRead(int first, int last) {
    const Info& info = InfoOf(m_model);
    if (first >= info.pages || last >= info.pages || last < first || ReadProtected(last)) {
        return Nak(TYPE2_NAK_INVALID);
    }
    std::vector<BYTE> data;
    for (int page = first; page <= last; ++page) {
        for (int b = 0; b < 4; ++b) {
            data.push_back(SecretPage(page) ? BYTE(0) : PageByte(page, b));
        }
    }
    CountFirstRead();
    return Data(data);
}

Type2Answer Type2Tag::Write(int page, const BYTE* data) {
    const Info& info = InfoOf(m_model);
    if (page < 2 || page >= info.pages || WriteProtected(page) || PageLocked(page)) {
        return Nak(TYPE2_NAK_INVALID);
    }
    // CFGLCK freezes CFG0 and CFG1, "the user configuration". PWD and PACK
    // stay writable: the password has its own guard (AUTH0 at or before its
    // page), and a frozen configuration should not keep it from changing.
    if (HasConfig(info) && (Access() & kCfgLck) != 0 &&
        (page == info.cfg0Page || page == info.cfg0Page + 1)) {
        return Nak(TYPE2_NAK_INVALID);
    }
    BYTE* target = &m_pages[size_t(page) * 4];
    if (page == 2 || page == info.dynamicLockPage) {
        // Lock bits only ever set; one its block-lock bit froze before this
        // write stays as it is, and the write is taken without it.
        BYTE frozen[4] = {};
        for (int b = 0; b < 4; ++b) {
            frozen[b] = FrozenLockBits(page, b);
        }
        for (int b = 0; b < 4; ++b) {
            if (LockByteWritable(info, page, b)) {
                target[b] |= BYTE(data[b] & ~frozen[b]);
            }
        }
        return Ack();
    }
    if (page == 3) {
        for (int b = 0; b < 4; ++b) {
            target[b] |= data[b]; // one-time programmable
        }
        return Ack();
    }
    if (info.family == Family::UltralightC && page == kUlcCounterPage) {
        // The 16-bit one-way counter, bytes 0-1. Chosen, as the sheet gives
        // no more: low byte first, a write adds its bytes 0-1 to it, and one
        // that would carry it past FFFFh is refused.
        const UINT32 value = UINT32(target[0] | target[1] << 8) + UINT32(data[0] | data[1] << 8);
        if (value > 0xFFFF) {
            return Nak(TYPE2_NAK_INVALID);
        }
        target[0] = BYTE(value);
        target[1] = BYTE(value >> 8);
        return Ack();
    }
    std::copy(data, data + 4, target);
    return Ack();
}

// EV1: counters 0-2, always readable. NTAG213/215/216: counter 2 only, while
// NFC_CNT_EN is set, and with a password first when NFC_CNT_PWD_PROT is.
Type2Answer Type2Tag::ReadCounter(int counter) {
    const Info& info = InfoOf(m_model);
    if (counter > 2 || (info.counters >> counter & 1) == 0) {
        return Nak(TYPE2_NAK_INVALID);
    }
    if (info.nfcCounter &&
        ((Access() & kNfcCntEn) == 0 || ((Access() & kNfcCntPwdProt) != 0 && !m_authenticated))) {
        return Nak(TYPE2_NAK_INVALID);
    }
    const UINT32 value = m_counters[size_t(counter)];
    return Data({BYTE(value), BYTE(value >> 8), BYTE(value >> 16)});
}

// The sheet does not say when failed tries count. Chosen: only while AUTHLIM
// is set, so that an AUTHLIM set later starts from none, and a right password
// starts the count again: AUTHLIM stops a guesser, and the holder of the
// password is none. The count lives in the tag object alone, as the MFU dump
// has no place for it.
Type2Answer Type2Tag::PasswordAuth(const BYTE* password) {
    const Info& info = InfoOf(m_model);
    const int limit = Access() & kAuthLim;
    if (limit != 0 && m_authFailures >= limit) {
        return Nak(TYPE2_NAK_AUTH_LIMIT);
    }
    const int pwdPage = info.cfg0Page + 2;
    if (!std::equal(password, password + 4, &m_pages[size_t(pwdPage) * 4])) {
        if (limit != 0) {
            ++m_authFailures;
        }
        return Silence();
    }
    m_authenticated = true;
    m_authFailures = 0;
    return Data({PageByte(pwdPage + 1, 0), PageByte(pwdPage + 1, 1)});
}

} // namespace readersim
