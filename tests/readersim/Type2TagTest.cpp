// The simulated Type 2 tag on its own: each model's memory as it ships, and
// the commands as the chips answer them, from the Type 2 facts sheet
// (type2.md; its sections are named here as §n) and its worked bytes.
#include "readersim/Type2Tag.h"

#include <gtest/gtest.h>

#include <ostream>

namespace readersim {

bool operator==(const Type2Answer& a, const Type2Answer& b) {
    return a.reply == b.reply && a.data == b.data && (a.reply != Type2Reply::Nak || a.nak == b.nak);
}

void PrintTo(Type2Reply reply, std::ostream* out) {
    const char* names[] = {"data", "ACK", "NAK", "silence"};
    *out << names[int(reply)];
}

void PrintTo(const Type2Answer& answer, std::ostream* out) {
    switch (answer.reply) {
    case Type2Reply::Data:
        *out << "data";
        for (BYTE b : answer.data) {
            *out << ' ' << "0123456789ABCDEF"[b >> 4] << "0123456789ABCDEF"[b & 0x0F];
        }
        break;
    case Type2Reply::Ack:
        *out << "ACK";
        break;
    case Type2Reply::Nak:
        *out << "NAK " << int(answer.nak);
        break;
    case Type2Reply::Silence:
        *out << "silence";
        break;
    }
}

} // namespace readersim

namespace {

using namespace readersim;

using Bytes = std::vector<BYTE>;
using Page = std::array<BYTE, 4>;

// BCC0 = 88 ^ 04 ^ 11 ^ 22 = BF and BCC1 = 33 ^ 44 ^ 55 ^ 66 = 44, worked by hand.
const std::array<BYTE, 7> kUid = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const Page kPage0 = {0x04, 0x11, 0x22, 0xBF}, kPage1 = {0x33, 0x44, 0x55, 0x66},
           kPage2 = {0x44, 0x48, 0x00, 0x00};

Type2Answer Answer(Type2Reply reply, Bytes data = {}, BYTE nak = 0) {
    Type2Answer answer;
    answer.reply = reply;
    answer.data = std::move(data);
    answer.nak = nak;
    return answer;
}

const Type2Answer kAck = Answer(Type2Reply::Ack);
const Type2Answer kNak = Answer(Type2Reply::Nak, {}, 0x0);
const Type2Answer kSilence = Answer(Type2Reply::Silence);

Type2Answer DataOf(const Bytes& data) {
    return Answer(Type2Reply::Data, data);
}

// The memory map of each model (§1.1): pages, the end of user memory, the
// dynamic lock page and CFG0 (-1: none), GET_VERSION (§1.4, empty: none),
// the factory pages 3-5 (§1.6) and the dynamic lock page's byte 3 (§1.3).
struct ModelCase {
    Type2Model model;
    int pages, userEnd, dynamicLock, cfg0;
    Bytes version;
    Page cc, page4, page5;
    BYTE dynamicLockByte3;
};

// clang-format off
const ModelCase kModels[] = {
    // model, pages, end of user memory, dynamic lock page, CFG0, GET_VERSION,
    //  pages 3, 4 and 5, dynamic lock byte 3
    {Type2Model::MF0ICU1, 16, 0x10, -1, -1, {},
     {}, {}, {}, 0x00},
    {Type2Model::MF0UL11, 20, 0x10, -1, 0x10, {0x00, 0x04, 0x03, 0x01, 0x01, 0x00, 0x0B, 0x03},
     {}, {}, {}, 0x00},
    {Type2Model::MF0UL21, 41, 0x24, 0x24, 0x25, {0x00, 0x04, 0x03, 0x01, 0x01, 0x00, 0x0E, 0x03},
     {}, {}, {}, 0x00},
    {Type2Model::MF0ICU2, 48, 0x28, 0x28, -1, {},
     {}, {}, {}, 0x00},
    {Type2Model::NTAG210, 20, 0x10, -1, 0x10, {0x00, 0x04, 0x04, 0x01, 0x01, 0x00, 0x0B, 0x03},
     {0xE1, 0x10, 0x06, 0x00}, {0x03, 0x00, 0xFE, 0x00}, {0x00, 0x00, 0x00, 0x00}, 0x00},
    {Type2Model::NTAG212, 41, 0x24, 0x24, 0x25, {0x00, 0x04, 0x04, 0x01, 0x01, 0x00, 0x0E, 0x03},
     {0xE1, 0x10, 0x10, 0x00}, {0x01, 0x03, 0x90, 0x0A}, {0x34, 0x03, 0x00, 0xFE}, 0xBD},
    {Type2Model::NTAG213, 45, 0x28, 0x28, 0x29, {0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x0F, 0x03},
     {0xE1, 0x10, 0x12, 0x00}, {0x01, 0x03, 0xA0, 0x0C}, {0x34, 0x03, 0x00, 0xFE}, 0xBD},
    {Type2Model::NTAG215, 135, 0x82, 0x82, 0x83, {0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x11, 0x03},
     {0xE1, 0x10, 0x3E, 0x00}, {0x03, 0x00, 0xFE, 0x00}, {0x00, 0x00, 0x00, 0x00}, 0xBD},
    {Type2Model::NTAG216, 231, 0xE2, 0xE2, 0xE3, {0x00, 0x04, 0x04, 0x02, 0x01, 0x00, 0x13, 0x03},
     {0xE1, 0x10, 0x6D, 0x00}, {0x03, 0x00, 0xFE, 0x00}, {0x00, 0x00, 0x00, 0x00}, 0xBD},
};
// clang-format on

const ModelCase& CaseOf(Type2Model model) {
    for (const ModelCase& c : kModels) {
        if (c.model == model) {
            return c;
        }
    }
    return kModels[0];
}

bool HasPassword(const ModelCase& c) {
    return c.cfg0 >= 0;
}

std::string NameOf(Type2Model model) {
    std::string name;
    for (const wchar_t* s = Type2ModelName(model); *s != 0; ++s) {
        name += char(*s);
    }
    return name;
}

// Pages of an MFU dump, edited before the tag is loaded from it.
BYTE* PageIn(Bytes& dump, int page) {
    return &dump[MFU_HEADER_SIZE + size_t(page) * 4];
}

void SetPage(Bytes& dump, int page, const Page& bytes) {
    std::copy(bytes.begin(), bytes.end(), PageIn(dump, page));
}

Page PageOf(const Bytes& dump, int page) {
    const BYTE* at = &dump[MFU_HEADER_SIZE + size_t(page) * 4];
    return {at[0], at[1], at[2], at[3]};
}

Type2Tag Load(const Bytes& dump) {
    Type2Tag tag;
    std::wstring why;
    EXPECT_TRUE(Type2Tag::FromMfuDump(dump, tag, why)) << std::string(why.begin(), why.end());
    return tag;
}

// A blank tag's image with every user page marked with its number.
Bytes MarkedDump(Type2Model model) {
    Bytes dump = Type2Tag::Blank(model, kUid).MfuDump();
    for (int page = 4; page < CaseOf(model).userEnd; ++page) {
        SetPage(dump, page, {BYTE(page), 0xA5, BYTE(page), 0x5A});
    }
    return dump;
}

// What a read of these pages answers: each page of the image, kZeroPage for
// one that reads as 00 00 00 00.
const int kZeroPage = -1;

Type2Answer PagesOf(const Bytes& dump, const std::vector<int>& pages) {
    Bytes data;
    for (int page : pages) {
        const Page bytes = page == kZeroPage ? Page{} : PageOf(dump, page);
        data.insert(data.end(), bytes.begin(), bytes.end());
    }
    return DataOf(data);
}

Bytes WriteFrame(int page, const Page& bytes) {
    return {0xA2, BYTE(page), bytes[0], bytes[1], bytes[2], bytes[3]};
}

// A WRITE on a freshly selected tag, so that one refusal does not hide the next.
Type2Answer WriteAfresh(Type2Tag& tag, int page, const Page& bytes) {
    tag.Select();
    return tag.Transceive(WriteFrame(page, bytes));
}

TEST(Type2Models, EachModelShipsWithItsMemoryMapAndFactoryPages) {
    for (const ModelCase& c : kModels) {
        const std::string what = NameOf(c.model);
        Type2Tag tag = Type2Tag::Blank(c.model, kUid);
        EXPECT_EQ(tag.Model(), c.model) << what;
        EXPECT_EQ(tag.PageCount(), c.pages) << what;
        EXPECT_EQ(tag.Uid(), kUid) << what;
        Bytes first(kPage0.begin(), kPage0.end());
        first.insert(first.end(), kPage1.begin(), kPage1.end());
        first.insert(first.end(), kPage2.begin(), kPage2.end());
        first.insert(first.end(), c.cc.begin(), c.cc.end());
        EXPECT_EQ(tag.Transceive({0x30, 0x00}), DataOf(first))
            << what << ": UID, BCC0, BCC1, 48h, no locks, the CC or a clear OTP page";
        Bytes next(c.page4.begin(), c.page4.end());
        next.insert(next.end(), c.page5.begin(), c.page5.end());
        const Type2Answer read4 = tag.Transceive({0x30, 0x04});
        ASSERT_EQ(read4.reply, Type2Reply::Data) << what;
        EXPECT_EQ(Bytes(read4.data.begin(), read4.data.begin() + 8), next) << what;
        if (c.dynamicLock >= 0) {
            const Type2Answer lock = tag.Transceive({0x30, BYTE(c.dynamicLock)});
            ASSERT_EQ(lock.reply, Type2Reply::Data) << what;
            EXPECT_EQ(Bytes(lock.data.begin(), lock.data.begin() + 4),
                      (Bytes{0x00, 0x00, 0x00, c.dynamicLockByte3}))
                << what << ": the dynamic lock bytes";
        }
    }
}

// CFG0, CFG1 and PWD as they ship (§1.5): AUTH0 FFh, VCTID 05 on EV1, the
// NTAG213/215/216 pages of a real tag, PWD FF FF FF FF (which a PWD_AUTH
// shows, as PWD reads as 00), PACK 00 00. The Ultralight C: AUTH0 30h, AUTH1
// 00 and the key "BREAKMEIFYOUCAN!" as pages 2Ch-2Fh store it (§1.8).
TEST(Type2Models, ConfigurationAsItShips) {
    struct Case {
        Type2Model model;
        Page cfg0, cfg1;
    };
    // Where the sheet gives no factory byte (EV1's MOD, NTAG210/212's CFG0
    // and CFG1 but AUTH0), this simulator chose 00 (Type2Tag.cpp).
    const Case cases[] = {
        {Type2Model::MF0UL11, {0x00, 0x00, 0x00, 0xFF}, {0x00, 0x05, 0x00, 0x00}},
        {Type2Model::MF0UL21, {0x00, 0x00, 0x00, 0xFF}, {0x00, 0x05, 0x00, 0x00}},
        {Type2Model::NTAG210, {0x00, 0x00, 0x00, 0xFF}, {0x00, 0x00, 0x00, 0x00}},
        {Type2Model::NTAG212, {0x00, 0x00, 0x00, 0xFF}, {0x00, 0x00, 0x00, 0x00}},
        {Type2Model::NTAG213, {0x04, 0x00, 0x00, 0xFF}, {0x00, 0x05, 0x00, 0x00}},
        {Type2Model::NTAG215, {0x04, 0x00, 0x00, 0xFF}, {0x00, 0x05, 0x00, 0x00}},
        {Type2Model::NTAG216, {0x04, 0x00, 0x00, 0xFF}, {0x00, 0x05, 0x00, 0x00}},
    };
    for (const Case& c : cases) {
        const std::string what = NameOf(c.model);
        Type2Tag tag = Type2Tag::Blank(c.model, kUid);
        const int cfg0 = CaseOf(c.model).cfg0;
        Bytes expected(c.cfg0.begin(), c.cfg0.end());
        expected.insert(expected.end(), c.cfg1.begin(), c.cfg1.end());
        expected.resize(16, 0x00); // PWD and PACK
        EXPECT_EQ(tag.Transceive({0x30, BYTE(cfg0)}), DataOf(expected)) << what;
        EXPECT_EQ(PageOf(tag.MfuDump(), cfg0 + 2), (Page{0xFF, 0xFF, 0xFF, 0xFF})) << what;
        EXPECT_EQ(tag.Transceive({0x1B, 0xFF, 0xFF, 0xFF, 0xFF}), DataOf({0x00, 0x00})) << what;
    }
    Type2Tag ulc = Type2Tag::Blank(Type2Model::MF0ICU2, kUid);
    EXPECT_EQ(ulc.Transceive({0x30, 0x28}),
              DataOf({0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x30, 0x00, 0x00, 0x00, 0x00,
                      0x00, 0x00, 0x00}))
        << "lock bytes 2-3, counter, AUTH0 30h, AUTH1 00";
    const Bytes dump = ulc.MfuDump();
    const Page key[4] = {{0x42, 0x52, 0x45, 0x41},
                         {0x4B, 0x4D, 0x45, 0x49},
                         {0x46, 0x59, 0x4F, 0x55},
                         {0x43, 0x41, 0x4E, 0x21}};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(PageOf(dump, 0x2C + i), key[i]) << "key page " << 0x2C + i;
    }
}

