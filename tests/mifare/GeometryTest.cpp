// Card geometry and access key texts: pure computation over every case.
#include "readerkit/readerkit.h"

#include <gtest/gtest.h>

namespace {

// The layout written out: sector s holds blocks [first, first + size).
struct SectorLayout {
    int first;
    int size;
};
// Sectors 0 to 31 hold 4 blocks each and sectors 32 to 39 hold 16, counted on from block 128.
// Sector 33 thus starts at 128 + 16 = 144.
SectorLayout Layout(int sector) {
    return sector < 32 ? SectorLayout{sector * 4, 4} : SectorLayout{128 + (sector - 32) * 16, 16};
}

TEST(Geometry, EveryBlockAndSector) {
    for (int sector = 0; sector < 40; ++sector) {
        const SectorLayout layout = Layout(sector);
        EXPECT_EQ(CACR120Mifare::FirstBlockOf(BYTE(sector)), layout.first) << sector;
        // The login argument counts in units of 4 blocks. Up to sector 32 that equals the sector
        // number, since 128 / 4 is 32; sector 33 gives 144 / 4 = 36 and sector 39 gives 240 / 4 =
        // 60.
        EXPECT_EQ(MifareLoginSectorArgument(BYTE(sector)),
                  sector <= 32 ? sector : layout.first / 4);
        for (int block = layout.first; block < layout.first + layout.size; ++block) {
            EXPECT_EQ(CACR120Mifare::SectorOf(BYTE(block)), sector) << block;
            EXPECT_EQ(CACR120Mifare::TrailerBlockOf(BYTE(block)), layout.first + layout.size - 1)
                << block;
            EXPECT_EQ(MifareIsTrailer(BYTE(block)), block == layout.first + layout.size - 1);
        }
    }
    // These numbers still fit in a BYTE but name no sector, so they must throw rather than give a
    // wrapped block number.
    for (int sector = 40; sector < 256; ++sector) {
        EXPECT_THROW(CACR120Mifare::FirstBlockOf(BYTE(sector)), CCodedException) << sector;
    }
}

TEST(Geometry, DefaultBlockLists) {
    BYTE count = 0;
    const BYTE* list1k = MifareDefaultBlockList(CARD_TYPE_MIFARE_1K, count);
    // 16 sectors with 3 data blocks each, less block 0, make 47. Block 3 is a trailer, so index 2
    // already holds block 4.
    ASSERT_EQ(count, 47);
    EXPECT_EQ(list1k[0], 1);
    EXPECT_EQ(list1k[2], 4);
    EXPECT_EQ(list1k[46], 62);
    const BYTE* list4k = MifareDefaultBlockList(CARD_TYPE_MIFARE_4K, count);
    // The small sectors give 32 * 3 - 1 = 95 blocks and the large ones 8 * 15 = 120.
    ASSERT_EQ(count, 215);
    EXPECT_TRUE(std::equal(list1k, list1k + 47, list4k)) << "the 1K rule continues";
    // Block 127 is the trailer of sector 31, the last small one, so the list steps from 126 to
    // 128.
    const BYTE* at126 = std::find(list4k, list4k + 215, 126);
    ASSERT_NE(at126, list4k + 215);
    EXPECT_EQ(at126[1], 128);
    EXPECT_EQ(list4k[214], 254);
    for (int i = 0; i < 215; ++i) {
        EXPECT_FALSE(MifareIsTrailer(list4k[i]));
        EXPECT_NE(list4k[i], 0);
        // Strictly rising order also rules out duplicates.
        if (i > 0) {
            EXPECT_LT(list4k[i - 1], list4k[i]);
        }
    }
    // The count still holds 215 from the call above, so the zero shows that it is reset.
    for (WORD other : {WORD(CARD_TYPE_UNKNOWN), WORD(CARD_TYPE_MIFARE_ULTRALIGHT)}) {
        EXPECT_EQ(MifareDefaultBlockList(other, count), nullptr);
        EXPECT_EQ(count, 0);
    }
}

// Each card type's sectors, its dump's size and its own list of data blocks:
// every block but block 0 and the trailers, in order, on the card.
TEST(Geometry, EachCardTypesSectorsSizeAndDataBlocks) {
    const struct {
        WORD type;
        BYTE sectors;
        WORD bytes;
        BYTE dataBlocks;
    } cases[] = {
        {CARD_TYPE_MIFARE_MINI, 5, 320, 14},    {CARD_TYPE_MIFARE_1K, 16, 1024, 47},
        {CARD_TYPE_MIFARE_2K, 32, 2048, 95},    {CARD_TYPE_MIFARE_4K, 40, 4096, 215},
        {CARD_TYPE_MIFARE_ULTRALIGHT, 0, 0, 0}, {CARD_TYPE_UNKNOWN, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MifareSectorCount(c.type), c.sectors) << c.type;
        EXPECT_EQ(MifareBytesOfSectors(c.sectors), c.bytes) << c.type;
        BYTE count = 0;
        const BYTE* list = MifareDefaultBlockList(c.type, count);
        ASSERT_EQ(count, c.dataBlocks) << c.type;
        std::vector<BYTE> expected;
        for (int block = 1; block < c.bytes / 16; ++block) {
            if (!MifareIsTrailer(BYTE(block))) {
                expected.push_back(BYTE(block));
            }
        }
        EXPECT_EQ(std::vector<BYTE>(list, list + count), expected) << c.type;
    }
}

TEST(AccessKey, TextToKey) {
    BYTE key[6];
    // Unused key bytes are filled with 0xFF, so an empty text gives six of them.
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
