// The simulated card on its own: dumps, geometry and access bits.
#include "readersim/MifareCard.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace readersim;

TEST(SimCard, RefusesDumpsOfTheWrongSize) {
    MifareCard card;
    std::wstring why;
    for (size_t size :
         {size_t(0), size_t(63), size_t(319), size_t(1000), size_t(2047), size_t(4097)}) {
        EXPECT_FALSE(MifareCard::FromDump(std::vector<BYTE>(size), card, why)) << size;
        EXPECT_NE(why.find(std::to_wstring(size)), std::wstring::npos);
    }
    // A Plus in security level 1 is a 2K or a 4K card.
    for (size_t size : {size_t(64), size_t(320), size_t(1024)}) {
        EXPECT_FALSE(MifareCard::FromDump(std::vector<BYTE>(size), card, why, true)) << size;
        EXPECT_NE(why.find(L"Plus"), std::wstring::npos);
    }
}

// Every Classic kind with a UID of either length: its size, sectors, tag type
// and block 0 (UID, check byte of a 4-byte UID, SAK and ATQA), read back from
// the dump as the state on disk gives it.
TEST(SimCard, EveryClassicKindWithA4Or7ByteUid) {
    struct Case {
        CardKind kind;
        bool plus;
        size_t size;
        int sectors;
        UINT8 tagType;
        BYTE sak, atqa0;
    };
    const Case cases[] = {
        {CardKind::MifareMini, false, 320, 5, 0, 0x09, 0x04},
        {CardKind::Mifare1K, false, 1024, 16, 2, 0x08, 0x04},
        {CardKind::Mifare2K, false, 2048, 32, 0, 0x19, 0x04},
        {CardKind::Mifare4K, false, 4096, 40, 3, 0x18, 0x02},
        {CardKind::PlusSL1_2K, true, 2048, 32, 0, 0x19, 0x04},
        {CardKind::PlusSL1_4K, true, 4096, 40, 3, 0x18, 0x02},
    };
    const BYTE key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (const Case& c : cases) {
        for (const std::vector<BYTE>& uid :
             {std::vector<BYTE>{1, 2, 4, 8},
              std::vector<BYTE>{0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}}) {
            const std::wstring what =
                std::wstring(CardKindName(c.kind)) + L", UID of " + std::to_wstring(uid.size());
            const std::vector<BYTE> dump = MifareCard::BlankDump(c.kind, uid);
            ASSERT_EQ(dump.size(), c.size) << what;
            MifareCard card;
            std::wstring why;
            ASSERT_TRUE(MifareCard::FromDump(dump, card, why, c.plus)) << what;
            EXPECT_EQ(card.Kind(), c.kind) << what;
            EXPECT_EQ(card.IsPlus(), c.plus) << what;
            EXPECT_EQ(card.SectorCount(), c.sectors) << what;
            EXPECT_EQ(card.BlockCount(), int(c.size / 16)) << what;
            EXPECT_EQ(card.TagType(), c.tagType) << what;
            EXPECT_EQ(card.Uid(), uid) << what;
            const size_t sak = uid.size() == 4 ? 5 : 7;
            if (uid.size() == 4) {
                EXPECT_EQ(dump[4], 1 ^ 2 ^ 4 ^ 8) << what;
            }
            EXPECT_EQ(
                std::vector<BYTE>(dump.begin() + long(sak), dump.begin() + long(sak) + 3),
                (std::vector<BYTE>{c.sak, BYTE(uid.size() == 7 ? c.atqa0 | 0x40 : c.atqa0), 0x00}))
                << what << ": an ATQA of a double-size UID after 7 bytes";
            // The last sector opens; none past it does, and no block past the card reads.
            EXPECT_TRUE(card.Authenticate(c.sectors - 1, KeyKind::A, key)) << what;
            BYTE data[16];
            EXPECT_EQ(card.ReadBlock(TrailerBlockOfSector(c.sectors - 1), data), 0) << what;
            EXPECT_NE(card.ReadBlock(int(c.size / 16), data), 0) << what;
            card.Select();
            EXPECT_FALSE(card.Authenticate(c.sectors, KeyKind::A, key)) << what;
        }
    }
    // A 7-byte UID whose fifth byte is the check byte of the first four would
    // read back as a 4-byte one: such a card cannot be kept in a dump.
    EXPECT_TRUE(MifareCard::UidFitsDump({1, 2, 4, 8}));
    EXPECT_TRUE(MifareCard::UidFitsDump({1, 2, 4, 8, 0x0E, 5, 6}));
    EXPECT_FALSE(MifareCard::UidFitsDump({1, 2, 4, 8, 0x0F, 5, 6}));
    EXPECT_FALSE(MifareCard::UidFitsDump({1, 2, 4}));
}