// GET_VERSION is the single byte 60; MF0ICU1 and the Ultralight C have none
// and stay silent, and so does every chip to 60 00.
TEST(Type2Version, GetVersionAnswersPerModel) {
    for (const ModelCase& c : kModels) {
        const std::string what = NameOf(c.model);
        Type2Tag tag = Type2Tag::Blank(c.model, kUid);
        EXPECT_EQ(tag.Transceive({0x60}), c.version.empty() ? kSilence : DataOf(c.version)) << what;
        tag.Select();
        EXPECT_EQ(tag.Transceive({0x60, 0x00}), kSilence) << what << ": 60 00";
        EXPECT_TRUE(tag.Halted()) << what;
    }
}

// READ answers four pages, past the last readable page rolling over to
// page 0; PWD and PACK read as 00; the Ultralight C's READ ends before its key.
TEST(Type2Read, RollsOverToPageZeroPastTheEnd) {
    const int Z = kZeroPage;
    struct Case {
        Type2Model model;
        int page;
        std::vector<int> pages;
    };
    const Case cases[] = {
        {Type2Model::NTAG213, 0x2A, {0x2A, Z, Z, 0x00}},       // the sheet's example
        {Type2Model::MF0ICU2, 0x29, {0x29, 0x2A, 0x2B, 0x00}}, // the sheet's example
        {Type2Model::MF0ICU2, 0x2B, {0x2B, 0x00, 0x01, 0x02}},
        {Type2Model::MF0ICU1, 0x0F, {0x0F, 0x00, 0x01, 0x02}},
        {Type2Model::MF0ICU1, 0x0D, {0x0D, 0x0E, 0x0F, 0x00}},
        {Type2Model::MF0UL11, 0x11, {0x11, Z, Z, 0x00}},
        {Type2Model::MF0UL21, 0x28, {Z, 0x00, 0x01, 0x02}},
        {Type2Model::NTAG210, 0x10, {0x10, 0x11, Z, Z}},
        {Type2Model::NTAG212, 0x26, {0x26, Z, Z, 0x00}},
        {Type2Model::NTAG213, 0x2C, {Z, 0x00, 0x01, 0x02}},
        {Type2Model::NTAG215, 0x81, {0x81, 0x82, 0x83, 0x84}},
        {Type2Model::NTAG215, 0x85, {Z, Z, 0x00, 0x01}},
        {Type2Model::NTAG216, 0xE4, {0xE4, Z, Z, 0x00}},
        {Type2Model::NTAG216, 0xE0, {0xE0, 0xE1, 0xE2, 0xE3}},
    };
    for (const Case& c : cases) {
        const Bytes dump = MarkedDump(c.model);
        Type2Tag tag = Load(dump);
        EXPECT_EQ(tag.Transceive({0x30, BYTE(c.page)}), PagesOf(dump, c.pages))
            << NameOf(c.model) << " at page " << c.page;
        EXPECT_FALSE(tag.Halted());
    }
}

