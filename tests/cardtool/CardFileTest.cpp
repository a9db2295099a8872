// Card files of the common tools: every format holds every card size (but
// Flipper 2K), reads back what it wrote, keeps unknown bytes unknown where it
// can mark them, and is recognised by its content whatever its name.
#include "cardtool/CardFile.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Runs tables of cases through the card file functions, with the file contents held in memory as
// strings. An image is a pair of parallel arrays, the bytes and a flag per byte telling whether it
// is known, and the tests compare the two separately. FormatCardFile turns an image into content
// and ParseCardFile turns content back; the parser gets no format, so it has to find it from the
// content. A refusal returns false with a reason in why, while notice carries remarks on a
// successful read. Tests that need a whole card start from SampleCard and spoil or replace parts
// of it.
const CardFileFormat kFormats[] = {CARD_FILE_RAW, CARD_FILE_EML, CARD_FILE_JSON, CARD_FILE_MCT,
                                   CARD_FILE_FLIPPER};
// Mini, 1K, 2K and 4K. The first three have sectors of 4 blocks of 16 bytes, so 320 is 5 sectors.
// A 4K card has 32 such sectors and then 8 of 16 blocks: 32 * 4 + 8 * 16 = 256 blocks, 4096 bytes.
const size_t kSizes[] = {320, 1024, 2048, 4096};

// A card image with bytes that differ from block to block, block 0 of a
// 4-byte UID, and transport trailers.
CCardImage SampleCard(size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) {
        // The i / 16 term keeps blocks apart. With i * 7 alone the pattern would repeat after 256
        // bytes, so block 16 would equal block 0 and a format that mixed them up would still pass.
        // With it, the first byte of block b is 113 * b modulo 256, which differs for all 256
        // blocks of a 4K card.
        bytes[i] = std::uint8_t(i * 7 + i / 16);
    }
    // Byte 4 is the XOR of the UID bytes: BA ^ E2 ^ 7C ^ 9D = B9. Then come SAK 08 and ATQA 04 00,
    // a 1K identity that is kept for the other sizes too, so formatting must not depend on the
    // identity matching the size.
    const std::uint8_t block0[16] = {0xBA, 0xE2, 0x7C, 0x9D, 0xB9, 0x08, 0x04, 0x00,
                                     0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69};
    std::copy(block0, block0 + 16, bytes.begin());
    // The trailer is the last block of its sector and is found from the sector's own block count,
    // because the large sectors of a 4K card break a fixed step of 4. Sector 1 starts at block 4
    // and has 4 blocks, so its trailer is block 7, at byte 112.
    for (int sector = 0; sector < CardSectorCount(size); ++sector) {
        const size_t trailer =
            size_t(CardSectorFirstBlock(sector) + CardSectorBlockCount(sector) - 1) * 16;
        // Access bits FF 07 80 and the general purpose byte 69 go to bytes 6 to 9 of the trailer.
        // The keys on either side, bytes 0 to 5 and 10 to 15, keep the running pattern and so
        // differ from sector to sector.
        const std::uint8_t bits[4] = {0xFF, 0x07, 0x80, 0x69};
        std::copy(bits, bits + 4, bytes.begin() + long(trailer + 6));
    }
    return CCardImage::Known(bytes);
}

// Labels for failure messages. The array is indexed by the enum value, so its order has to follow
// CardFileFormat, and a new format needs an entry here or the index runs past the end.
std::string Name(CardFileFormat format) {
    const char* names[] = {"unknown", "raw", "EML", "JSON", "MCT", "Flipper"};
    return names[format];
}

