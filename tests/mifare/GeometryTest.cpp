// Card geometry and trailer access bits: pure computation over every case.
#include "readerkit/readerkit.h"

#include <gtest/gtest.h>

namespace {

// The layout written out: sector s holds blocks [first, first + size).
struct SectorLayout {
    int first;
    int size;
};
SectorLayout Layout(int sector) {
    return sector < 32 ? SectorLayout{sector * 4, 4} : SectorLayout{128 + (sector - 32) * 16, 16};
}

TEST(Geometry, EveryBlockAndSector) {
    for (int sector = 0; sector < 40; ++sector) {
        const SectorLayout layout = Layout(sector);
        EXPECT_EQ(CACR120Mifare::FirstBlockOf(BYTE(sector)), layout.first) << sector;
        EXPECT_EQ(MifareLoginSectorArgument(BYTE(sector)),
                  sector <= 32 ? sector : layout.first / 4);
        for (int block = layout.first; block < layout.first + layout.size; ++block) {
            EXPECT_EQ(CACR120Mifare::SectorOf(BYTE(block)), sector) << block;
            EXPECT_EQ(CACR120Mifare::TrailerBlockOf(BYTE(block)), layout.first + layout.size - 1)
                << block;
            EXPECT_EQ(MifareIsTrailer(BYTE(block)), block == layout.first + layout.size - 1);
        }
    }
    for (int sector = 40; sector < 256; ++sector) {
        EXPECT_THROW(CACR120Mifare::FirstBlockOf(BYTE(sector)), CCodedException) << sector;
    }
}

TEST(Geometry, DefaultBlockLists) {
    BYTE count = 0;
    const BYTE* list1k = MifareDefaultBlockList(CARD_TYPE_MIFARE_1K, count);
    ASSERT_EQ(count, 47);
    EXPECT_EQ(list1k[0], 1);
    EXPECT_EQ(list1k[2], 4);
    EXPECT_EQ(list1k[46], 62);
    const BYTE* list4k = MifareDefaultBlockList(CARD_TYPE_MIFARE_4K, count);
    ASSERT_EQ(count, 215);
    EXPECT_TRUE(std::equal(list1k, list1k + 47, list4k)) << "the 1K rule continues";
    const BYTE* at126 = std::find(list4k, list4k + 215, 126);
    ASSERT_NE(at126, list4k + 215);
    EXPECT_EQ(at126[1], 128);
    EXPECT_EQ(list4k[214], 254);
    for (int i = 0; i < 215; ++i) {
        EXPECT_FALSE(MifareIsTrailer(list4k[i]));
        EXPECT_NE(list4k[i], 0);
        if (i > 0) {
            EXPECT_LT(list4k[i - 1], list4k[i]);
        }
    }
    for (WORD other : {WORD(CARD_TYPE_UNKNOWN), WORD(CARD_TYPE_MIFARE_ULTRALIGHT)}) {
        EXPECT_EQ(MifareDefaultBlockList(other, count), nullptr);
        EXPECT_EQ(count, 0);
    }
}

TEST(Geometry, AccessBits) {
    EXPECT_EQ(MifareAccessBits(0, 0, 0, 1), (std::array<BYTE, 3>{0xFF, 0x07, 0x80}));
    EXPECT_EQ(MifareAccessBits(8, 8, 8, 9), MifareAccessBits(0, 0, 0, 1)) << "low 3 bits only";
    EXPECT_EQ(MifareAccessBits(0, 0, 0, 0), (std::array<BYTE, 3>{0xFF, 0x0F, 0x00}));
    EXPECT_EQ(MifareAccessBits(7, 7, 7, 7), (std::array<BYTE, 3>{0x00, 0xF0, 0xFF}));
    // Condition 4 (C1 only) on area 1 and condition 3 (C2 C3) on the trailer.
    EXPECT_EQ(MifareAccessBits(0, 4, 0, 3), (std::array<BYTE, 3>{0x7D, 0x27, 0x88}));
}

TEST(Geometry, AccessBitsDecodeBackForEveryCondition) {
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

TEST(AccessKey, TextToKey) {
    BYTE key[6];
    AccessKeyToKey(L"", key);
    EXPECT_EQ(std::vector<BYTE>(key, key + 6), std::vector<BYTE>(6, 0xFF));
    AccessKeyToKey(L"ab", key);
    EXPECT_EQ(std::vector<BYTE>(key, key + 6),
              (std::vector<BYTE>{'a', 'b', 0xFF, 0xFF, 0xFF, 0xFF}));
    AccessKeyToKey(L"secret", key);
    EXPECT_EQ(std::vector<BYTE>(key, key + 6), (std::vector<BYTE>{'s', 'e', 'c', 'r', 'e', 't'}));
    try {
        AccessKeyToKey(L"secrets", key);
        FAIL();
    } catch (const ICOMSrvException& e) {
        EXPECT_EQ(e.GetDescription().str(), L"Access code is too long");
        EXPECT_EQ(e.GetSource().str(), L"PCSCCard_Mifare");
    }
}

} // namespace