// A READ that starts past the end is a NAK, and the tag halts: it answers
// nothing until it is selected again.
TEST(Type2Read, PastTheEndIsANakThatHalts) {
    for (const ModelCase& c : kModels) {
        const std::string what = NameOf(c.model);
        // The Ultralight C's READ stops at 2Bh: its key pages never read.
        const int firstRefused = c.model == Type2Model::MF0ICU2 ? 0x2C : c.pages;
        for (int page : {firstRefused, firstRefused + 1, 0xFF}) {
            Type2Tag tag = Type2Tag::Blank(c.model, kUid);
            EXPECT_EQ(tag.Transceive({0x30, BYTE(firstRefused - 1)}).reply, Type2Reply::Data)
                << what;
            EXPECT_EQ(tag.Transceive({0x30, BYTE(page)}), kNak) << what << " page " << page;
            EXPECT_TRUE(tag.Halted()) << what;
            EXPECT_EQ(tag.Transceive({0x30, 0x00}), kSilence) << what << ": halted";
            tag.Select();
            EXPECT_EQ(tag.Transceive({0x30, 0x00}).reply, Type2Reply::Data) << what;
        }
    }
}

// Protection from AUTH0. Set up in the dump: EV1 and NTAG through CFG0's
// AUTH0 and ACCESS's PROT (80: reads too), the Ultralight C through AUTH0
// and AUTH1 (bit 0 clear: reads too).
Bytes ProtectedDump(Type2Model model, int auth0, bool reads) {
    Bytes dump = MarkedDump(model);
    if (model == Type2Model::MF0ICU2) {
        PageIn(dump, 0x2A)[0] = BYTE(auth0);
        PageIn(dump, 0x2B)[0] = reads ? 0x00 : 0x01;
        return dump;
    }
    const int cfg0 = CaseOf(model).cfg0;
    PageIn(dump, cfg0)[3] = BYTE(auth0);
    PageIn(dump, cfg0 + 1)[0] = reads ? 0x80 : 0x00;
    return dump;
}

const Bytes kFactoryPassword = {0x1B, 0xFF, 0xFF, 0xFF, 0xFF};

// Read-protected from page 4 and not authenticated: a READ from page 2 rolls
// over at AUTH0 (p2 p3 p0 p1), one from page 4 is a NAK; a password opens
// the pages. The Ultralight C's stay shut: its 3DES is not played.
TEST(Type2Read, ReadProtectedTagRollsOverAtAuth0) {
    for (Type2Model model : {Type2Model::MF0UL11, Type2Model::MF0UL21, Type2Model::MF0ICU2,
                             Type2Model::NTAG210, Type2Model::NTAG213, Type2Model::NTAG216}) {
        const std::string what = NameOf(model);
        const Bytes dump = ProtectedDump(model, 4, true);
        Type2Tag tag = Load(dump);
        EXPECT_EQ(tag.Transceive({0x30, 0x02}), PagesOf(dump, {2, 3, 0, 1})) << what;
        EXPECT_EQ(tag.Transceive({0x30, 0x03}), PagesOf(dump, {3, 0, 1, 2})) << what;
        EXPECT_EQ(tag.Transceive({0x30, 0x04}), kNak) << what;
        tag.Select();
        EXPECT_EQ(tag.Transceive(WriteFrame(4, {1, 2, 3, 4})), kNak) << what;
        tag.Select();
        if (model == Type2Model::MF0ICU2) {
            EXPECT_EQ(tag.Transceive(kFactoryPassword), kSilence) << what << ": no PWD_AUTH";
            continue;
        }
        EXPECT_EQ(tag.Transceive({0x3A, 0x00, 0x03}), PagesOf(dump, {0, 1, 2, 3})) << what;
        EXPECT_EQ(tag.Transceive({0x3A, 0x02, 0x04}), kNak) << what << ": FAST_READ into AUTH0";
        tag.Select();
        ASSERT_EQ(tag.Transceive(kFactoryPassword), DataOf({0x00, 0x00})) << what;
        EXPECT_TRUE(tag.Authenticated());
        EXPECT_EQ(tag.Transceive({0x30, 0x02}), PagesOf(dump, {2, 3, 4, 5})) << what;
        EXPECT_EQ(tag.Transceive({0x3A, 0x02, 0x05}), PagesOf(dump, {2, 3, 4, 5})) << what;
        EXPECT_EQ(tag.Transceive(WriteFrame(4, {1, 2, 3, 4})), kAck) << what;
        // A new selection ends the authentication.
        tag.Select();
        EXPECT_FALSE(tag.Authenticated());
        EXPECT_EQ(tag.Transceive({0x30, 0x04}), kNak) << what;
    }
}

// Write protection alone (PROT 0, the Ultralight C's AUTH1 bit 0): pages
// from AUTH0 read, but refuse writes until a password is given. AUTH0 past
// the last page protects nothing.
TEST(Type2Write, WriteProtectionFromAuth0) {
    for (Type2Model model :
         {Type2Model::MF0UL11, Type2Model::MF0ICU2, Type2Model::NTAG212, Type2Model::NTAG215}) {
        const std::string what = NameOf(model);
        const Bytes dump = ProtectedDump(model, 6, false);
        Type2Tag tag = Load(dump);
        EXPECT_EQ(tag.Transceive({0x30, 0x05}), PagesOf(dump, {5, 6, 7, 8})) << what;
        EXPECT_EQ(tag.Transceive(WriteFrame(5, {1, 2, 3, 4})), kAck) << what;
        EXPECT_EQ(tag.Transceive(WriteFrame(6, {1, 2, 3, 4})), kNak) << what;
        EXPECT_EQ(PageOf(tag.MfuDump(), 6), PageOf(dump, 6)) << what;
        if (model != Type2Model::MF0ICU2) {
            tag.Select();
            ASSERT_EQ(tag.Transceive(kFactoryPassword).reply, Type2Reply::Data) << what;
            EXPECT_EQ(tag.Transceive(WriteFrame(6, {1, 2, 3, 4})), kAck) << what;
        }
        // AUTH0 FFh, or 30h on the Ultralight C: off.
        Type2Tag open =
            Load(ProtectedDump(model, model == Type2Model::MF0ICU2 ? 0x30 : 0xFF, true));
        const int last = CaseOf(model).userEnd - 1;
        EXPECT_EQ(open.Transceive(WriteFrame(last, {1, 2, 3, 4})), kAck) << what;
        EXPECT_EQ(open.Transceive({0x30, BYTE(last)}).reply, Type2Reply::Data) << what;
    }
}

// FAST_READ: (ee - ss + 1) x 4 bytes; a NAK for a start or end past the last
// page and for an end before the start. Not on MF0ICU1 and the Ultralight C.
TEST(Type2FastRead, AnswersTheRangeOrANak) {
    const int Z = kZeroPage;
    struct Case {
        Type2Model model;
        BYTE first, last;
        bool refused;
        std::vector<int> pages;
    };
    const Case cases[] = {
        {Type2Model::NTAG213, 0x00, 0x00, false, {0x00}},
        {Type2Model::NTAG213, 0x04, 0x07, false, {0x04, 0x05, 0x06, 0x07}},
        {Type2Model::NTAG213, 0x28, 0x2C, false, {0x28, 0x29, 0x2A, Z, Z}},
        {Type2Model::NTAG213, 0x05, 0x04, true, {}},
        {Type2Model::NTAG213, 0x2D, 0x2D, true, {}},
        {Type2Model::NTAG213, 0x2A, 0x2D, true, {}},
        {Type2Model::MF0UL21, 0x22, 0x26, false, {0x22, 0x23, 0x24, 0x25, 0x26}},
        {Type2Model::MF0UL21, 0x27, 0x28, false, {Z, Z}},
        {Type2Model::MF0UL21, 0x29, 0x29, true, {}},
        {Type2Model::NTAG210, 0x0E, 0x13, false, {0x0E, 0x0F, 0x10, 0x11, Z, Z}},
    };
    for (const Case& c : cases) {
        const Bytes dump = MarkedDump(c.model);
        Type2Tag tag = Load(dump);
        EXPECT_EQ(tag.Transceive({0x3A, c.first, c.last}),
                  c.refused ? kNak : PagesOf(dump, c.pages))
            << NameOf(c.model) << " " << int(c.first) << ".." << int(c.last);
        EXPECT_EQ(tag.Halted(), c.refused);
    }
    // A whole NTAG216 in one answer, PWD and PACK as zeros.
    const Bytes dump = MarkedDump(Type2Model::NTAG216);
    Type2Tag tag = Load(dump);
    Bytes whole(dump.begin() + MFU_HEADER_SIZE, dump.end());
    std::fill(whole.end() - 8, whole.end(), BYTE(0));
    EXPECT_EQ(tag.Transceive({0x3A, 0x00, 0xE6}), DataOf(whole));
    for (Type2Model model : {Type2Model::MF0ICU1, Type2Model::MF0ICU2}) {
        Type2Tag old = Type2Tag::Blank(model, kUid);
        EXPECT_EQ(old.Transceive({0x3A, 0x00, 0x00}), kSilence) << NameOf(model);
    }
}

