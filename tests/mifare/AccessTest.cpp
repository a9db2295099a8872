// The access rules of Mifare Classic: the access bytes and who may do what
// under each condition, over every case.
#include "readerkit/readerkit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const BYTE kKeyA = 0x60, kKeyB = 0x61;

// "A", "B", "A/B" or "never", as the card's tables write a key set.
std::string Keys(MifareKeys keys) {
    switch (keys) {
    case MIFARE_KEYS_A:
        return "A";
    case MIFARE_KEYS_B:
        return "B";
    case MIFARE_KEYS_AB:
        return "A/B";
    default:
        return "never";
    }
}

TEST(AccessBits, Encode) {
    EXPECT_EQ(MifareAccessBits(0, 0, 0, 1), (std::array<BYTE, 3>{0xFF, 0x07, 0x80}));
    EXPECT_EQ(MifareAccessBits(8, 8, 8, 9), MifareAccessBits(0, 0, 0, 1)) << "low 3 bits only";
    EXPECT_EQ(MifareAccessBits(0, 0, 0, 0), (std::array<BYTE, 3>{0xFF, 0x0F, 0x00}));
    EXPECT_EQ(MifareAccessBits(7, 7, 7, 7), (std::array<BYTE, 3>{0x00, 0xF0, 0xFF}));
    // Condition 4 (C1 only) on area 1 and condition 3 (C2 C3) on the trailer.
    EXPECT_EQ(MifareAccessBits(0, 4, 0, 3), (std::array<BYTE, 3>{0x7D, 0x27, 0x88}));
}

TEST(AccessBits, DecodeBackForEveryCondition) {
    for (int packed = 0; packed < 8 * 8 * 8 * 8; ++packed) {
        const BYTE given[4] = {BYTE(packed & 7), BYTE(packed >> 3 & 7), BYTE(packed >> 6 & 7),
                               BYTE(packed >> 9 & 7)};
        const auto bits = MifareAccessBits(given[0], given[1], given[2], given[3]);
        BYTE decoded[4] = {};
        ASSERT_TRUE(MifareDecodeAccessBits(bits.data(), decoded)) << packed;
        ASSERT_EQ(std::vector<BYTE>(decoded, decoded + 4), std::vector<BYTE>(given, given + 4));
        // Any single flipped bit breaks the match of a group and its inverse.
        for (int bit = 0; bit < 24; ++bit) {
            std::array<BYTE, 3> flipped = bits;
            flipped[bit / 8] ^= BYTE(1 << bit % 8);
            ASSERT_FALSE(MifareDecodeAccessBits(flipped.data(), decoded)) << packed << " " << bit;
        }
    }
}

// The card's tables, row by row in their usual order.
TEST(AccessRules, EveryConditionOfADataBlock) {
    struct Row {
        BYTE condition;
        const char *read, *write, *increment, *decrement;
    };
    const Row rows[] = {
        {0b000, "A/B", "A/B", "A/B", "A/B"},     {0b010, "A/B", "never", "never", "never"},
        {0b100, "A/B", "B", "never", "never"},   {0b110, "A/B", "B", "B", "A/B"},
        {0b001, "A/B", "never", "never", "A/B"}, {0b011, "B", "B", "never", "never"},
        {0b101, "B", "never", "never", "never"}, {0b111, "never", "never", "never", "never"},
    };
    for (const Row& row : rows) {
        const CMifareDataRights rights = MifareDataRights(row.condition);
        EXPECT_EQ(Keys(rights.read), row.read) << int(row.condition);
        EXPECT_EQ(Keys(rights.write), row.write) << int(row.condition);
        EXPECT_EQ(Keys(rights.increment), row.increment) << int(row.condition);
        EXPECT_EQ(Keys(rights.decrement), row.decrement) << int(row.condition);
    }
}

TEST(AccessRules, EveryConditionOfATrailer) {
    struct Row {
        BYTE condition;
        const char *keyAWrite, *accessRead, *accessWrite, *keyBRead, *keyBWrite;
        bool keyBReadable;
        const char* wholeTrailer;
    };
    const Row rows[] = {
        {0b000, "A", "A", "never", "A", "A", true, "never"},
        {0b010, "never", "A", "never", "A", "never", true, "never"},
        {0b100, "B", "A/B", "never", "never", "B", false, "never"},
        {0b110, "never", "A/B", "never", "never", "never", false, "never"},
        {0b001, "A", "A", "A", "A", "A", true, "A"},
        {0b011, "B", "A/B", "B", "never", "B", false, "B"},
        {0b101, "never", "A/B", "B", "never", "never", false, "never"},
        {0b111, "never", "A/B", "never", "never", "never", false, "never"},
    };
    for (const Row& row : rows) {
        const CMifareTrailerRights rights = MifareTrailerRights(row.condition);
        EXPECT_EQ(Keys(rights.keyAWrite), row.keyAWrite) << int(row.condition);
        EXPECT_EQ(Keys(rights.accessRead), row.accessRead) << int(row.condition);
        EXPECT_EQ(Keys(rights.accessWrite), row.accessWrite) << int(row.condition);
        EXPECT_EQ(Keys(rights.keyBRead), row.keyBRead) << int(row.condition);
        EXPECT_EQ(Keys(rights.keyBWrite), row.keyBWrite) << int(row.condition);
        EXPECT_EQ(MifareKeyBReadable(row.condition), row.keyBReadable) << int(row.condition);
        EXPECT_EQ(Keys(MifareTrailerWriters(row.condition)), row.wholeTrailer)
            << int(row.condition);
        // A readable key B serves for nothing; key A only where its set says.
        EXPECT_EQ(MifareKeyMay(MIFARE_KEYS_AB, kKeyB, row.condition), !row.keyBReadable);
        EXPECT_TRUE(MifareKeyMay(MIFARE_KEYS_AB, kKeyA, row.condition));
        EXPECT_FALSE(MifareKeyMay(MIFARE_KEYS_B, kKeyA, row.condition));
        EXPECT_FALSE(MifareKeyMay(MIFARE_KEYS_NONE, kKeyB, row.condition));
    }
}