TEST(CardFile, EveryFormatHoldsEverySizeAndReadsBack) {
    for (CardFileFormat format : kFormats) {
        for (size_t size : kSizes) {
            const CCardImage card = SampleCard(size);
            std::string content;
            std::wstring why, notice;
            const bool written = FormatCardFile(format, card, content, why);
            // The one combination that must be refused. There is no content to read back, so the
            // loop goes on once the reason has been checked.
            if (format == CARD_FILE_FLIPPER && size == 2048) {
                EXPECT_FALSE(written) << "Flipper has no 2K type";
                EXPECT_NE(why.find(L"no Mifare 2K"), std::wstring::npos);
                continue;
            }
            ASSERT_TRUE(written) << Name(format) << " " << size;
            // Recognition is checked apart from parsing, so that a wrong guess shows up under its
            // own message and not just as a parse failure.
            EXPECT_EQ(RecognizeCardFile(content), format) << Name(format) << " " << size;
            CCardImage read;
            ASSERT_TRUE(ParseCardFile(content, read, why, notice))
                << Name(format) << " " << size << ": " << std::string(why.begin(), why.end());
            EXPECT_EQ(read.bytes, card.bytes) << Name(format) << " " << size;
            // Equal bytes are not enough: an unknown byte reads back as 0, so a lost mark on a
            // byte that is really 0 would show only here.
            EXPECT_EQ(read.known, card.known) << Name(format) << " " << size;
        }
    }
}

// Key A never read, key B hidden, and a sector no key opened.
TEST(CardFile, UnknownBytesStayUnknownWhereTheFormatCanSay) {
    CCardImage card = SampleCard(1024);
    for (int i = 0; i < 6; ++i) {
        // Flag and byte are changed together. The parser gives 0 for a byte it does not know, so
        // leaving the old value in bytes would fail the comparison of bytes further down for each
        // format.
        card.known[7 * 16 + size_t(i)] = false; // key A of sector 1
        card.bytes[7 * 16 + size_t(i)] = 0;
    }
    // Blocks 8 to 11 are all of sector 2, trailer included. A wholly unknown sector takes a
    // different path in the MCT format than the partly unknown trailer above.
    for (size_t i = 8 * 16; i < 12 * 16; ++i) { // sector 2
        card.known[i] = false;
        card.bytes[i] = 0;
    }
    for (CardFileFormat format : kFormats) {
        std::string content;
        std::wstring why, notice;
        ASSERT_TRUE(FormatCardFile(format, card, content, why)) << Name(format);
        CCardImage read;
        ASSERT_TRUE(ParseCardFile(content, read, why, notice)) << Name(format);
        EXPECT_EQ(read.bytes, card.bytes) << Name(format) << ": zeros where unknown";
        const bool marks = format == CARD_FILE_MCT || format == CARD_FILE_FLIPPER;
        EXPECT_EQ(read.known == card.known, marks) << Name(format);
        if (format == CARD_FILE_MCT) {
            EXPECT_NE(content.find("+Sector: 1\n"), std::string::npos);
            // Twelve dashes stand for the six bytes of key A, two per byte, followed directly by
            // the known access bytes.
            EXPECT_NE(content.find("------------FF078069"), std::string::npos) << content;
            // The sector no key opened is one remark line in place of four lines of dashes, and
            // the next sector header follows at once.
            EXPECT_NE(content.find("+Sector: 2\n*No keys found or dead sector\n+Sector: 3"),
                      std::string::npos);
            EXPECT_NE(content.back(), '\n') << "no newline after the last line";
        }
        if (format == CARD_FILE_FLIPPER) {
            EXPECT_NE(content.find("Block 7: ?? ?? ?? ?? ?? ?? FF 07 80 69"), std::string::npos);
            // The ATQA is printed high byte first, so 04 00 in block 0 becomes 00 04 here.
            EXPECT_NE(content.find("UID: BA E2 7C 9D\nATQA: 00 04\nSAK: 08\n"), std::string::npos)
                << content;
        }
    }
}