// WRITE stores its 4 bytes; COMPATIBILITY_WRITE ACKs twice and stores the
// first 4 of its 16. Both take pages 2 to the last (PWD and PACK too, the
// Ultralight C's key), and refuse pages 0, 1 and past the end with a NAK.
TEST(Type2Write, WriteAndCompatibilityWriteStoreFourBytes) {
    const Page data = {0xDE, 0xAD, 0xBE, 0xEF};
    for (const ModelCase& c : kModels) {
        const std::string what = NameOf(c.model);
        const Bytes dump = MarkedDump(c.model);
        Type2Tag tag = Load(dump);
        EXPECT_EQ(tag.Transceive(WriteFrame(4, data)), kAck) << what;
        EXPECT_EQ(tag.Transceive({0xA0, 0x05}), kAck) << what;
        EXPECT_EQ(tag.Transceive({0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB,
                                  0xCC, 0xDD, 0xEE, 0xFF, 0x00}),
                  kAck)
            << what;
        Bytes written(data.begin(), data.end());
        written.insert(written.end(), {0x11, 0x22, 0x33, 0x44});
        const Page page6 = PageOf(dump, 6), page7 = PageOf(dump, 7);
        written.insert(written.end(), page6.begin(), page6.end());
        written.insert(written.end(), page7.begin(), page7.end());
        EXPECT_EQ(tag.Transceive({0x30, 0x04}), DataOf(written))
            << what << ": bytes 4-15 of the compatibility write go nowhere";
        const int last = c.pages - 1;
        EXPECT_EQ(tag.Transceive(WriteFrame(last, data)), kAck) << what << ": the last page";
        EXPECT_EQ(PageOf(tag.MfuDump(), last), data) << what;
        for (int page : {0, 1, c.pages, 0xFF}) {
            EXPECT_EQ(WriteAfresh(tag, page, data), kNak) << what << " page " << page;
            EXPECT_TRUE(tag.Halted());
            tag.Select();
            EXPECT_EQ(tag.Transceive({0xA0, BYTE(page)}), kNak) << what << " page " << page;
        }
        EXPECT_EQ(PageOf(tag.MfuDump(), 0), kPage0) << what;
        EXPECT_EQ(PageOf(tag.MfuDump(), 1), kPage1) << what;
        // The second frame of a compatibility write is 16 bytes, or refused.
        tag.Select();
        ASSERT_EQ(tag.Transceive({0xA0, 0x06}), kAck) << what;
        EXPECT_EQ(tag.Transceive({0x01, 0x02, 0x03, 0x04}), kNak) << what;
        EXPECT_EQ(PageOf(tag.MfuDump(), 6), page6) << what;
    }
}

// Page 2: a WRITE ORs bytes 2-3 into the lock bytes and ignores bytes 0-1;
// Lx makes page x read-only. `A2 02 00 00 FF FF` locks pages 3-15.
TEST(Type2Locks, StaticLockBitsOnlySetAndLockTheirPages) {
    for (const ModelCase& c : kModels) {
        const std::string what = NameOf(c.model);
        Type2Tag tag = Type2Tag::Blank(c.model, kUid);
        EXPECT_EQ(tag.Transceive({0xA2, 0x02, 0x12, 0x34, 0xFF, 0xFF}), kAck) << what;
        EXPECT_EQ(tag.Transceive({0xA2, 0x02, 0x00, 0x00, 0x00, 0x00}), kAck) << what;
        EXPECT_EQ(PageOf(tag.MfuDump(), 2), (Page{0x44, 0x48, 0xFF, 0xFF}))
            << what << ": bits never go back, BCC1 and 48h stay";
        tag.Select(); // the Ultralight C takes its locks in at a selection
        for (int page = 3; page < 16; ++page) {
            EXPECT_EQ(WriteAfresh(tag, page, {0xFF, 0xFF, 0xFF, 0xFF}), kNak)
                << what << " page " << page;
        }
        if (c.userEnd > 16) {
            EXPECT_EQ(WriteAfresh(tag, 16, {1, 2, 3, 4}), kAck) << what << ": page 16 is not";
        }
    }
    // One bit at a time: the page it locks, and its neighbour, which it does not.
    struct Case {
        BYTE lock0, lock1;
        int locked, free;
    };
    const Case cases[] = {
        {0x08, 0x00, 3, 4},  {0x10, 0x00, 4, 5},   {0x80, 0x00, 7, 8},   {0x00, 0x01, 8, 7},
        {0x00, 0x02, 9, 10}, {0x00, 0x04, 10, 11}, {0x00, 0x80, 15, 14}, {0x00, 0x40, 14, 15},
    };
    for (const Case& c : cases) {
        Type2Tag tag = Type2Tag::Blank(Type2Model::NTAG213, kUid);
        ASSERT_EQ(tag.Transceive({0xA2, 0x02, 0x00, 0x00, c.lock0, c.lock1}), kAck);
        EXPECT_EQ(WriteAfresh(tag, c.locked, {0, 0, 0, 1}), kNak) << "page " << c.locked;
        EXPECT_EQ(WriteAfresh(tag, c.free, {0, 0, 0, 1}), kAck) << "page " << c.free;
    }
}

// A block-lock bit freezes the lock bits of its area, without locking pages:
// BL3 (lock byte 0 bit 0) freezes L3, BL9-4 (bit 1) L4-L9, BL15-10 (bit 2)
// L10-L15.
TEST(Type2Locks, BlockLockBitsFreezeStaticLockBits) {
    struct Case {
        BYTE blockLock, lock0, lock1;
        int stillFree, lockedAnyway;
    };
    const Case cases[] = {
        {0x01, 0x08, 0x00, 3, -1}, {0x02, 0x10, 0x00, 4, -1},  {0x02, 0x00, 0x03, 9, -1},
        {0x02, 0x10, 0x04, 4, 10}, {0x04, 0x00, 0x84, 15, -1}, {0x04, 0x10, 0x80, 15, 4},
    };
    for (const Case& c : cases) {
        Type2Tag tag = Type2Tag::Blank(Type2Model::MF0UL11, kUid);
        ASSERT_EQ(tag.Transceive({0xA2, 0x02, 0x00, 0x00, c.blockLock, 0x00}), kAck);
        ASSERT_EQ(tag.Transceive({0xA2, 0x02, 0x00, 0x00, c.lock0, c.lock1}), kAck)
            << "the write is taken, without the frozen bits";
        const std::string what = "block lock " + std::to_string(c.blockLock);
        EXPECT_EQ(WriteAfresh(tag, c.stillFree, {0, 0, 1, 0}), kAck) << what;
        if (c.lockedAnyway >= 0) {
            EXPECT_EQ(WriteAfresh(tag, c.lockedAnyway, {0, 0, 1, 0}), kNak) << what;
        }
    }
}