// Each block of a 1K and of a 4K card takes the condition of its group.
TEST(AccessRules, ConditionOfEveryBlock) {
    const auto bits = MifareAccessBits(2, 4, 6, 3);
    const BYTE byGroup[4] = {2, 4, 6, 3};
    for (int block = 0; block < 256; ++block) {
        int group = block % 4;
        if (block >= 128) {
            const int offset = block % 16;
            group = offset < 5 ? 0 : offset < 10 ? 1 : offset < 15 ? 2 : 3;
        }
        BYTE condition = 0xFF;
        ASSERT_TRUE(MifareBlockCondition(bits.data(), BYTE(block), condition));
        EXPECT_EQ(condition, byGroup[group]) << block;
        EXPECT_EQ(MifareAccessGroupOf(BYTE(block)) == 3, MifareIsTrailer(BYTE(block))) << block;
    }
    const BYTE zeros[3] = {};
    BYTE condition = 0;
    EXPECT_FALSE(MifareBlockCondition(zeros, 5, condition)) << "all zeros is inconsistent";
}

// Whether a sector set so stays in the reach of a key: it writes every data
// block and the whole trailer, and is not a key B the card shows.
TEST(AccessRules, AKeyThatWritesTheWholeSector) {
    const struct {
        BYTE conditions[4];
        bool keyA, keyB;
    } rows[] = {
        {{0, 0, 0, 1}, true, false},  // transport: key B readable, serves for nothing
        {{0, 0, 0, 3}, false, true},  // key B hidden, writes the trailer
        {{6, 6, 6, 3}, false, true},  // a purse: data written by key B only
        {{4, 0, 0, 1}, false, false}, // key A may not write block 0 of the sector
        {{2, 0, 0, 1}, false, false}, // a read-only block
        {{0, 0, 0, 2}, false, false}, // nothing of the trailer writable
        {{0, 0, 0, 0}, false, false}, // the access bits never writable
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MifareKeyWritesSector(row.conditions, kKeyA), row.keyA)
            << int(row.conditions[0]) << int(row.conditions[3]);
        EXPECT_EQ(MifareKeyWritesSector(row.conditions, kKeyB), row.keyB)
            << int(row.conditions[0]) << int(row.conditions[3]);
    }
}

// A sector is unchangeable for good exactly when no key that serves may
// write its access bits again: only then could no key ever write it whole.
TEST(AccessRules, ATrailerThatLocksItsSectorForGood) {
    const struct {
        BYTE condition;
        bool locks;
        const char* why;
    } rows[] = {
        {0b000, true, "keys writable by key A, the access bits never"},
        {0b001, false, "key A writes the access bits (the transport trailer)"},
        {0b010, true, "nothing writable"},
        {0b011, false, "key B, hidden, writes the access bits"},
        {0b100, true, "keys writable by key B, the access bits never"},
        {0b101, false, "key B, hidden, writes the access bits"},
        {0b110, true, "nothing writable (NDEF's read-only trailer)"},
        {0b111, true, "nothing writable"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(MifareTrailerLocksSector(row.condition), row.locks) << row.why;
    }
}

TEST(AccessBits, ComposeATrailer) {
    const BYTE keyA[6] = {1, 2, 3, 4, 5, 6}, keyB[6] = {7, 8, 9, 10, 11, 12};
    BYTE trailer[16];
    MifareComposeTrailer(keyA, 0, 0, 0, 1, 0x69, keyB, trailer);
    EXPECT_EQ(std::vector<BYTE>(trailer, trailer + 16),
              (std::vector<BYTE>{1, 2, 3, 4, 5, 6, 0xFF, 0x07, 0x80, 0x69, 7, 8, 9, 10, 11, 12}));
}

// The layout of the card's value blocks, and only that layout, reads back.
TEST(ValueLayout, ComposeAndDecode) {
    BYTE block[16];
    MifareComposeValueBlock(100, 4, block);
    EXPECT_EQ(std::vector<BYTE>(block, block + 16),
              (std::vector<BYTE>{0x64, 0, 0, 0, 0x9B, 0xFF, 0xFF, 0xFF, 0x64, 0, 0, 0, 0x04, 0xFB,
                                 0x04, 0xFB}));
    for (const LONG value : {LONG(0), LONG(-1), LONG(2147483647), LONG(-2147483647 - 1)}) {
        MifareComposeValueBlock(value, 200, block);
        LONG decoded = 7;
        BYTE address = 0;
        ASSERT_TRUE(MifareDecodeValueBlock(block, decoded, address)) << value;
        EXPECT_EQ(decoded, value);
        EXPECT_EQ(address, 200);
        for (int i = 0; i < 16; ++i) {
            BYTE broken[16];
            std::copy(block, block + 16, broken);
            broken[i] ^= 0x01;
            EXPECT_FALSE(MifareDecodeValueBlock(broken, decoded, address))
                << value << " byte " << i;
        }
    }
}

} // namespace