TEST(SimCard, BlankCardsHaveUidBccAndTransportTrailers) {
    MifareCard card;
    std::wstring why;
    ASSERT_TRUE(
        MifareCard::FromDump(MifareCard::BlankDump(CardKind::Mifare4K, {1, 2, 4, 8}), card, why));
    EXPECT_EQ(card.Dump()[4], 1 ^ 2 ^ 4 ^ 8);
    EXPECT_EQ(card.Dump()[5], 0x18) << "a 4K card's SAK";
    EXPECT_EQ(card.Dump()[6], 0x02) << "and its ATQA, low byte first";
    EXPECT_EQ(card.Dump()[7], 0x00);
    EXPECT_EQ(card.Uid(), (std::vector<BYTE>{1, 2, 4, 8}));
    for (int sector = 0; sector < 40; ++sector) {
        const BYTE* trailer = &card.Dump()[size_t(TrailerBlockOfSector(sector)) * 16];
        EXPECT_EQ(std::vector<BYTE>(trailer, trailer + 16),
                  (std::vector<BYTE>{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x80, 0x69,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))
            << "sector " << sector;
        EXPECT_EQ(card.AccessCondition(TrailerBlockOfSector(sector)), 1);
        EXPECT_EQ(card.AccessCondition(FirstBlockOfSector(sector)), 0);
    }
    ASSERT_TRUE(MifareCard::FromDump(
        MifareCard::BlankDump(CardKind::UltraLight, {4, 5, 6, 7, 8, 9, 10}), card, why));
    EXPECT_EQ(card.Uid(), (std::vector<BYTE>{4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(card.TagType(), 5);
}

TEST(SimCard, AccessBitsComposeAndDecodeForEveryCondition) {
    EXPECT_EQ(ComposeAccessBits(0, 0, 0, 1), (std::array<BYTE, 3>{0xFF, 0x07, 0x80}));
    for (int condition = 0; condition < 8; ++condition) {
        std::vector<BYTE> dump = MifareCard::BlankDump(CardKind::Mifare1K, {1, 2, 3, 4});
        const auto bits = ComposeAccessBits(condition, 7 - condition, condition, condition ^ 5);
        std::copy(bits.begin(), bits.end(), dump.begin() + 7 * 16 + 6);
        MifareCard card;
        std::wstring why;
        ASSERT_TRUE(MifareCard::FromDump(dump, card, why));
        EXPECT_EQ(card.AccessCondition(4), condition);
        EXPECT_EQ(card.AccessCondition(5), 7 - condition);
        EXPECT_EQ(card.AccessCondition(6), condition);
        EXPECT_EQ(card.AccessCondition(7), condition ^ 5);
    }
}

// As on a real card: access bits that do not match their inverted copies make
// the sector unusable; its keys no longer authenticate.
TEST(SimCard, InconsistentAccessBitsMakeTheSectorUnusable) {
    std::vector<BYTE> dump = MifareCard::BlankDump(CardKind::Mifare1K, {1, 2, 3, 4});
    dump[(2 * 4 + 3) * 16 + 7] ^= 0x01; // one bit of sector 2's access bits
    MifareCard card;
    std::wstring why;
    ASSERT_TRUE(MifareCard::FromDump(dump, card, why));
    const BYTE key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_FALSE(card.SectorUsable(2));
    EXPECT_FALSE(card.Authenticate(2, KeyKind::A, key));
    EXPECT_FALSE(card.Authenticate(2, KeyKind::B, key));
    EXPECT_TRUE(card.SectorUsable(3));
    card.Select();
    EXPECT_TRUE(card.Authenticate(3, KeyKind::A, key));
    BYTE data[16];
    EXPECT_NE(card.ReadBlock(8, data), 0) << "no access to the unusable sector";

    // A real card takes such a trailer when it is written, and is locked
    // from then on: the kit must never send one.
    card.Select();
    ASSERT_TRUE(card.Authenticate(3, KeyKind::A, key));
    BYTE trailer[16];
    std::copy(dump.begin() + 15 * 16, dump.begin() + 16 * 16, trailer);
    trailer[6] ^= 0x10;
    EXPECT_EQ(card.WriteBlock(15, trailer), 0);
    EXPECT_FALSE(card.SectorUsable(3));
    for (const KeyKind kind : {KeyKind::A, KeyKind::B}) {
        card.Select();
        EXPECT_FALSE(card.Authenticate(3, kind, key));
    }
}

const BYTE kKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
const BYTE kWrongKey[6] = {1, 2, 3, 4, 5, 6};

// As strict as a real card: every refusal halts it until it is selected
// again, whatever operation was refused.
TEST(SimCard, EveryRefusalHaltsTheCardUntilItIsSelected) {
    std::vector<BYTE> dump = MifareCard::BlankDump(CardKind::Mifare1K, {1, 2, 3, 4});
    const auto readOnly = ComposeAccessBits(2, 0, 0, 1); // block 4: read A|B, write never
    std::copy(readOnly.begin(), readOnly.end(), dump.begin() + 7 * 16 + 6);
    BYTE data[16] = {};
    struct Refusal {
        const char* what;
        bool (*refuse)(MifareCard& card, BYTE* data);
    };
    const Refusal refusals[] = {
        {"a wrong key",
         [](MifareCard& card, BYTE*) { return !card.Authenticate(1, KeyKind::A, kWrongKey); }},
        {"a read of another sector",
         [](MifareCard& card, BYTE* data) {
             return card.Authenticate(1, KeyKind::A, kKey) && card.ReadBlock(8, data) < 0;
         }},
        {"a write the condition forbids",
         [](MifareCard& card, BYTE* data) {
             return card.Authenticate(1, KeyKind::A, kKey) && card.WriteBlock(4, data) < 0;
         }},
        {"a read with a key B that can be read",
         [](MifareCard& card, BYTE* data) {
             return card.Authenticate(1, KeyKind::B, kKey) && card.ReadBlock(5, data) < 0;
         }},
        {"a trailer read with a key B that can be read",
         [](MifareCard& card, BYTE* data) {
             return card.Authenticate(1, KeyKind::B, kKey) && card.ReadBlock(7, data) < 0;
         }},
    };
    for (const Refusal& refusal : refusals) {
        MifareCard card;
        std::wstring why;
        ASSERT_TRUE(MifareCard::FromDump(dump, card, why));
        ASSERT_TRUE(refusal.refuse(card, data)) << refusal.what;
        EXPECT_TRUE(card.Halted()) << refusal.what;
        EXPECT_FALSE(card.Authenticate(1, KeyKind::A, kKey)) << refusal.what << ": still halted";
        card.Select();
        EXPECT_FALSE(card.Halted());
        ASSERT_TRUE(card.Authenticate(1, KeyKind::A, kKey)) << refusal.what;
        EXPECT_EQ(card.ReadBlock(5, data), 0) << refusal.what;
        EXPECT_FALSE(card.Halted());
    }
}

// Value blocks: format checks, overflow and empty, and increment and
// decrement under rules of their own; every refusal leaves the block and
// halts the card.
TEST(SimCard, ValueOperationsAsACardDoesThem) {
    const BYTE keyB[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
    struct Case {
        int condition;
        KeyKind key;
        bool increment;
        INT32 amount;
        INT16 result;
    };
    const Case cases[] = {
        {0, KeyKind::A, true, 5, 0},        {0, KeyKind::A, false, 5, 0},
        {6, KeyKind::A, false, 5, 0},       {6, KeyKind::A, true, 5, -4034},
        {6, KeyKind::B, true, 5, 0},        {1, KeyKind::A, false, 5, 0},
        {1, KeyKind::B, false, 5, 0},       {1, KeyKind::A, true, 5, -4034},
        {4, KeyKind::B, false, 5, -4034},   {2, KeyKind::A, false, 5, -4034},
        {0, KeyKind::A, false, 101, -4030}, {0, KeyKind::A, true, 0x7FFFFFFF, -4031},
        {0, KeyKind::A, false, 100, 0},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> dump = MifareCard::BlankDump(CardKind::Mifare1K, {1, 2, 3, 4});
        // Sector 1: block 4 under the condition, trailer 011 (key B serves).
        const auto bits = ComposeAccessBits(c.condition, 0, 0, 3);
        std::copy(bits.begin(), bits.end(), dump.begin() + 7 * 16 + 6);
        std::copy(keyB, keyB + 6, dump.begin() + 7 * 16 + 10);
        MifareCard card;
        std::wstring why;
        ASSERT_TRUE(MifareCard::FromDump(dump, card, why));
        // Format the value block as the maker would: 100 at address 4.
        const BYTE value[16] = {100, 0, 0, 0, 0x9B, 0xFF, 0xFF, 0xFF,
                                100, 0, 0, 0, 4,    0xFB, 4,    0xFB};
        std::vector<BYTE> formatted = card.Dump();
        std::copy(value, value + 16, formatted.begin() + 4 * 16);
        ASSERT_TRUE(MifareCard::FromDump(formatted, card, why));
        ASSERT_TRUE(card.Authenticate(1, c.key, c.key == KeyKind::A ? kKey : keyB));
        INT32 result = -1;
        EXPECT_EQ(card.ChangeValue(4, c.increment, c.amount, result), c.result)
            << c.condition << (c.increment ? " inc " : " dec ") << c.amount;
        if (c.result == 0) {
            EXPECT_EQ(result, c.increment ? 100 + c.amount : 100 - c.amount);
            card.Select();
            ASSERT_TRUE(card.Authenticate(1, KeyKind::B, keyB));
            INT32 read = 0;
            EXPECT_EQ(card.ReadValue(4, read), 0);
            EXPECT_EQ(read, result);
            EXPECT_EQ(card.Dump()[4 * 16 + 12], 4) << "the address byte stays";
        } else {
            EXPECT_TRUE(card.Halted()) << c.condition;
            EXPECT_EQ(std::vector<BYTE>(card.Dump().begin() + 64, card.Dump().begin() + 80),
                      std::vector<BYTE>(value, value + 16))
                << "the block is as it was";
        }
    }
    // A block of another layout: -3020 on a read, -4033 on a change.
    MifareCard card;
    std::wstring why;
    ASSERT_TRUE(
        MifareCard::FromDump(MifareCard::BlankDump(CardKind::Mifare1K, {1, 2, 3, 4}), card, why));
    ASSERT_TRUE(card.Authenticate(1, KeyKind::A, kKey));
    INT32 value = 0;
    EXPECT_EQ(card.ReadValue(5, value), -3020);
    EXPECT_TRUE(card.Halted());
    card.Select();
    ASSERT_TRUE(card.Authenticate(1, KeyKind::A, kKey));
    EXPECT_EQ(card.ChangeValue(5, false, 1, value), -4033);
    card.Select();
    ASSERT_TRUE(card.Authenticate(1, KeyKind::A, kKey));
    EXPECT_EQ(card.WriteValue(5, -7), 0);
    EXPECT_EQ(card.ReadValue(5, value), 0);
    EXPECT_EQ(value, -7);
    EXPECT_EQ(card.ChangeValue(7, true, 1, value), -4034) << "a trailer";
}

} // namespace