// Dynamic lock bits, per chip (§1.3): the pages a bit locks and the next
// page, which it does not. NTAG213 2 pages a bit (03 00 00 locks 16-19);
// NTAG215/216 16 pages a bit; NTAG212 and MF0UL21 2 pages a bit up to page
// 35; the Ultralight C groups of 4, from its next selection.
TEST(Type2Locks, DynamicLockBitsLockTheirPagesPerModel) {
    struct Case {
        Type2Model model;
        Page bits;
        int first, last, free;
    };
    const Case cases[] = {
        {Type2Model::NTAG213, {0x03, 0x00, 0x00, 0x00}, 16, 19, 20},
        {Type2Model::NTAG213, {0x80, 0x00, 0x00, 0x00}, 30, 31, 29},
        {Type2Model::NTAG213, {0x00, 0x08, 0x00, 0x00}, 38, 39, 37},
        {Type2Model::NTAG212, {0x01, 0x00, 0x00, 0x00}, 16, 17, 18},
        {Type2Model::NTAG212, {0x00, 0x02, 0x00, 0x00}, 34, 35, 33},
        {Type2Model::MF0UL21, {0x02, 0x00, 0x00, 0x00}, 18, 19, 20},
        {Type2Model::MF0UL21, {0x00, 0x02, 0x00, 0x00}, 34, 35, 33},
        {Type2Model::NTAG215, {0x01, 0x00, 0x00, 0x00}, 16, 31, 32},
        {Type2Model::NTAG215, {0x02, 0x00, 0x00, 0x00}, 32, 47, 31},
        {Type2Model::NTAG215, {0x80, 0x00, 0x00, 0x00}, 128, 129, 127},
        {Type2Model::NTAG216, {0x01, 0x00, 0x00, 0x00}, 16, 31, 32},
        {Type2Model::NTAG216, {0x00, 0x20, 0x00, 0x00}, 224, 225, 223},
        {Type2Model::MF0ICU2, {0x02, 0x00, 0x00, 0x00}, 16, 19, 20},
        {Type2Model::MF0ICU2, {0x08, 0x00, 0x00, 0x00}, 24, 27, 28},
        {Type2Model::MF0ICU2, {0x20, 0x00, 0x00, 0x00}, 28, 31, 27},
        {Type2Model::MF0ICU2, {0x80, 0x00, 0x00, 0x00}, 36, 39, 35},
    };
    for (const Case& c : cases) {
        const std::string what = NameOf(c.model) + " lock bits " + std::to_string(c.bits[0]) + " " +
                                 std::to_string(c.bits[1]);
        const int lockPage = CaseOf(c.model).dynamicLock;
        Type2Tag tag = Type2Tag::Blank(c.model, kUid);
        ASSERT_EQ(tag.Transceive(WriteFrame(lockPage, c.bits)), kAck) << what;
        ASSERT_EQ(tag.Transceive(WriteFrame(lockPage, {0, 0, 0, 0})), kAck) << what;
        for (int page = c.first; page <= c.last; ++page) {
            EXPECT_EQ(WriteAfresh(tag, page, {7, 7, 7, 7}), kNak) << what << " page " << page;
        }
        EXPECT_EQ(WriteAfresh(tag, c.free, {7, 7, 7, 7}), kAck) << what << " page " << c.free;
        EXPECT_EQ(PageOf(tag.MfuDump(), lockPage)[c.bits[0] != 0 ? 0 : 1],
                  c.bits[c.bits[0] != 0 ? 0 : 1])
            << what << ": a write of zeros takes no bit back";
    }
    // The Ultralight C takes its lock bytes in at the next selection only.
    Type2Tag ulc = Type2Tag::Blank(Type2Model::MF0ICU2, kUid);
    ASSERT_EQ(ulc.Transceive(WriteFrame(0x28, {0x02, 0x00, 0x00, 0x00})), kAck);
    ASSERT_EQ(ulc.Transceive(WriteFrame(0x02, {0x00, 0x00, 0x10, 0x00})), kAck);
    EXPECT_EQ(ulc.Transceive(WriteFrame(16, {1, 1, 1, 1})), kAck) << "before the selection";
    EXPECT_EQ(ulc.Transceive(WriteFrame(4, {1, 1, 1, 1})), kAck) << "before the selection";
    EXPECT_EQ(WriteAfresh(ulc, 16, {2, 2, 2, 2}), kNak) << "after it";
    EXPECT_EQ(WriteAfresh(ulc, 4, {2, 2, 2, 2}), kNak) << "after it";
}

// NTAG21x's "make read-only" write `A2 28 FF 0F 3F 00` sets the 12 lock bits
// and the 6 block-lock bits, and leaves the RFUI byte BDh as it was.
TEST(Type2Locks, NtagReadOnlyWriteLocksAllDynamicPages) {
    Type2Tag tag = Type2Tag::Blank(Type2Model::NTAG213, kUid);
    ASSERT_EQ(tag.Transceive({0xA2, 0x28, 0xFF, 0x0F, 0x3F, 0x00}), kAck);
    EXPECT_EQ(PageOf(tag.MfuDump(), 0x28), (Page{0xFF, 0x0F, 0x3F, 0xBD}));
    // Nor does a write into it change it (the simulator's choice: Type2Tag.cpp).
    ASSERT_EQ(tag.Transceive({0xA2, 0x28, 0x00, 0x00, 0x00, 0x42}), kAck);
    EXPECT_EQ(PageOf(tag.MfuDump(), 0x28)[3], 0xBD);
    for (int page = 16; page < 0x28; ++page) {
        EXPECT_EQ(WriteAfresh(tag, page, {1, 2, 3, 4}), kNak) << "page " << page;
    }
    EXPECT_EQ(WriteAfresh(tag, 15, {1, 2, 3, 4}), kAck) << "a static page is not";
}

// A dynamic block-lock bit (byte 2) freezes lock bits 2j and 2j+1 (NTAG213:
// 6 for 12), the Ultralight C's byte 0 bit 0 its bits 1-3 and bit 4 its
// bits 5-7; the other lock bits stay free.
TEST(Type2Locks, BlockLockBitsFreezeDynamicLockBits) {
    struct Case {
        Type2Model model;
        Page blockLock, lock;
        int stillFree, locked;
    };
    const Case cases[] = {
        {Type2Model::NTAG213, {0x00, 0x00, 0x01, 0x00}, {0x03, 0x00, 0x00, 0x00}, 16, -1},
        {Type2Model::NTAG213, {0x00, 0x00, 0x01, 0x00}, {0x06, 0x00, 0x00, 0x00}, 18, 20},
        {Type2Model::NTAG213, {0x00, 0x00, 0x20, 0x00}, {0x00, 0x0C, 0x00, 0x00}, 36, -1},
        {Type2Model::NTAG216, {0x00, 0x00, 0x40, 0x00}, {0x00, 0x30, 0x00, 0x00}, 224, -1},
        {Type2Model::NTAG216, {0x00, 0x00, 0x40, 0x00}, {0x00, 0x18, 0x00, 0x00}, 208, 192},
        {Type2Model::MF0ICU2, {0x01, 0x00, 0x00, 0x00}, {0x0E, 0x00, 0x00, 0x00}, 16, -1},
        {Type2Model::MF0ICU2, {0x01, 0x00, 0x00, 0x00}, {0x22, 0x00, 0x00, 0x00}, 16, 28},
        {Type2Model::MF0ICU2, {0x10, 0x00, 0x00, 0x00}, {0x60, 0x00, 0x00, 0x00}, 32, -1},
    };
    for (const Case& c : cases) {
        const std::string what = NameOf(c.model) + " then " + std::to_string(c.lock[0]) + " " +
                                 std::to_string(c.lock[1]);
        const int lockPage = CaseOf(c.model).dynamicLock;
        Type2Tag tag = Type2Tag::Blank(c.model, kUid);
        ASSERT_EQ(tag.Transceive(WriteFrame(lockPage, c.blockLock)), kAck) << what;
        tag.Select();
        ASSERT_EQ(tag.Transceive(WriteFrame(lockPage, c.lock)), kAck) << what;
        EXPECT_EQ(WriteAfresh(tag, c.stillFree, {1, 2, 3, 4}), kAck) << what;
        if (c.locked >= 0) {
            EXPECT_EQ(WriteAfresh(tag, c.locked, {1, 2, 3, 4}), kNak) << what;
        }
    }
}