// Files as the tools write them, under any name.
TEST(CardFile, FilesOfTheToolsAreRecognisedByContent) {
    // A single sector is a legal MCT dump. Four blocks are 64 bytes, yet the image is expected to
    // have 320, the smallest card size that holds them.
    std::string mct = "+Sector: 0\r\n";
    std::string eml = "# a comment\r\n";
    for (int block = 0; block < 4; ++block) {
        mct += "A1B2C3D4E5F6A7B8C9D0E1F2A3B4C5D6\r\n";
    }
    for (int block = 0; block < 64; ++block) {
        eml += "a1b2c3d4e5f6a7b8c9d0e1f2a3b4c5d6\r\n";
    }
    // The lambda returns a std::string, which is what makes the + signs join text; two literals
    // could not be added. Block 0 stands in the literal before it, so the lambda counts from 1 to
    // 19, and it leaves out the comma after 19 because JSON allows none before the closing brace.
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
        std::wstring why, notice;
        ASSERT_TRUE(ParseCardFile(c.content, image, why, notice))
            << c.what << ": " << std::string(why.begin(), why.end());
        EXPECT_EQ(image.bytes.size(), c.size) << c.what;
    }
    struct Bad {
        const char* what;
        std::string content;
    };
    // The EML case cuts the comment line and one block line, 32 digits plus CR and LF = 34
    // characters, which leaves 63 of the 64 blocks. The doubled MCT text gives sector 0 twice.
    const Bad bad[] = {
        {"a raw file of no card size", std::string(1000, '\0')},
        {"EML of 63 blocks", eml.substr(eml.find('\n') + 1 + 34)},
        {"an MCT sector twice", mct + mct},
        {"an MCT block too short", "+Sector: 0\nA1B2\n"},
        {"text", "hello\n"},
    };
    for (const Bad& b : bad) {
        CCardImage image;
        std::wstring why, notice;
        EXPECT_FALSE(ParseCardFile(b.content, image, why, notice)) << b.what;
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
        {"7-byte UID, ATQA of a double-size UID",
         1024,
         {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x08, 0x44, 0x00},
         nullptr},
        {"7-byte UID of a 4K",
         4096,
         {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x18, 0x42, 0x00},
         nullptr},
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

// The identity lines of the formats that have them come from block 0 as the
// card keeps it: a 7-byte UID whole, with the SAK and ATQA after it.
TEST(CardFile, IdentityLinesTakeTheUidOfEitherLength) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> block0;
        const char* flipper;
        const char* json;
    };
    const Case cases[] = {
        {"4-byte UID",
         {0xBA, 0xE2, 0x7C, 0x9D, 0xB9, 0x08, 0x04, 0x00},
         "UID: BA E2 7C 9D\nATQA: 00 04\nSAK: 08\n",
         "\"UID\": \"BAE27C9D\",\n    \"ATQA\": \"0400\",\n    \"SAK\": \"08\""},
        {"7-byte UID",
         {0x04, 0x3A, 0x5C, 0x7E, 0x91, 0xB2, 0xD3, 0x08, 0x44, 0x00},
         "UID: 04 3A 5C 7E 91 B2 D3\nATQA: 00 44\nSAK: 08\n",
         "\"UID\": \"043A5C7E91B2D3\",\n    \"ATQA\": \"4400\",\n    \"SAK\": \"08\""},
    };
    for (const Case& c : cases) {
        CCardImage image = SampleCard(1024);
        std::copy(c.block0.begin(), c.block0.end(), image.bytes.begin());
        std::string flipper, json;
        std::wstring why;
        ASSERT_TRUE(FormatCardFile(CARD_FILE_FLIPPER, image, flipper, why)) << c.what;
        ASSERT_TRUE(FormatCardFile(CARD_FILE_JSON, image, json, why)) << c.what;
        EXPECT_NE(flipper.find(c.flipper), std::string::npos) << c.what << "\n" << flipper;
        EXPECT_NE(json.find(c.json), std::string::npos) << c.what << "\n" << json;
        CCardImage back;
        std::wstring notice;
        ASSERT_TRUE(ParseCardFile(flipper, back, why, notice)) << c.what;
        EXPECT_EQ(back.bytes, image.bytes) << c.what;
    }
}

