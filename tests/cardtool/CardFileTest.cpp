// Card files of the common tools: every format holds every card size (but
// Flipper 2K), reads back what it wrote, keeps unknown bytes unknown where it
// can mark them, and is recognised by its content whatever its name.
#include "cardtool/CardFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

const CardFileFormat kFormats[] = {CARD_FILE_RAW, CARD_FILE_EML, CARD_FILE_JSON, CARD_FILE_MCT,
                                   CARD_FILE_FLIPPER};
const size_t kSizes[] = {320, 1024, 2048, 4096};

// A card image with bytes that differ from block to block, block 0 of a
// 4-byte UID, and transport trailers.
CCardImage SampleCard(size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        bytes[i] = std::uint8_t(i * 7 + i / 16);
    }
    const std::uint8_t block0[16] = {0xBA, 0xE2, 0x7C, 0x9D, 0xB9, 0x08, 0x04, 0x00,
                                     0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69};
    std::copy(block0, block0 + 16, bytes.begin());
    for (int sector = 0; sector < CardSectorCount(size); ++sector) {
        const size_t trailer =
            size_t(CardSectorFirstBlock(sector) + CardSectorBlockCount(sector) - 1) * 16;
        const std::uint8_t bits[4] = {0xFF, 0x07, 0x80, 0x69};
        std::copy(bits, bits + 4, bytes.begin() + long(trailer + 6));
    }
    return CCardImage::Known(bytes);
}

std::string Name(CardFileFormat format) {
    const char* names[] = {"unknown", "raw", "EML", "JSON", "MCT", "Flipper"};
    return names[format];
}

TEST(CardFile, EveryFormatHoldsEverySizeAndReadsBack) {
    for (CardFileFormat format : kFormats) {
        for (size_t size : kSizes) {
            const CCardImage card = SampleCard(size);
            std::string content;
            std::wstring why;
            const bool written = FormatCardFile(format, card, content, why);
            if (format == CARD_FILE_FLIPPER && size == 2048) {
                EXPECT_FALSE(written) << "Flipper has no 2K type";
                EXPECT_NE(why.find(L"no Mifare 2K"), std::wstring::npos);
                continue;
            }
            ASSERT_TRUE(written) << Name(format) << " " << size;
            EXPECT_EQ(RecognizeCardFile(content), format) << Name(format) << " " << size;
            CCardImage read;
            ASSERT_TRUE(ParseCardFile(content, read, why))
                << Name(format) << " " << size << ": " << std::string(why.begin(), why.end());
            EXPECT_EQ(read.bytes, card.bytes) << Name(format) << " " << size;
            EXPECT_EQ(read.known, card.known) << Name(format) << " " << size;
        }
    }
}

// Key A never read, key B hidden, and a sector no key opened.
TEST(CardFile, UnknownBytesStayUnknownWhereTheFormatCanSay) {
    CCardImage card = SampleCard(1024);
    for (int i = 0; i < 6; ++i) {
        card.known[7 * 16 + size_t(i)] = false; // key A of sector 1
        card.bytes[7 * 16 + size_t(i)] = 0;
    }
    for (size_t i = 8 * 16; i < 12 * 16; ++i) { // sector 2
        card.known[i] = false;
        card.bytes[i] = 0;
    }
    for (CardFileFormat format : kFormats) {
        std::string content;
        std::wstring why;
        ASSERT_TRUE(FormatCardFile(format, card, content, why)) << Name(format);
        CCardImage read;
        ASSERT_TRUE(ParseCardFile(content, read, why)) << Name(format);
        EXPECT_EQ(read.bytes, card.bytes) << Name(format) << ": zeros where unknown";
        const bool marks = format == CARD_FILE_MCT || format == CARD_FILE_FLIPPER;
        EXPECT_EQ(read.known == card.known, marks) << Name(format);
        if (format == CARD_FILE_MCT) {
            EXPECT_NE(content.find("+Sector: 1\n"), std::string::npos);
            EXPECT_NE(content.find("------------FF078069"), std::string::npos) << content;
            EXPECT_NE(content.find("+Sector: 2\n*No keys found or dead sector\n+Sector: 3"),
                      std::string::npos);
            EXPECT_NE(content.back(), '\n') << "no newline after the last line";
        }
        if (format == CARD_FILE_FLIPPER) {
            EXPECT_NE(content.find("Block 7: ?? ?? ?? ?? ?? ?? FF 07 80 69"), std::string::npos);
            EXPECT_NE(content.find("UID: BA E2 7C 9D\nATQA: 00 04\nSAK: 08\n"), std::string::npos)
                << content;
        }
    }
}