// Page 3 is OTP: a write ORs in. Setting the CC's write nibble makes the tag
// read-only to NDEF (E1 10 12 0F); a write of the old CC takes nothing back.
TEST(Type2Otp, PageThreeOnlySetsBits) {
    struct Case {
        Type2Model model;
        Page first, second, result;
    };
    const Case cases[] = {
        {Type2Model::NTAG213,
         {0x00, 0x00, 0x00, 0x0F},
         {0xE1, 0x10, 0x12, 0x00},
         {0xE1, 0x10, 0x12, 0x0F}},
        {Type2Model::NTAG213,
         {0xE1, 0x10, 0x12, 0x0F},
         {0x00, 0x00, 0x00, 0x00},
         {0xE1, 0x10, 0x12, 0x0F}},
        {Type2Model::MF0ICU1,
         {0x01, 0x10, 0x00, 0x80},
         {0x02, 0x01, 0x00, 0x80},
         {0x03, 0x11, 0x00, 0x80}},
        {Type2Model::MF0ICU2,
         {0xE1, 0x10, 0x12, 0x00},
         {0x00, 0x00, 0x00, 0x0F},
         {0xE1, 0x10, 0x12, 0x0F}},
    };
    for (const Case& c : cases) {
        Type2Tag tag = Type2Tag::Blank(c.model, kUid);
        ASSERT_EQ(tag.Transceive(WriteFrame(3, c.first)), kAck);
        ASSERT_EQ(tag.Transceive({0xA0, 0x03}), kAck);
        Bytes compatibility(16, 0);
        std::copy(c.second.begin(), c.second.end(), compatibility.begin());
        ASSERT_EQ(tag.Transceive(compatibility), kAck);
        EXPECT_EQ(PageOf(tag.MfuDump(), 3), c.result) << NameOf(c.model);
    }
}

// CFGLCK (ACCESS bit 6) freezes CFG0 and CFG1 for good: also when set by
// mistake with E4. PWD and PACK stay writable (Type2Tag.cpp says why).
TEST(Type2Config, CfgLckFreezesTheConfigurationPages) {
    for (const ModelCase& c : kModels) {
        if (!HasPassword(c)) {
            continue;
        }
        for (BYTE access : {BYTE(0x40), BYTE(0xE4)}) {
            const std::string what = NameOf(c.model) + " ACCESS " + std::to_string(access);
            Type2Tag tag = Type2Tag::Blank(c.model, kUid);
            const Page cfg0 = PageOf(tag.MfuDump(), c.cfg0);
            ASSERT_EQ(tag.Transceive(WriteFrame(c.cfg0 + 1, {access, 0x05, 0x00, 0x00})), kAck)
                << what;
            EXPECT_EQ(tag.Transceive(WriteFrame(c.cfg0, {0x00, 0x00, 0x00, 0x04})), kNak) << what;
            EXPECT_EQ(WriteAfresh(tag, c.cfg0 + 1, {0x00, 0x00, 0x00, 0x00}), kNak) << what;
            EXPECT_EQ(PageOf(tag.MfuDump(), c.cfg0), cfg0) << what;
            EXPECT_EQ(PageOf(tag.MfuDump(), c.cfg0 + 1)[0], access) << what;
            EXPECT_EQ(WriteAfresh(tag, c.cfg0 + 2, {0x01, 0x02, 0x03, 0x04}), kAck) << what;
            EXPECT_EQ(tag.Transceive({0x1B, 0x01, 0x02, 0x03, 0x04}), DataOf({0x00, 0x00})) << what;
            EXPECT_EQ(tag.Transceive(WriteFrame(c.cfg0 + 1, {access, 0x05, 0x00, 0x00})), kNak)
                << what << ": authenticated or not";
        }
    }
}

// PWD and PACK read as 00 00 00 00, whatever they hold; the dump keeps them.
// The right password answers the PACK; a wrong one gets no answer.
TEST(Type2Password, PwdAuthAnswersThePackAndPwdReadsAsZeros) {
    const Page pwd = {0x12, 0x34, 0x56, 0x78}, pack = {0xAB, 0xCD, 0x00, 0x00};
    for (const ModelCase& c : kModels) {
        const std::string what = NameOf(c.model);
        Type2Tag tag = Type2Tag::Blank(c.model, kUid);
        if (!HasPassword(c)) {
            EXPECT_EQ(tag.Transceive(kFactoryPassword), kSilence) << what << ": no PWD_AUTH";
            continue;
        }
        ASSERT_EQ(tag.Transceive(WriteFrame(c.cfg0 + 2, pwd)), kAck) << what;
        ASSERT_EQ(tag.Transceive(WriteFrame(c.cfg0 + 3, pack)), kAck) << what;
        EXPECT_EQ(tag.Transceive({0x30, BYTE(c.cfg0 + 2)}),
                  PagesOf(tag.MfuDump(), {kZeroPage, kZeroPage, 0, 1}))
            << what;
        EXPECT_EQ(tag.Transceive({0x3A, BYTE(c.cfg0 + 2), BYTE(c.cfg0 + 3)}), DataOf(Bytes(8, 0)))
            << what;
        EXPECT_EQ(PageOf(tag.MfuDump(), c.cfg0 + 2), pwd) << what;
        EXPECT_EQ(PageOf(tag.MfuDump(), c.cfg0 + 3), pack) << what;

        EXPECT_EQ(tag.Transceive(kFactoryPassword), kSilence) << what << ": the old password";
        EXPECT_TRUE(tag.Halted()) << what;
        EXPECT_FALSE(tag.Authenticated()) << what;
        tag.Select();
        EXPECT_EQ(tag.Transceive({0x1B, 0x12, 0x34, 0x56, 0x78}), DataOf({0xAB, 0xCD})) << what;
        EXPECT_TRUE(tag.Authenticated()) << what;
        // AUTHLIM 0: tries without limit.
        for (int attempt = 0; attempt < 10; ++attempt) {
            tag.Select();
            EXPECT_EQ(tag.Transceive({0x1B, 0x12, 0x34, 0x56, BYTE(attempt)}), kSilence) << what;
        }
        // Not counted, so that an AUTHLIM set later starts from none (the
        // simulator's choice: Type2Tag.cpp).
        EXPECT_EQ(tag.AuthFailures(), 0) << what;
        tag.Select();
        EXPECT_EQ(tag.Transceive({0x1B, 0x12, 0x34, 0x56, 0x78}), DataOf({0xAB, 0xCD})) << what;
    }
}

// AUTHLIM n: after n failed tries the password is refused for good, the
// right one too, and what it protects stays shut.
TEST(Type2Password, AuthLimitRefusesForGood) {
    for (Type2Model model : {Type2Model::MF0UL11, Type2Model::NTAG212, Type2Model::NTAG215}) {
        for (int limit : {1, 2, 7}) {
            const std::string what = NameOf(model) + " AUTHLIM " + std::to_string(limit);
            Bytes dump = ProtectedDump(model, 4, true);
            PageIn(dump, CaseOf(model).cfg0 + 1)[0] |= BYTE(limit);
            Type2Tag tag = Load(dump);
            for (int failure = 1; failure <= limit; ++failure) {
                tag.Select();
                EXPECT_EQ(tag.Transceive({0x1B, 0x00, 0x00, 0x00, 0x00}), kSilence) << what;
                EXPECT_EQ(tag.AuthFailures(), failure) << what;
            }
            for (int attempt = 0; attempt < 2; ++attempt) {
                tag.Select();
                EXPECT_EQ(tag.Transceive(kFactoryPassword), Answer(Type2Reply::Nak, {}, 0x4))
                    << what << ": the right password";
                EXPECT_TRUE(tag.Halted()) << what;
                tag.Select();
                EXPECT_EQ(tag.Transceive({0x30, 0x04}), kNak) << what;
            }
        }
        // One failure short of the limit, the right password still opens.
        Bytes dump = ProtectedDump(model, 4, true);
        PageIn(dump, CaseOf(model).cfg0 + 1)[0] |= 0x03;
        Type2Tag tag = Load(dump);
        for (int failure = 0; failure < 2; ++failure) {
            tag.Select();
            ASSERT_EQ(tag.Transceive({0x1B, 0x00, 0x00, 0x00, 0x00}), kSilence);
        }
        tag.Select();
        EXPECT_EQ(tag.Transceive(kFactoryPassword), DataOf({0x00, 0x00})) << NameOf(model);
        EXPECT_EQ(tag.Transceive({0x30, 0x04}), PagesOf(dump, {4, 5, 6, 7})) << NameOf(model);
        // and starts the count again (the simulator's choice: Type2Tag.cpp).
        EXPECT_EQ(tag.AuthFailures(), 0) << NameOf(model);
        for (int failure = 0; failure < 2; ++failure) {
            tag.Select();
            ASSERT_EQ(tag.Transceive({0x1B, 0x00, 0x00, 0x00, 0x00}), kSilence);
        }
        tag.Select();
        EXPECT_EQ(tag.Transceive(kFactoryPassword), DataOf({0x00, 0x00})) << NameOf(model);
    }
}