// A dump that does not know the card's identity (an MCT dump whose sector 0
// no key opened, or whose SAK is unknown) keeps zeros in its blocks where the
// format cannot mark them, but never writes zeros as a UID, ATQA or SAK.
TEST(CardFile, AnUnknownIdentityIsNeverWrittenAsZeros) {
    // Sector 0 has no block lines at all, so UID, SAK and ATQA are all unknown. Sector 1 is
    // complete and gives the parser something to read.
    std::string mct = "+Sector: 0\n*No keys found or dead sector\n+Sector: 1\n";
    for (int block = 0; block < 3; ++block) {
        mct += "000102030405060708090A0B0C0D0E0F\n";
    }
    mct += "FFFFFFFFFFFFFF078069FFFFFFFFFFFF\n";
    // Here the dashes cover byte 5 alone, the SAK. UID and ATQA are known, and the formats that
    // need the whole identity must still refuse.
    std::string sakUnknown = "+Sector: 0\nBAE27C9DB9--04006263646566676869\n";
    for (int block = 1; block < 4; ++block) {
        sakUnknown += "000102030405060708090A0B0C0D0E0F\n";
    }
    for (const std::string& dump : {mct, sakUnknown}) {
        CCardImage image;
        std::wstring why, notice;
        ASSERT_TRUE(ParseCardFile(dump, image, why, notice));
        // Flipper and JSON state the identity in fields of their own, so they are refused. Raw and
        // EML hold nothing but block bytes, and MCT can mark the gap, so those three are written.
        const struct {
            CardFileFormat format;
            const wchar_t* refusal; // null: written
        } cases[] = {{CARD_FILE_FLIPPER, L"the Flipper format's UID, ATQA and SAK lines"},
                     {CARD_FILE_JSON, L"the JSON format's \"Card\" object"},
                     {CARD_FILE_RAW, nullptr},
                     {CARD_FILE_EML, nullptr},
                     {CARD_FILE_MCT, nullptr}};
        for (const auto& c : cases) {
            std::string content;
            // The string is shared by all the calls, so it is emptied to make sure that the reason
            // checked below comes from this one.
            why.clear();
            const bool written = FormatCardFile(c.format, image, content, why);
            EXPECT_EQ(written, c.refusal == nullptr) << Name(c.format);
            if (c.refusal != nullptr) {
                EXPECT_NE(why.find(c.refusal), std::wstring::npos)
                    << Name(c.format) << ": " << std::string(why.begin(), why.end());
                EXPECT_EQ(content.find("UID: 00 00 00 00"), std::string::npos);
            }
        }
        std::string raw;
        ASSERT_TRUE(FormatCardFile(CARD_FILE_RAW, image, raw, why));
        EXPECT_EQ(raw.compare(0, 4, std::string(4, '\0')), dump == mct ? 0 : 1)
            << "block bytes: an unknown byte is 00 in a raw dump";
    }
}

// Raw dumps are any bytes, and some are all printable: when the text format
// they look like does not read them and their size is a card's, they are
// read as raw, with a notice, and read back the same after a conversion.
TEST(CardFile, APrintableRawDumpIsReadAsRaw) {
    // The opening text is 47 characters long, one less than the three data blocks of sector 0, so
    // it stays clear of the first trailer at byte 48.
    std::string plusSector = "+Sector: 0 is the start of this UID and block 0";
    plusSector.resize(1024, 'Q');
    for (size_t trailer = 48; trailer < 1024; trailer += 64) {
        // Each group of four access bits is stored once plain and once inverted. In 7D 2D 28 the
        // inverted groups are D, 7 and D, and the plain ones are 2, 8 and 2, which are their
        // complements. The fourth character fills the general purpose byte.
        plusSector.replace(trailer + 6, 4, "}-(i"); // 7D 2D 28: valid access bits, printable
    }
    const struct {
        const char* what;
        std::string content;
        const wchar_t* lookalike;
    } cases[] = {{"a Mini dump of { and 319 A", "{" + std::string(319, 'A'), L"JSON"},
                 {"a 1K dump whose block 0 starts with +Sector:", plusSector, L"MCT"}};
    for (const auto& c : cases) {
        // Recognition alone still names the text format; the fallback to raw happens in
        // ParseCardFile. The third character of the label tells the two cases apart, so a changed
        // label can change the expected format.
        EXPECT_EQ(RecognizeCardFile(c.content), c.what[2] == 'M' ? CARD_FILE_JSON : CARD_FILE_MCT);
        CCardImage image;
        std::wstring why, notice;
        ASSERT_TRUE(ParseCardFile(c.content, image, why, notice))
            << c.what << ": " << std::string(why.begin(), why.end());
        // The fallback must hand over the content byte for byte, with nothing trimmed or decoded
        // by the failed attempt to read it as text.
        EXPECT_EQ(std::string(image.bytes.begin(), image.bytes.end()), c.content) << c.what;
        EXPECT_TRUE(image.AllKnown(0, image.bytes.size())) << c.what;
        EXPECT_NE(notice.find(std::wstring(L"looks like ") + c.lookalike), std::wstring::npos)
            << c.what << ": " << std::string(notice.begin(), notice.end());
        EXPECT_NE(notice.find(L"read as a raw dump of " + std::to_wstring(c.content.size())),
                  std::wstring::npos)
            << c.what;
        std::string converted;
        ASSERT_TRUE(FormatCardFile(CARD_FILE_RAW, image, converted, why));
        CCardImage again;
        ASSERT_TRUE(ParseCardFile(converted, again, why, notice)) << c.what;
        EXPECT_EQ(again.bytes, image.bytes) << c.what;
    }
}