// Files as the tools write them, under any name.
TEST(CardFile, FilesOfTheToolsAreRecognisedByContent) {
    std::string mct = "+Sector: 0\r\n";
    std::string eml = "# a comment\r\n";
    for (int block = 0; block < 4; ++block) {
        mct += "A1B2C3D4E5F6A7B8C9D0E1F2A3B4C5D6\r\n";
    }
    for (int block = 0; block < 64; ++block) {
        eml += "a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6\r\n";
    }
    const std::string json = "{\n  \"Created\": \"proxmark3\",\n  \"FileType\": \"mfcard\",\n"
                             "  \"blocks\": {\n    \"0\": \"00112233445566778899aabbccddeeff\",\n" +
                             [] {
                                 std::string blocks;
                                 for (int block = 1; block < 20; ++block) {
                                     blocks += "    \"" + std::to_string(block) +
                                               "\": \"000102030405060708090A0B0C0D0E0F\"" +
                                               (block < 19 ? ",\n" : "\n");
                                 }
                                 return blocks;
                             }() +
                             "  }\n}\n";
    struct Case {
        const char* what;
        std::string content;
        CardFileFormat format;
        size_t size;
    };
    const Case cases[] = {
        {"MCT with CRLF, one sector", mct, CARD_FILE_MCT, 320},
        {"EML, lower case, a comment", eml, CARD_FILE_EML, 1024},
        {"Proxmark3 mfcard JSON", json, CARD_FILE_JSON, 320},
        {"raw 4K", std::string(4096, '\x5A'), CARD_FILE_RAW, 4096},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RecognizeCardFile(c.content), c.format) << c.what;
        CCardImage image;
        std::wstring why;
        ASSERT_TRUE(ParseCardFile(c.content, image, why))
            << c.what << ": " << std::string(why.begin(), why.end());
        EXPECT_EQ(image.bytes.size(), c.size) << c.what;
    }
    struct Bad {
        const char* what;
        std::string content;
    };
    const Bad bad[] = {
        {"a raw file of no card size", std::string(1000, '\0')},
        {"EML of 63 blocks", eml.substr(eml.find('\n') + 1 + 34)},
        {"an MCT sector twice", mct + mct},
        {"an MCT block too short", "+Sector: 0\nA1B2\n"},
        {"text", "hello\n"},
    };
    for (const Bad& b : bad) {
        CCardImage image;
        std::wstring why;
        EXPECT_FALSE(ParseCardFile(b.content, image, why)) << b.what;
        EXPECT_FALSE(why.empty()) << b.what;
    }
}

// Block 0: the BCC of a 4-byte UID, the SAK and ATQA of the card's size; a
// 7-byte UID has no BCC.
TEST(CardFile, Block0Checks) {
    struct Case {
        const char* what;
        size_t size;
        std::vector<std::uint8_t> block0;
        const wchar_t* problem; // null: none
    };
    const Case cases[] = {
        {"1K", 1024, {0xBA, 0xE2, 0x7C, 0x9D, 0xB9, 0x08, 0x04, 0x00}, nullptr},
        {"4K", 4096, {0xBA, 0xE2, 0x7C, 0x9D, 0xB9, 0x18, 0x02, 0x00}, nullptr},
        {"Mini", 320, {0xBA, 0xE2, 0x7C, 0x9D, 0xB9, 0x09, 0x04, 0x00}, nullptr},
        {"2K", 2048, {0xBA, 0xE2, 0x7C, 0x9D, 0xB9, 0x19, 0x04, 0x00}, nullptr},
        {"7-byte UID", 1024, {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x08, 0x04, 0x00}, nullptr},
        {"bad BCC", 1024, {0xBA, 0xE2, 0x7C, 0x9D, 0xB8, 0x08, 0x04, 0x00}, L"(BCC)"},
        {"1K identity on a 4K dump",
         4096,
         {0xBA, 0xE2, 0x7C, 0x9D, 0xB9, 0x08, 0x04, 0x00},
         L"SAK 08 and ATQA 04 00 are not those of a 4K card"},
    };
    for (const Case& c : cases) {
        CCardImage image = SampleCard(c.size);
        std::copy(c.block0.begin(), c.block0.end(), image.bytes.begin());
        const std::wstring problem = CheckBlock0(image);
        if (c.problem == nullptr) {
            EXPECT_TRUE(problem.empty())
                << c.what << ": " << std::string(problem.begin(), problem.end());
        } else {
            EXPECT_NE(problem.find(c.problem), std::wstring::npos)
                << c.what << ": " << std::string(problem.begin(), problem.end());
        }
    }
}

TEST(CardFile, FormatsByExtension) {
    struct Case {
        const wchar_t* name;
        CardFileFormat format;
    };
    const Case cases[] = {
        {L"a.mfd", CARD_FILE_RAW},          {L"C:\\dumps\\A.BIN", CARD_FILE_RAW},
        {L"a.dump", CARD_FILE_RAW},         {L"a.eml", CARD_FILE_EML},
        {L"a.json", CARD_FILE_JSON},        {L"a.mct", CARD_FILE_MCT},
        {L"a.nfc", CARD_FILE_FLIPPER},      {L"a.txt", CARD_FILE_UNKNOWN},
        {L"dir.mfd\\a", CARD_FILE_UNKNOWN},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CardFileFormatOfName(c.name), c.format) << std::wstring(c.name).size();
    }
}

} // namespace