// A dump with a signature and counters, to read them back: counter i holds
// i+1, i+2, i+3 (low byte first).
Bytes DumpWithSignatureAndCounters(Type2Model model) {
    Bytes dump = MarkedDump(model);
    for (int i = 0; i < 32; ++i) {
        dump[size_t(12 + i)] = BYTE(0xC0 + i);
    }
    for (int i = 0; i < 3; ++i) {
        for (int b = 0; b < 3; ++b) {
            dump[size_t(44 + i * 4 + b)] = BYTE(i + b + 1);
        }
    }
    return dump;
}

Bytes Signature() {
    Bytes signature;
    for (int i = 0; i < 32; ++i) {
        signature.push_back(BYTE(0xC0 + i));
    }
    return signature;
}

// READ_SIG 3C 00: the 32-byte signature, on EV1 and NTAG. READ_CNT: EV1's
// three counters; NTAG213/215/216's counter 2 only. Neither on MF0ICU1 and
// the Ultralight C, nor READ_CNT on NTAG210/212.
TEST(Type2Counters, ReadSigAndReadCntPerModel) {
    struct Case {
        Type2Model model;
        bool signature;
        int counters; // bit i: READ_CNT i answers
        bool counterCommand;
    };
    const Case cases[] = {
        {Type2Model::MF0ICU1, false, 0, false}, {Type2Model::MF0ICU2, false, 0, false},
        {Type2Model::MF0UL11, true, 7, true},   {Type2Model::MF0UL21, true, 7, true},
        {Type2Model::NTAG210, true, 0, false},  {Type2Model::NTAG212, true, 0, false},
        {Type2Model::NTAG213, true, 4, true},   {Type2Model::NTAG215, true, 4, true},
        {Type2Model::NTAG216, true, 4, true},
    };
    for (const Case& c : cases) {
        const std::string what = NameOf(c.model);
        Bytes dump = DumpWithSignatureAndCounters(c.model);
        const int cfg0 = CaseOf(c.model).cfg0;
        if (c.counters == 4) {
            PageIn(dump, cfg0 + 1)[0] |= 0x10; // NFC_CNT_EN
        }
        Type2Tag tag = Load(dump);
        EXPECT_EQ(tag.Transceive({0x3C, 0x00}), c.signature ? DataOf(Signature()) : kSilence)
            << what;
        for (int counter = 0; counter < 4; ++counter) {
            tag.Select();
            Type2Answer expected = kSilence;
            if (c.counterCommand) {
                expected = (c.counters >> counter & 1) != 0
                               ? DataOf({BYTE(counter + 1), BYTE(counter + 2), BYTE(counter + 3)})
                               : kNak;
            }
            EXPECT_EQ(tag.Transceive({0x39, BYTE(counter)}), expected)
                << what << " counter " << counter;
        }
    }
}

// The NTAG's NFC counter: READ_CNT 02 is a NAK that halts while NFC_CNT_EN
// is clear, needs the password while NFC_CNT_PWD_PROT is set, and the
// counter counts the first READ or FAST_READ after the tag enters the field.
TEST(Type2Counters, NtagNfcCounter) {
    for (Type2Model model : {Type2Model::NTAG213, Type2Model::NTAG215, Type2Model::NTAG216}) {
        const std::string what = NameOf(model);
        const int cfg0 = CaseOf(model).cfg0;
        Type2Tag off = Load(DumpWithSignatureAndCounters(model));
        EXPECT_EQ(off.Transceive({0x39, 0x02}), kNak) << what << ": NFC_CNT_EN clear";
        EXPECT_EQ(off.Transceive({0x30, 0x00}), kSilence) << what;

        Type2Tag tag = Type2Tag::Blank(model, kUid);
        ASSERT_EQ(tag.Transceive(WriteFrame(cfg0 + 1, {0x10, 0x05, 0x00, 0x00})), kAck) << what;
        EXPECT_EQ(tag.Transceive({0x39, 0x02}), DataOf({0x00, 0x00, 0x00})) << what;
        struct Step {
            const char* what;
            void (*act)(Type2Tag& tag);
            BYTE counter;
        };
        const Step steps[] = {
            {"a READ",
             [](Type2Tag& t) {
                 t.Transceive({0x30, 0x04});
             },
             1},
            {"a second READ",
             [](Type2Tag& t) {
                 t.Transceive({0x30, 0x04});
             },
             1},
            {"a selection and a READ",
             [](Type2Tag& t) {
                 t.Select();
                 t.Transceive({0x30, 0x04});
             },
             1},
            {"the field again and a FAST_READ",
             [](Type2Tag& t) {
                 t.PowerOn();
                 t.Transceive({0x3A, 0x04, 0x04});
             },
             2},
            {"the field again and a READ",
             [](Type2Tag& t) {
                 t.PowerOn();
                 t.Transceive({0x30, 0x04});
             },
             3},
            {"the field again and a READ_CNT", [](Type2Tag& t) { t.PowerOn(); }, 3},
        };
        for (const Step& step : steps) {
            step.act(tag);
            EXPECT_EQ(tag.Transceive({0x39, 0x02}), DataOf({step.counter, 0x00, 0x00}))
                << what << " after " << step.what;
        }
        // NFC_CNT_PWD_PROT: the counter for the password holder only.
        ASSERT_EQ(tag.Transceive(WriteFrame(cfg0 + 1, {0x18, 0x05, 0x00, 0x00})), kAck) << what;
        EXPECT_EQ(tag.Transceive({0x39, 0x02}), kNak) << what;
        tag.Select();
        ASSERT_EQ(tag.Transceive(kFactoryPassword).reply, Type2Reply::Data) << what;
        EXPECT_EQ(tag.Transceive({0x39, 0x02}), DataOf({0x03, 0x00, 0x00})) << what;
        EXPECT_EQ(tag.MfuDump()[44 + 8], 0x03) << what << ": the dump's counter 2";
    }
}

// The Ultralight C's 16-bit counter, page 29h bytes 0-1, is one-way. How a
// write moves it is the simulator's choice (Type2Tag.cpp): it adds its bytes
// 0-1, low byte first, and one that would carry it past FFFFh is refused.
TEST(Type2UltralightC, CounterOnlyCountsUp) {
    struct Step {
        Page write;
        Type2Answer answer;
        Page counter;
    };
    const Step steps[] = {
        {{0x05, 0x00, 0x00, 0x00}, kAck, {0x05, 0x00, 0x00, 0x00}},
        {{0x03, 0x01, 0x77, 0x77}, kAck, {0x08, 0x01, 0x00, 0x00}},
        {{0x00, 0x00, 0x00, 0x00}, kAck, {0x08, 0x01, 0x00, 0x00}},
        {{0xF8, 0xFE, 0x00, 0x00}, kNak, {0x08, 0x01, 0x00, 0x00}},
        {{0xF7, 0xFE, 0x00, 0x00}, kAck, {0xFF, 0xFF, 0x00, 0x00}},
    };
    Type2Tag tag = Type2Tag::Blank(Type2Model::MF0ICU2, kUid);
    for (const Step& step : steps) {
        EXPECT_EQ(WriteAfresh(tag, 0x29, step.write), step.answer)
            << int(step.write[0]) << " " << int(step.write[1]);
        EXPECT_EQ(PageOf(tag.MfuDump(), 0x29), step.counter);
    }
    tag.Select();
    EXPECT_EQ(tag.Transceive({0x30, 0x29}), PagesOf(tag.MfuDump(), {0x29, 0x2A, 0x2B, 0x00}))
        << "READ shows it";
}