// What fuzzing found, and numbers that are no numbers: each is refused with
// a reason, or read as the tools mean it.
TEST(CardFile, MalformedTextIsRefusedWithAReason) {
    // Four valid block lines, so that in the cases using them the sector number is the only thing
    // wrong.
    std::string mctBlocks;
    for (int block = 0; block < 4; ++block) {
        mctBlocks += "000102030405060708090A0B0C0D0E0F\n";
    }
    std::string flipper = "Filetype: Flipper NFC device\nVersion: 4\nDevice type: Mifare "
                          "Classic\nMifare Classic type: MINI\n";
    // Blocks 0 to 19 make a complete Mini file. The cases add one more line to it, and 20 is the
    // first number past the end.
    for (int block = 0; block < 20; ++block) {
        flipper += "Block " + std::to_string(block) +
                   ": 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n";
    }
    // In the first case K and 31 dashes make 32 characters, so the length is right and the refusal
    // has to come from the K. The sector cases end at 40 because a 4K card's last sector is 39.
    const struct {
        const char* what;
        std::string content;
        const wchar_t* why;
    } cases[] = {
        {"a dash beside a digit that is no hex digit",
         "+Sector:0\nK" + std::string(31, '-') + "\n-\n-\n-\n", L"block 0 is not 32 hex digits"},
        {"+Sector: x", "+Sector: x\n" + mctBlocks, L"takes a sector number from 0 to 39"},
        {"+Sector: 1x", "+Sector: 1x\n" + mctBlocks, L"takes a sector number from 0 to 39"},
        {"+Sector: -1", "+Sector: -1\n" + mctBlocks, L"takes a sector number from 0 to 39"},
        {"+Sector: 40", "+Sector: 40\n" + mctBlocks, L"takes a sector number from 0 to 39"},
        {"Block x:", flipper + "Block x: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n",
         L"not the number of a block"},
        {"Block 20: on a Mini",
         flipper + "Block 20: 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n",
         L"not the number of a block"},
        {"an MCT sector of a megabyte of lines",
         [] {
             // Each line adds two bytes, which makes over 500,000 block lines for a sector that
             // may have four. The expected reason is the line limit, not a fault in one of the
             // lines.
             std::string lines = "+Sector: 0\n";
             while (lines.size() < (1 << 20)) {
                 lines += "-\n";
             }
             return lines;
         }(),
         L"sector 0 has more than 4 block lines"},
    };
    for (const auto& c : cases) {
        CCardImage image;
        std::wstring why, notice;
        EXPECT_FALSE(ParseCardFile(c.content, image, why, notice)) << c.what;
        EXPECT_NE(why.find(c.why), std::wstring::npos)
            << c.what << ": " << std::string(why.begin(), why.end());
    }
}

