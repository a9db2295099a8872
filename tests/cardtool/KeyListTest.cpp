// Key dictionaries as the common tools ship them: one rule reads Proxmark3's
// .dic, MCT's .keys and Flipper's lists; duplicates go, other lines are named.
#include "cardtool/KeyList.h"
#include "tools/wholefile/WholeFile.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>

namespace {

class KeyListTest : public testing::Test {
protected:
    void TearDown() override { DeleteFileW(m_path.c_str()); }

    // Writes the text as the file and reads it.
    bool Read(const std::string& text, std::vector<CMifareKey>& keys) {
        EXPECT_TRUE(WriteWholeFile(m_path, std::vector<BYTE>(text.begin(), text.end())));
        skipped = CSkippedLines();
        const bool read = ReadKeyFile(m_path, keys, why, skipped);
        notes = DescribeSkippedLines(m_path, skipped);
        return read;
    }

    std::wstring m_path = [] {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        return std::wstring(temp) + L"readerkit-keys-" + std::to_wstring(GetCurrentProcessId()) +
               L".dic";
    }();
    std::wstring why;
    CSkippedLines skipped;
    std::vector<std::wstring> notes;
};

std::string Hex(const CMifareKey& key) {
    const std::wstring text = KeyToHex(key.bytes);
    return std::string(text.begin(), text.end());
}

TEST_F(KeyListTest, OneRuleForEveryLine) {
    struct Case {
        const char* line;
        const char* key; // null: no key
        bool skipped;
    };
    const Case cases[] = {
        {"A0A1A2A3A4A5", "A0A1A2A3A4A5", false},
        {"a0a1a2a3a4a5", "A0A1A2A3A4A5", false},
        {"   A0A1A2A3A4A5   # MCT: a comment after the key", "A0A1A2A3A4A5", false},
        {"\tA0A1A2A3A4A5#Proxmark3 inline comment", "A0A1A2A3A4A5", false},
        {"A0A1A2A3A4A5\r", "A0A1A2A3A4A5", false},
        {"# A0A1A2A3A4A5 commented out", nullptr, false},
        {"   ", nullptr, false},
        {"A0A1A2A3A4A5A6", nullptr, true},
        {"A0A1A2A3A4", nullptr, true},
        {"A0A1A2A3A4AG", nullptr, true},
        {"0xA0A1A2A3A4", nullptr, true},
        {"key A0A1A2A3A4A5", nullptr, true},
    };
    for (const Case& c : cases) {
        std::vector<CMifareKey> keys;
        const bool read = Read(std::string(c.line) + "\nFFFFFFFFFFFF\n", keys);
        ASSERT_TRUE(read) << c.line;
        ASSERT_EQ(keys.size(), c.key ? 2u : 1u) << c.line;
        if (c.key != nullptr) {
            EXPECT_EQ(Hex(keys[0]), c.key) << c.line;
        }
        EXPECT_EQ(skipped.count, c.skipped ? 1u : 0u) << c.line;
        if (c.skipped && !notes.empty()) {
            EXPECT_NE(notes[0].find(L".dic, line 1: not a key"), std::wstring::npos);
        }
    }
}

// A dictionary of the size the tools ship: about 2,500 keys in 3,300 lines,
// with comments, duplicates in either case, CRLF and a byte order mark.
TEST_F(KeyListTest, AShippedSizeDictionaryKeepsTheFirstOfEachKey) {
    std::string text = "\xEF\xBB\xBF# generated dictionary\r\n";
    int lines = 1;
    for (int i = 0; i < 2500; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "%012llX", 0xA0A000000000ull + unsigned(i) * 7919u);
        text += std::string(key) + (i % 3 == 0 ? "  # a shop's key\r\n" : "\r\n");
        ++lines;
        if (i % 10 == 0) {
            text += "#\r\n";
            ++lines;
        }
        if (i % 5 == 0) { // the same key again, in lower case
            std::string lower(key);
            for (char& c : lower) {
                c = char(std::tolower(static_cast<unsigned char>(c)));
            }
            text += lower + "\r\n";
            ++lines;
        }
    }
    text += "not a key\r\n";
    ++lines;
    std::vector<CMifareKey> keys;
    ASSERT_TRUE(Read(text, keys)) << std::string(why.begin(), why.end());
    ASSERT_EQ(keys.size(), 2500u);
    for (int i = 0; i < 2500; i += 499) {
        char expected[16];
        std::snprintf(expected, sizeof expected, "%012llX",
                      0xA0A000000000ull + unsigned(i) * 7919u);
        EXPECT_EQ(Hex(keys[size_t(i)]), expected) << "in file order, first kept";
    }
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes[0].find(L", line " + std::to_wstring(lines) + L": not a key"),
              std::wstring::npos)
        << std::string(notes[0].begin(), notes[0].end());
}

TEST_F(KeyListTest, AFileWithoutAKeyIsAnError) {
    std::vector<CMifareKey> keys;
    EXPECT_FALSE(Read("# only comments\n\nno key here\n", keys));
    EXPECT_NE(why.find(L"holds no key"), std::wstring::npos);
    EXPECT_EQ(skipped.count, 1u);
    EXPECT_TRUE(keys.empty());
}

// A file of a million lines that hold no key, and keys among them: the keys
// are read, the skipped lines counted, the first few named by number, the
// rest in one note.
TEST_F(KeyListTest, JunkLinesAreCountedAndTheFirstFewNamed) {
    std::string text;
    for (int line = 1; line <= 1000000; ++line) {
        text += line == 3 ? "A0A1A2A3A4A5\n" : line == 999999 ? "B0B1B2B3B4B5\n" : "x\n";
    }
    std::vector<CMifareKey> keys;
    ASSERT_TRUE(Read(text, keys)) << std::string(why.begin(), why.end());
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(Hex(keys[1]), "B0B1B2B3B4B5");
    EXPECT_EQ(skipped.count, 999998u);
    EXPECT_EQ(skipped.first, (std::vector<size_t>{1, 2, 4, 5, 6}));
    ASSERT_EQ(notes.size(), 6u);
    EXPECT_NE(notes[2].find(L", line 4: not a key"), std::wstring::npos);
    EXPECT_NE(notes[5].find(L": 999993 more line(s) that hold no key skipped (999998 in all)"),
              std::wstring::npos)
        << std::string(notes[5].begin(), notes[5].end());
}

// UTF-16 in either byte order, after its byte order mark.
TEST_F(KeyListTest, Utf16FilesOfEitherByteOrder) {
    for (bool bigEndian : {false, true}) {
        std::string text = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        for (char c : std::string("# keys\r\nc0c1c2c3c4c5\r\nnot one\r\n")) {
            text += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        }
        std::vector<CMifareKey> keys;
        ASSERT_TRUE(Read(text, keys)) << bigEndian;
        ASSERT_EQ(keys.size(), 1u);
        EXPECT_EQ(Hex(keys[0]), "C0C1C2C3C4C5");
        EXPECT_EQ(skipped.first, std::vector<size_t>{3}) << bigEndian;
    }
}

} // namespace