// As on the chips: after any NAK or silence the tag answers nothing until it
// is selected again, whatever was refused.
TEST(Type2Halt, EveryNakOrSilenceHaltsUntilSelected) {
    struct Case {
        const char* what;
        Type2Model model;
        Bytes frame;
        Type2Answer answer;
    };
    const Case cases[] = {
        {"a READ past the end", Type2Model::NTAG213, {0x30, 0x2D}, kNak},
        {"a WRITE of page 0", Type2Model::NTAG215, WriteFrame(0, {1, 2, 3, 4}), kNak},
        {"a WRITE past the end", Type2Model::MF0UL11, WriteFrame(0x14, {1, 2, 3, 4}), kNak},
        {"GET_VERSION with an argument", Type2Model::NTAG216, {0x60, 0x00}, kSilence},
        {"GET_VERSION on an Ultralight", Type2Model::MF0ICU1, {0x60}, kSilence},
        {"a Classic login on an Ultralight", Type2Model::MF0ICU1, {0x60, 0x04}, kSilence},
        {"a wrong password", Type2Model::NTAG213, {0x1B, 0x00, 0x00, 0x00, 0x00}, kSilence},
        {"READ_SIG with an address", Type2Model::MF0UL21, {0x3C, 0x01}, kNak},
        {"READ_CNT while the counter is off", Type2Model::NTAG213, {0x39, 0x02}, kNak},
        {"an unknown command", Type2Model::NTAG212, {0x50, 0x00}, kSilence},
        {"a READ without its page", Type2Model::MF0ICU2, {0x30}, kSilence},
        {"nothing", Type2Model::NTAG210, {}, kSilence},
    };
    for (const Case& c : cases) {
        Type2Tag tag = Type2Tag::Blank(c.model, kUid);
        EXPECT_EQ(tag.Transceive(c.frame), c.answer) << c.what;
        EXPECT_TRUE(tag.Halted()) << c.what;
        EXPECT_EQ(tag.Transceive({0x30, 0x00}), kSilence) << c.what;
        EXPECT_EQ(tag.Transceive(WriteFrame(4, {1, 2, 3, 4})), kSilence) << c.what;
        tag.Select();
        EXPECT_FALSE(tag.Halted()) << c.what;
        EXPECT_EQ(tag.Transceive({0x30, 0x04}).reply, Type2Reply::Data) << c.what;
    }
}

// An Ultralight C shows what it is by AUTHENTICATE 1A 00, answering AF
// and 8 bytes (ek(RndB), NXP's example for the factory key). The rest of the
// 3DES exchange is not played: its second step is refused.
TEST(Type2UltralightC, AuthenticateAnswersItsFirstStepOnly) {
    Type2Tag tag = Type2Tag::Blank(Type2Model::MF0ICU2, kUid);
    EXPECT_EQ(tag.Transceive({0x1A, 0x00}),
              DataOf({0xAF, 0x57, 0x72, 0x93, 0xFD, 0x2F, 0x34, 0xCA, 0x51}));
    Bytes second = {0xAF, 0x0A, 0x63, 0x85, 0x59, 0xFC, 0x77, 0x37, 0xF9,
                    0xF1, 0x5D, 0x78, 0x62, 0xEB, 0xBE, 0x96, 0x7A};
    EXPECT_EQ(tag.Transceive(second), kNak);
    EXPECT_TRUE(tag.Halted());
    for (Type2Model model : {Type2Model::MF0ICU1, Type2Model::MF0UL11, Type2Model::NTAG213}) {
        Type2Tag other = Type2Tag::Blank(model, kUid);
        EXPECT_EQ(other.Transceive({0x1A, 0x00}), kSilence) << NameOf(model);
    }
}

// Proxmark3's MFU binary: 56-byte header (version, 2+1 reserved bytes, the
// last page's index, signature, three counters with tearing bytes), then the
// pages; every model goes out and back unchanged.
TEST(Type2Dump, MfuDumpRoundTripsEveryModel) {
    for (const ModelCase& c : kModels) {
        const std::string what = NameOf(c.model);
        Bytes source = DumpWithSignatureAndCounters(c.model);
        source[8] = 0x01;
        source[10] = 0x02;
        Type2Tag tag = Load(source);
        EXPECT_EQ(tag.Model(), c.model) << what;
        const Bytes dump = tag.MfuDump();
        EXPECT_EQ(dump, source) << what;
        ASSERT_EQ(dump.size(), MFU_HEADER_SIZE + size_t(c.pages) * 4) << what;
        EXPECT_EQ(dump[11], c.pages - 1) << what;
        const Bytes version = c.version.empty() ? Bytes(8, 0) : c.version;
        EXPECT_EQ(Bytes(dump.begin(), dump.begin() + 8), version) << what;
        EXPECT_EQ(Bytes(dump.begin() + 12, dump.begin() + 44), Signature()) << what;
        // A blank tag's header: no tearing on the counters the chip has.
        const Bytes blank = Type2Tag::Blank(c.model, kUid).MfuDump();
        const bool ev1 = c.model == Type2Model::MF0UL11 || c.model == Type2Model::MF0UL21;
        const bool nfcCounter = c.model == Type2Model::NTAG213 || c.model == Type2Model::NTAG215 ||
                                c.model == Type2Model::NTAG216;
        EXPECT_EQ(blank[47], ev1 ? 0xBD : 0x00) << what;
        EXPECT_EQ(blank[51], ev1 ? 0xBD : 0x00) << what;
        EXPECT_EQ(blank[55], ev1 || nfcCounter ? 0xBD : 0x00) << what;
    }
}

// The PWD and PACK a dump holds in their pages are the tag's.
TEST(Type2Dump, PasswordComesFromItsPage) {
    for (const ModelCase& c : kModels) {
        if (!HasPassword(c)) {
            continue;
        }
        Bytes dump = Type2Tag::Blank(c.model, kUid).MfuDump();
        SetPage(dump, c.cfg0 + 2, {0x11, 0x22, 0x33, 0x44});
        SetPage(dump, c.cfg0 + 3, {0x80, 0x80, 0x00, 0x00});
        Type2Tag tag = Load(dump);
        EXPECT_EQ(tag.Transceive({0x1B, 0x11, 0x22, 0x33, 0x44}), DataOf({0x80, 0x80}))
            << NameOf(c.model);
    }
}

TEST(Type2Dump, RefusesWrongSizesAndUnknownModelsWithAReason) {
    const Bytes ntag213 = Type2Tag::Blank(Type2Model::NTAG213, kUid).MfuDump();
    Bytes longer = ntag213;
    longer.insert(longer.end(), 4, 0x00);
    Bytes longerNamed = longer;
    longerNamed[11] = 45;
    Bytes notWhole = ntag213;
    notWhole.push_back(0x00);
    Bytes ntag213f = ntag213;
    ntag213f[3] = 0x04; // NTAG213F: 00 04 04 04 01 00 0F 03
    Bytes ulh11 = Type2Tag::Blank(Type2Model::MF0UL11, kUid).MfuDump();
    ulh11[3] = 0x02; // MF0ULH11, the 50 pF chip
    Bytes noVersion = Type2Tag::Blank(Type2Model::NTAG210, kUid).MfuDump();
    std::fill(noVersion.begin(), noVersion.begin() + 8, BYTE(0));
    const Bytes oldHeader(48 + 16 * 4, 0x00); // the old 48-byte header of an Ultralight
    struct Case {
        const char* what;
        Bytes dump;
        const wchar_t* reason;
    };
    const Case cases[] = {
        {"an empty file", {}, L"56-byte header"},
        {"a header alone", Bytes(MFU_HEADER_SIZE, 0x00), L"56-byte header"},
        {"a byte more", notWhole, L"181 bytes"},
        {"a page more than the header names", longer, L"holds 46 pages"},
        {"an NTAG213 of 46 pages", longerNamed, L"NTAG213 has 45 pages"},
        {"an NTAG213F", ntag213f, L"00 04 04 04 01 00 0F 03"},
        {"an MF0ULH11", ulh11, L"00 04 03 02 01 00 0B 03"},
        {"no version and 20 pages", noVersion, L"20 pages"},
        {"the old 48-byte header", oldHeader, L"holds 14 pages"},
    };
    for (const Case& c : cases) {
        Type2Tag tag; // an Ultralight of zeros
        std::wstring why;
        EXPECT_FALSE(Type2Tag::FromMfuDump(c.dump, tag, why)) << c.what;
        EXPECT_NE(why.find(c.reason), std::wstring::npos)
            << c.what << ": " << std::string(why.begin(), why.end());
        EXPECT_EQ(tag.Model(), Type2Model::MF0ICU1) << c.what << ": the tag is as it was";
        EXPECT_EQ(tag.Transceive({0x30, 0x0E}), DataOf(Bytes(16, 0x00))) << c.what;
    }
}

} // namespace