// The JSON reader reads the top-level "blocks" object, wherever it stands and
// whatever the other members hold (a producer named "blocks", braces and
// quotes in strings, the same names nested), and refuses what is no JSON
// object.
TEST(CardFile, JsonBlocksAreTheTopLevelMember) {
    // Builds an object of 20 blocks whose last one is all FF. The opening brace is the first
    // character, so a case can put its own member in front by writing a brace and appending
    // substr(1).
    std::string blocks = "{";
    for (int block = 0; block < 20; ++block) {
        blocks += (block ? ", \"" : "\"") + std::to_string(block) + "\": \"" +
                  (block == 19 ? std::string(32, 'F') : "000102030405060708090A0B0C0D0E0F") + "\"";
    }
    blocks += "}";
    // The look-alike cases put a nested "blocks" with a bad block 0, and braces, brackets and an
    // escaped quote inside strings, ahead of the real member. A search for the name or a plain
    // count of braces would stop at the wrong place.
    const struct {
        const char* what;
        std::string content;
        bool read;
        const wchar_t* why;
    } cases[] = {
        {"a producer named blocks",
         "{\"Created\": \"blocks\", \"FileType\": \"mfc v2\", \"Card\": {\"UID\": "
         "\"BAE27C9D\"}, \"blocks\": " +
             blocks + "}",
         true, nullptr},
        {"blocks last, after nested look-alikes",
         "{\"Card\": {\"blocks\": {\"0\": \"x\"}, \"s\": \"}{\\\"\"}, \"list\": [1, {\"0\": 2}, "
         "\"]\"], \"n\": -1.5e3, \"t\": true, \"blocks\": " +
             blocks + "}",
         true, nullptr},
        {"other members inside blocks are skipped",
         "{\"blocks\": {\"comment\": {\"0\": 1}, " + blocks.substr(1) + "}", true, nullptr},
        {"block 0 twice",
         "{\"blocks\": {\"0\": \"" + std::string(32, '0') + "\", " + blocks.substr(1) + "}", false,
         L"block 0 is given twice"},
        {"blocks twice", "{\"blocks\": " + blocks + ", \"blocks\": " + blocks + "}", false,
         L"\"blocks\" is given twice"},
        {"blocks not an object", "{\"blocks\": [1, 2]}", false, L"\"blocks\" is not an object"},
        {"no blocks", "{\"Created\": \"x\"}", false, L"no \"blocks\" object"},
        {"a block not a string", "{\"blocks\": {\"0\": 5}}", false,
         L"block 0 is not 32 hex digits"},
        {"unterminated", "{\"blocks\": " + blocks, false, L"expected"},
        {"more after the object", "{\"blocks\": " + blocks + "} {", false,
         L"more after the JSON object"},
        {"unbalanced brackets", "{\"x\": [}, \"blocks\": " + blocks + "}", false,
         L"a value expected"},
    };
    for (const auto& c : cases) {
        CCardImage image;
        std::wstring why, notice;
        EXPECT_EQ(ParseCardFile(c.content, image, why, notice), c.read)
            << c.what << ": " << std::string(why.begin(), why.end());
        if (c.read) {
            // The size has to be asserted first, since the next line reads byte 304 of the image.
            ASSERT_EQ(image.bytes.size(), 320u) << c.what;
            // Block 19 starts at byte 304 and is FF just in the real object, so this shows that
            // the right "blocks" was read up to its last entry.
            EXPECT_EQ(image.bytes[16 * 19], 0xFF) << c.what;
        } else {
            EXPECT_NE(why.find(c.why), std::wstring::npos)
                << c.what << ": " << std::string(why.begin(), why.end());
        }
        // No case may end up being read as a raw dump, which would leave a notice. A refused case
        // added here must therefore not be exactly 320, 1024, 2048 or 4096 bytes long.
        EXPECT_TRUE(notice.empty()) << c.what;
    }
}

TEST(CardFile, FormatsByExtension) {
    struct Case {
        const wchar_t* name;
        CardFileFormat format;
    };
    // A.BIN shows that case does not matter, and that a path may stand before the name. In the
    // last case the dot belongs to the directory, so the file itself has no extension.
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
