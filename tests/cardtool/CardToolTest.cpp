// cardtool as a user runs it, against the simulated drivers: a program of its
// own, on the state folder the fixture sets up.
#include "cardtool/CardToolFixture.h"
#include "cardtool/CommandText.h"
#include "support/NdefCards.h"

#include "readerkit/ndef/NdefTlv.h"
#include "support/Wait.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

TEST_F(CardToolTest, DumpModifyRestoreDumpOnEveryBus) {
    struct Case {
        const wchar_t* port;
        const wchar_t* card;
        size_t size;
    };
    // A Mini, a Mifare Plus 2K in security level 1 and cards of 7-byte UID
    // besides.
    ASSERT_TRUE(sim.CreateCard(L"mini", 4, kUid1K));
    ASSERT_TRUE(sim.CreateCard(L"plus2k", 6, kUid4K));
    ASSERT_TRUE(sim.CreateCardWithUid(L"long1k", 1, kUidClassic7, 7));
    ASSERT_TRUE(sim.CreateCardWithUid(L"long4k", 2, kUidClassic7, 7));
    const Case cases[] = {Case{L"COM1", L"card1k", 1024},   Case{L"USB1", L"card4k", 4096},
                          Case{kPcscPort, L"card1k", 1024}, Case{kPcscPort, L"card4k", 4096},
                          Case{kPcscPort, L"mini", 320},    Case{kPcscPort, L"plus2k", 2048},
                          Case{L"USB1", L"long1k", 1024},   Case{kPcscPort, L"long4k", 4096}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.card, c.card + wcslen(c.card)));
        ASSERT_TRUE(sim.PutCard(c.port, c.card));
        ASSERT_EQ(Run(std::wstring(L"dump \"") + c.port + L"\" " + File(L"a.mfd")), 0) << output;
        std::vector<BYTE> dump = Read(L"a.mfd");
        ASSERT_EQ(dump.size(), c.size);
        EXPECT_EQ(dump, folder.CardDump(c.card)) << "the keys that opened are in the trailers";
        dump[5 * 16 + 3] = 0xC3;      // a data block
        dump[8] = 0x99;               // the maker's block, never written
        dump[c.size - 16 - 1] = 0xD1; // the last data block of the card
        ASSERT_TRUE(WriteWholeFile(File(L"b.mfd"), dump));
        ASSERT_EQ(Run(std::wstring(L"restore \"") + c.port + L"\" " + File(L"b.mfd")), 0) << output;
        ASSERT_EQ(Run(std::wstring(L"dump \"") + c.port + L"\" " + File(L"c.mfd")), 0) << output;
        const std::vector<BYTE> again = Read(L"c.mfd");
        ASSERT_EQ(again.size(), c.size);
        EXPECT_EQ(again[5 * 16 + 3], 0xC3);
        EXPECT_EQ(again[c.size - 16 - 1], 0xD1);
        EXPECT_NE(again[8], 0x99) << "block 0 is never written";
        sim.TakeCard(c.port, nullptr);
    }
}

TEST_F(CardToolTest, KeysFromAFileAndSectorsNoKeyOpens) {
    SetTrailer(L"card1k", 3, kSecret, 1);
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    EXPECT_EQ(Run(L"dump COM1 " + File(L"a.mfd")), 1) << output;
    EXPECT_NE(output.find("no key given reads sector 3"), std::string::npos) << output;
    EXPECT_FALSE(Exists(L"a.mfd")) << "no file for a failed dump";

    EXPECT_EQ(Run(L"dump COM1 " + File(L"a.mfd") + L" --partial"), 0) << output;
    std::vector<BYTE> partial = Read(L"a.mfd");
    ASSERT_EQ(partial.size(), 1024u);
    EXPECT_EQ(std::vector<BYTE>(partial.begin() + 12 * 16, partial.begin() + 16 * 16),
              std::vector<BYTE>(64, 0))
        << "the unread sector is zero";

    const std::string keys = "# the office's keys\n\n112233445566  # sector 3\nFFFFFFFFFFFF\n";
    ASSERT_TRUE(WriteWholeFile(File(L"keys.txt"), std::vector<BYTE>(keys.begin(), keys.end())));
    EXPECT_EQ(Run(L"dump COM1 " + File(L"b.mfd") + L" --keys " + File(L"keys.txt")), 0) << output;
    EXPECT_EQ(Read(L"b.mfd"), folder.CardDump(L"card1k"));
    EXPECT_EQ(Run(L"info COM1 --keys " + File(L"keys.txt")), 0) << output;
    EXPECT_NE(output.find("sector  3  read data: key A 112233445566  write data: key A "
                          "112233445566  write trailer: key A 112233445566\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("sector  4  read data: key A FFFFFFFFFFFF  write data: key A "
                          "FFFFFFFFFFFF  write trailer: key A FFFFFFFFFFFF\n           data: read "
                          "A|B, write A|B; trailer: key A write A, access bits read A write A, "
                          "key B read A write A\n"),
              std::string::npos)
        << output;
}

std::vector<BYTE> Utf16(const std::string& text, bool bigEndian) {
    std::vector<BYTE> bytes =
        bigEndian ? std::vector<BYTE>{0xFE, 0xFF} : std::vector<BYTE>{0xFF, 0xFE};
    for (char c : text) {
        bytes.push_back(bigEndian ? 0 : BYTE(c));
        bytes.push_back(bigEndian ? BYTE(c) : 0);
    }
    return bytes;
}

// Key files as editors save them: with a byte order mark, in UTF-16, with
// CRLF. A file without a key, or one that cannot be read, is an error, not
// the transport key or a shorter list.
TEST_F(CardToolTest, KeyFilesInEveryEncodingAndTheirErrors) {
    SetTrailer(L"card1k", 3, kSecret, 1);
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    const std::string keys = "# keys\r\nFFFFFFFFFFFF\r\n112233445566 # sector 3\r\n";
    const std::string withMark = "\xEF\xBB\xBF" + keys;
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
    };
    const Case cases[] = {
        {"ASCII with CRLF", std::vector<BYTE>(keys.begin(), keys.end())},
        {"UTF-8 with a byte order mark", std::vector<BYTE>(withMark.begin(), withMark.end())},
        {"UTF-16 little-endian", Utf16(keys, false)},
        {"UTF-16 big-endian", Utf16(keys, true)},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteWholeFile(File(L"keys.txt"), c.bytes));
        EXPECT_EQ(Run(L"info COM1 --keys " + File(L"keys.txt")), 0) << c.what << ": " << output;
        EXPECT_NE(output.find("sector  3  read data: key A 112233445566"), std::string::npos)
            << c.what << ": " << output;
    }

    const std::string comments = "# no keys here\n\n";
    ASSERT_TRUE(
        WriteWholeFile(File(L"none.txt"), std::vector<BYTE>(comments.begin(), comments.end())));
    EXPECT_EQ(Run(L"dump COM1 " + File(L"a.mfd") + L" --keys " + File(L"none.txt")), 1) << output;
    EXPECT_NE(output.find("none.txt holds no key"), std::string::npos) << output;

    // Held by another program that shares it with no reader.
    HANDLE held =
        CreateFileW(File(L"keys.txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Run(L"dump COM1 " + File(L"a.mfd") + L" --keys " + File(L"keys.txt")), 1) << output;
    EXPECT_NE(output.find("cannot read the key file"), std::string::npos) << output;
    CloseHandle(held);
    EXPECT_FALSE(Exists(L"a.mfd"));
}

// A key file whose reading breaks off after its first key (here a pipe whose
// writer goes away) is an error, not a shorter list of keys: the sector the
// missing key opens would pass for one no key opens.
TEST_F(CardToolTest, AKeyFileWhoseReadBreaksOffIsAnError) {
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    const std::wstring pipe =
        L"\\\\.\\pipe\\readerkit-keys-" + std::to_wstring(GetCurrentProcessId());
    HANDLE server = CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     1, 4096, 4096, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE);
    std::thread writer([&] {
        if (ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            const char keys[] = "FFFFFFFFFFFF\n";
            DWORD written = 0;
            WriteFile(server, keys, DWORD(sizeof keys - 1), &written, nullptr);
            FlushFileBuffers(server);
        }
        CloseHandle(server); // the reader sees the pipe break
    });
    EXPECT_EQ(Run(L"dump COM1 " + File(L"a.mfd") + L" --keys " + pipe), 1) << output;
    EXPECT_NE(output.find("key file"), std::string::npos) << output;
    // Should cardtool not have connected, the writer still waits for a reader.
    HANDLE unblock = CreateFileW(pipe.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (unblock != INVALID_HANDLE_VALUE) {
        CloseHandle(unblock);
    }
    writer.join();
    EXPECT_FALSE(Exists(L"a.mfd"));
}

// A sector only key B may write, and one only key B may read: info names
// the key that reads and the key that writes each part, and dump reads the
// second with key B.
TEST_F(CardToolTest, InfoAndDumpUseTheKeyTheConditionsAllow) {
    std::vector<BYTE> dump = folder.CardDump(L"card1k");
    const auto set = [&](int sector, int data, int trailer) {
        BYTE* bytes = &dump[size_t(readersim::TrailerBlockOfSector(sector)) * 16];
        const auto bits = readersim::ComposeAccessBits(data, data, data, trailer);
        std::memcpy(bytes + 6, bits.data(), 3);
        std::memcpy(bytes + 10, kSecret, 6);
    };
    set(3, 4, 3); // data: read A|B, write B
    set(4, 3, 3); // data: read B, write B
    dump[16 * 16 + 1] = 0x4B;
    ASSERT_TRUE(folder.WriteCardDump(L"card1k", dump));
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    const std::string keys = "FFFFFFFFFFFF\n112233445566\n";
    ASSERT_TRUE(WriteWholeFile(File(L"keys.txt"), std::vector<BYTE>(keys.begin(), keys.end())));
    EXPECT_EQ(Run(L"info COM1 --keys " + File(L"keys.txt")), 0) << output;
    EXPECT_NE(output.find("sector  3  read data: key A FFFFFFFFFFFF  write data: key B "
                          "112233445566  write trailer: key B 112233445566\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("sector  4  read data: key B 112233445566  write data: key B "
                          "112233445566  write trailer: key B 112233445566\n"),
              std::string::npos)
        << output;
    EXPECT_EQ(Run(L"dump COM1 " + File(L"a.mfd") + L" --keys " + File(L"keys.txt")), 0) << output;
    const std::vector<BYTE> read = Read(L"a.mfd");
    ASSERT_EQ(read.size(), 1024u);
    EXPECT_EQ(std::vector<BYTE>(read.begin() + 16 * 16, read.begin() + 19 * 16),
              std::vector<BYTE>(dump.begin() + 16 * 16, dump.begin() + 19 * 16))
        << "sector 4's data, read with key B";
    EXPECT_EQ(Run(L"dump COM1 " + File(L"b.mfd")), 1) << "the transport key reads no sector 4";
}

// Dumps in the files of the tools people use, converted and compared, and a
// partial dump whose unknown sector is neither written nor lost.
TEST_F(CardToolTest, CardFilesOfEveryToolDumpConvertDiffAndRestore) {
    SetTrailer(L"card1k", 6, kSecret, 1);       // no key given opens it
    SetTrailer(L"card1k", 2, kTransportKey, 3); // key B hidden
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    const std::vector<BYTE> card = folder.CardDump(L"card1k");
    for (const wchar_t* name : {L"a.mct", L"a.nfc", L"a.json", L"a.eml", L"a.mfd"}) {
        EXPECT_EQ(Run(L"dump COM1 " + File(name) + L" --partial"), 0) << output;
        const bool marks = std::wstring(name) == L"a.mct" || std::wstring(name) == L"a.nfc";
        EXPECT_EQ(output.find("this format cannot mark unknown bytes") == std::string::npos, marks)
            << output;
        // Where the card hid key B, the file holds a placeholder, and says so.
        EXPECT_NE(output.find(std::string("the card hid key B of sector(s) 2: the file holds ") +
                              (std::wstring(name) == L"a.mct"   ? "------------ (unknown)"
                               : std::wstring(name) == L"a.nfc" ? "?? ?? ?? ?? ?? ?? (unknown)"
                                                                : "000000000000 (this format "
                                                                  "cannot mark it unknown)") +
                              " in its place"),
                  std::string::npos)
            << output;
        EXPECT_EQ(Run(L"diff " + File(L"a.mct") + L" " + File(name)), 0) << output;
    }
    const std::vector<BYTE> mct = Read(L"a.mct");
    const std::string text(mct.begin(), mct.end());
    EXPECT_NE(text.find("+Sector: 6\n*No keys found or dead sector\n"), std::string::npos) << text;
    EXPECT_NE(text.find("+Sector: 7\n"), std::string::npos);
    EXPECT_NE(text.find("FFFFFFFFFFFF7F078869------------\n"), std::string::npos)
        << "sector 2's hidden key B: " << text;

    // Converted into raw: the unknown sector is zeros, the rest the card.
    EXPECT_EQ(Run(L"convert " + File(L"a.nfc") + L" " + File(L"b.mfd")), 0) << output;
    std::vector<BYTE> raw = Read(L"b.mfd");
    ASSERT_EQ(raw.size(), 1024u);
    EXPECT_EQ(std::vector<BYTE>(raw.begin() + 24 * 16, raw.begin() + 28 * 16),
              std::vector<BYTE>(64, 0));
    EXPECT_EQ(std::vector<BYTE>(raw.begin() + 16, raw.begin() + 11 * 16 + 10),
              std::vector<BYTE>(card.begin() + 16, card.begin() + 11 * 16 + 10))
        << "up to sector 2's hidden key B";
    EXPECT_EQ(std::vector<BYTE>(raw.begin() + 11 * 16 + 10, raw.begin() + 12 * 16),
              std::vector<BYTE>(6, 0));

    // A difference is listed by block and byte; unreadable files and bad
    // usage exit 2.
    raw[5 * 16 + 3] ^= 0xFF;
    ASSERT_TRUE(WriteWholeFile(File(L"c.mfd"), raw));
    EXPECT_EQ(Run(L"diff " + File(L"a.mct") + L" " + File(L"c.mfd")), 1) << output;
    EXPECT_NE(output.find("block 5: 3:"), std::string::npos) << output;
    EXPECT_NE(output.find("1 byte(s) differ in 1 block(s)"), std::string::npos) << output;
    EXPECT_EQ(Run(L"diff " + File(L"a.mct") + L" " + File(L"missing.mfd")), 2) << output;
    EXPECT_EQ(Run(L"diff " + File(L"a.mct")), 2) << output;

    // Every format restores: nothing differs, nothing is written.
    for (const wchar_t* name : {L"a.nfc", L"a.json", L"a.eml", L"a.mfd"}) {
        EXPECT_EQ(Run(L"restore COM1 " + File(name)), 0) << output;
        EXPECT_NE(output.find(": 0 block(s) written"), std::string::npos) << output;
    }

    // The MCT dump saved as .txt restores; sector 6, unknown in it, stays as
    // it is on the card. Trailers equal to the card's where the file knows
    // them are left alone; one that differs there while the file does not
    // know all of it (sector 2's hidden key B) is named and not written.
    ASSERT_TRUE(WriteWholeFile(File(L"mct.txt"), mct));
    sim.TakeCard(L"COM1", nullptr);
    std::vector<BYTE> changed = folder.CardDump(L"card1k");
    changed[4 * 16] = 0x44;
    changed[25 * 16] = 0x66;
    changed[11 * 16 + 9] = 0x42; // sector 2's general purpose byte
    ASSERT_TRUE(folder.WriteCardDump(L"card1k", changed));
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    EXPECT_EQ(Run(L"restore COM1 " + File(L"mct.txt") + L" --trailers"), 0) << output;
    EXPECT_NE(output.find("sector 6: its trailer in the dump has no valid access bits"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("trailer 11 (sector 2): it differs from the card's, and the file does "
                          "not know all of its bytes, left out"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(": 1 block(s) written, 0 of them trailers"), std::string::npos) << output;
    const std::vector<BYTE> after = folder.CardDump(L"card1k");
    EXPECT_EQ(after[4 * 16], card[4 * 16]) << "restored from the file";
    EXPECT_EQ(after[11 * 16 + 9], 0x42) << "sector 2's trailer untouched";
    EXPECT_EQ(after[25 * 16], 0x66) << "the file knows nothing of sector 6";
    EXPECT_EQ(std::vector<BYTE>(after.begin() + 27 * 16, after.begin() + 28 * 16),
              std::vector<BYTE>(card.begin() + 27 * 16, card.begin() + 28 * 16))
        << "sector 6's trailer untouched";

    // Flipper has no 2K card; a name without a card file extension is refused.
    ASSERT_TRUE(WriteWholeFile(File(L"two.bin"), std::vector<BYTE>(2048, 0x22)));
    EXPECT_EQ(Run(L"convert " + File(L"two.bin") + L" " + File(L"two.nfc")), 1) << output;
    EXPECT_NE(output.find("no Mifare 2K type"), std::string::npos) << output;
    EXPECT_EQ(Run(L"convert " + File(L"two.bin") + L" " + File(L"two.mct")), 0) << output;
    EXPECT_NE(output.find("warning: "), std::string::npos) << output;
    EXPECT_NE(output.find("two.bin: block 0: its check byte (BCC)"), std::string::npos) << output;
    EXPECT_EQ(Run(L"dump COM1 " + File(L"a.txt")), 1) << output;
    EXPECT_FALSE(Exists(L"a.txt"));
}

// Files written by hand as the tools write them: a Mini card in Flipper's
// format with unknown keys, the same card in EML and in MCT.
TEST_F(CardToolTest, HandWrittenFilesOfEachToolCompareAndConvert) {
    std::string flipper = "Filetype: Flipper NFC device\nVersion: 4\nDevice type: Mifare Classic\n"
                          "UID: BA E2 7C 9D\nATQA: 00 04\nSAK: 09\nMifare Classic type: MINI\n"
                          "Data format version: 2\n";
    std::string eml = "# Proxmark3\n";
    std::string mct;
    for (int block = 0; block < 20; ++block) {
        std::string bytes = block == 0 ? "BAE27C9DB9090400626364656667686" + std::string("9")
                                       : std::string(32, block % 4 == 3 ? 'F' : '1');
        if (block % 4 == 3) {
            bytes = "FFFFFFFFFFFFFF078069FFFFFFFFFFFF";
        }
        std::string spaced;
        for (size_t i = 0; i < 32; i += 2) {
            const bool keyA = block % 4 == 3 && i < 12;
            spaced += (i ? " " : "") + (keyA ? std::string("??") : bytes.substr(i, 2));
        }
        flipper += "Block " + std::to_string(block) + ": " + spaced + "\n";
        eml += bytes + "\n";
        if (block % 4 == 0) {
            mct += (block ? "\n+Sector: " : "+Sector: ") + std::to_string(block / 4);
        }
        mct += "\n" + (block % 4 == 3 ? "------------" + bytes.substr(12) : bytes);
    }
    ASSERT_TRUE(
        WriteWholeFile(File(L"mini.nfc"), std::vector<BYTE>(flipper.begin(), flipper.end())));
    ASSERT_TRUE(WriteWholeFile(File(L"mini.eml"), std::vector<BYTE>(eml.begin(), eml.end())));
    ASSERT_TRUE(WriteWholeFile(File(L"mini.txt"), std::vector<BYTE>(mct.begin(), mct.end())));
    EXPECT_EQ(Run(L"diff " + File(L"mini.nfc") + L" " + File(L"mini.eml")), 0) << output;
    EXPECT_NE(output.find("0 byte(s) differ in 0 block(s); 30 byte(s) unknown"), std::string::npos)
        << output;
    EXPECT_EQ(Run(L"diff " + File(L"mini.txt") + L" " + File(L"mini.nfc")), 0) << output;
    EXPECT_EQ(output.find("warning"), std::string::npos) << output;
    EXPECT_EQ(Run(L"convert " + File(L"mini.nfc") + L" " + File(L"mini.json")), 0) << output;
    EXPECT_EQ(Run(L"convert " + File(L"mini.json") + L" " + File(L"mini.bin")), 0) << output;
    const std::vector<BYTE> raw = Read(L"mini.bin");
    ASSERT_EQ(raw.size(), 320u);
    EXPECT_EQ(std::vector<BYTE>(raw.begin() + 3 * 16, raw.begin() + 3 * 16 + 6),
              std::vector<BYTE>(6, 0))
        << "the unknown key A is zeros in raw";
    EXPECT_EQ(raw[0], 0xBA);
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    EXPECT_EQ(Run(L"restore COM1 " + File(L"mini.eml") + L" --force"), 1) << output;
    EXPECT_NE(output.find("the dump holds 320 bytes, the card on COM1 1024"), std::string::npos)
        << output;
}

TEST_F(CardToolTest, KeysMapsEachSectorsKeys) {
    SetTrailer(L"card1k", 3, kSecret, 1);       // key B readable: the card shows it
    SetTrailer(L"card1k", 4, kTransportKey, 3); // key B hidden, FFFFFFFFFFFF
    const BYTE unknownKey[6] = {9, 9, 9, 9, 9, 9};
    SetTrailer(L"card1k", 5, unknownKey, 3);
    const std::string keys = "112233445566\nFFFFFFFFFFFF\n";
    ASSERT_TRUE(WriteWholeFile(File(L"keys.dic"), std::vector<BYTE>(keys.begin(), keys.end())));
    for (const wchar_t* port : {L"COM1", kPcscPort}) {
        ASSERT_TRUE(sim.PutCard(port, L"card1k"));
        EXPECT_EQ(Run(std::wstring(L"keys \"") + port + L"\" --keys " + File(L"keys.dic")), 0)
            << output;
        EXPECT_NE(output.find("sector  3  key A 112233445566  key B FFFFFFFFFFFF\n"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("sector  4  key A FFFFFFFFFFFF  key B FFFFFFFFFFFF\n"),
                  std::string::npos)
            << output;
        EXPECT_NE(output.find("sector  5  key A unknown  key B FFFFFFFFFFFF\n"), std::string::npos)
            << output;
        sim.TakeCard(port, nullptr);
    }
}

TEST_F(CardToolTest, PortsListsPcscReadersAfterTheOthers) {
    ASSERT_EQ(Run(L"ports"), 0) << output;
    const std::string last = "PCSC:ReaderSim Contactless 0\n";
    ASSERT_GE(output.size(), last.size()) << output;
    EXPECT_EQ(output.substr(output.size() - last.size()), last) << output;
}

// True when the text is one JSON value and nothing else: objects, arrays,
// strings (with escapes), numbers, true, false and null.
bool IsJson(const std::string& text) {
    size_t at = 0;
    const auto blank = [&] {
        while (at < text.size() && std::isspace(static_cast<unsigned char>(text[at]))) {
            ++at;
        }
    };
    std::function<bool()> value = [&]() -> bool {
        blank();
        if (at >= text.size()) {
            return false;
        }
        const char c = text[at];
        if (c == '{' || c == '[') {
            const char close = c == '{' ? '}' : ']';
            ++at;
            blank();
            if (at < text.size() && text[at] == close) {
                ++at;
                return true;
            }
            for (;;) {
                if (c == '{') {
                    blank();
                    if (at >= text.size() || text[at] != '"' || !value()) {
                        return false;
                    }
                    blank();
                    if (at >= text.size() || text[at++] != ':') {
                        return false;
                    }
                }
                if (!value()) {
                    return false;
                }
                blank();
                if (at < text.size() && text[at] == ',') {
                    ++at;
                    continue;
                }
                return at < text.size() && text[at++] == close;
            }
        }
        if (c == '"') {
            for (++at; at < text.size() && text[at] != '"'; ++at) {
                if (text[at] == '\\') {
                    ++at;
                } else if (static_cast<unsigned char>(text[at]) < 0x20) {
                    return false;
                }
            }
            return at++ < text.size();
        }
        for (const char* word : {"true", "false", "null"}) {
            if (text.compare(at, std::strlen(word), word) == 0) {
                at += std::strlen(word);
                return true;
            }
        }
        const size_t start = at;
        while (at < text.size() &&
               (std::isdigit(static_cast<unsigned char>(text[at])) || text[at] == '-')) {
            ++at;
        }
        return at > start;
    };
    const bool ok = value();
    blank();
    return ok && at == text.size();
}

TEST_F(CardToolTest, JsonForScripts) {
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    struct Case {
        std::wstring arguments;
        long code;
        const char* holds;
    };
    const Case cases[] = {
        {L"dump COM1 " + File(L"a.mfd") + L" --json", 0, "\"sectorsRead\": 16"},
        {L"info COM1 --json", 0, "\"serialNumber\": \"11223344\""},
        {L"keys COM1 --json", 0, "{\"sector\": 15, \"keyA\": \"FFFFFFFFFFFF\""},
        {L"diff " + File(L"a.mfd") + L" " + File(L"a.mfd") + L" --json", 0, "\"equal\": true"},
        {L"restore COM1 " + File(L"a.mfd") + L" --json", 0, "\"blocksWritten\": 0"},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(RunProgram(L"cardtool.exe " + c.arguments, out), c.code) << out;
        EXPECT_TRUE(IsJson(out)) << out;
        EXPECT_NE(out.find(c.holds), std::string::npos) << out;
    }
    std::string out;
    RunProgram(L"cardtool.exe dump COM1 " + File(L"b.mfd") + L" --json", out);
    EXPECT_NE(out.find("\\\\b.mfd\""), std::string::npos)
        << "a path's backslashes escaped: " << out;
}

TEST_F(CardToolTest, ACardLeavingMidDumpGivesAnErrorAndNoFile) {
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card4k"));
    SetEnvironmentVariableW(L"READERSIM_LEAVE_AFTER", L"40");
    EXPECT_EQ(Run(L"dump COM1 " + File(L"a.mfd")), 1) << output;
    SetEnvironmentVariableW(L"READERSIM_LEAVE_AFTER", nullptr);
    EXPECT_NE(output.find("No card in reachable range"), std::string::npos) << output;
    EXPECT_FALSE(Exists(L"a.mfd"));
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(File(L"a.mfd*").c_str(), &found);
    EXPECT_EQ(search, INVALID_HANDLE_VALUE) << "no temporary file left";
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
    }
}

TEST_F(CardToolTest, RestoreChecksTheSerialNumberAndEveryTrailerFirst) {
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    ASSERT_EQ(Run(L"dump COM1 " + File(L"a.mfd")), 0) << output;
    sim.TakeCard(L"COM1", nullptr);
    ASSERT_TRUE(sim.PutCard(L"COM1", L"other1k"));
    const std::vector<BYTE> before = folder.CardDump(L"other1k");
    EXPECT_EQ(Run(L"restore COM1 " + File(L"a.mfd")), 1) << output;
    EXPECT_NE(output.find("serial number A1B2C3D4 is not the dump's 11223344"), std::string::npos)
        << output;
    EXPECT_EQ(folder.CardDump(L"other1k"), before);

    // A trailer that locks its sector: nothing at all is written.
    std::vector<BYTE> dump = Read(L"a.mfd");
    dump[6 * 16 + 2] = 0xAB;
    const auto locked = readersim::ComposeAccessBits(0, 0, 0, 2);
    std::memcpy(&dump[(5 * 4 + 3) * 16 + 6], locked.data(), 3);
    ASSERT_TRUE(WriteWholeFile(File(L"b.mfd"), dump));
    EXPECT_EQ(Run(L"restore COM1 " + File(L"b.mfd") + L" --force --trailers"), 1) << output;
    EXPECT_NE(output.find("trailer 23 (sector 5): under its access conditions no key of it could "
                          "write every block"),
              std::string::npos)
        << output;
    EXPECT_EQ(folder.CardDump(L"other1k"), before);

    // A new key A in every trailer, written with --trailers once the key is
    // named: the card opens with it.
    dump = Read(L"a.mfd");
    for (int sector = 0; sector < 16; ++sector) {
        std::memcpy(&dump[(sector * 4 + 3) * 16], kSecret, 6);
    }
    ASSERT_TRUE(WriteWholeFile(File(L"c.mfd"), dump));
    EXPECT_EQ(Run(L"restore COM1 " + File(L"c.mfd") + L" --force --trailers"), 1) << output;
    EXPECT_NE(output.find("trailer 3 (sector 0): its key A is not known"), std::string::npos)
        << output;
    EXPECT_EQ(folder.CardDump(L"other1k"), before);
    // A dictionary that holds the key does not confirm it: only --trailer-key
    // for each sector does.
    const std::string keys = "112233445566\nFFFFFFFFFFFF\n";
    ASSERT_TRUE(WriteWholeFile(File(L"keys.txt"), std::vector<BYTE>(keys.begin(), keys.end())));
    EXPECT_EQ(
        Run(L"restore COM1 " + File(L"c.mfd") + L" --force --trailers --keys " + File(L"keys.txt")),
        1)
        << output;
    EXPECT_NE(output.find("trailer 3 (sector 0): its key A is not known to be the card's or a key "
                          "given for it"),
              std::string::npos)
        << output;
    EXPECT_EQ(folder.CardDump(L"other1k"), before);
    std::wstring trailerKeys;
    for (int sector = 0; sector < 16; ++sector) {
        trailerKeys += L" --trailer-key " + std::to_wstring(sector) + L":A:112233445566";
    }
    EXPECT_EQ(Run(L"restore COM1 " + File(L"c.mfd") + L" --force --trailers" + trailerKeys), 0)
        << output;
    EXPECT_NE(output.find("16 block(s) written, 16 of them trailers"), std::string::npos) << output;
    EXPECT_EQ(Run(L"dump COM1 " + File(L"d.mfd")), 1) << "the transport key no longer opens it";
    EXPECT_EQ(Run(L"dump COM1 " + File(L"d.mfd") + L" --key-hex 112233445566"), 0) << output;
}

// A dump of a sector made read-only for good is written back only with
// --irreversible, which --trailers must come with.
TEST_F(CardToolTest, RestoreWritesATrailerThatLocksItsSectorOnlyWhenConfirmed) {
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    ASSERT_EQ(Run(L"dump COM1 " + File(L"a.mfd")), 0) << output;
    std::vector<BYTE> dump = Read(L"a.mfd");
    const auto locked = readersim::ComposeAccessBits(2, 2, 2, 6);
    std::memcpy(&dump[(5 * 4 + 3) * 16 + 6], locked.data(), 3);
    ASSERT_TRUE(WriteWholeFile(File(L"locked.mfd"), dump));
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    EXPECT_EQ(Run(L"restore COM1 " + File(L"locked.mfd") + L" --trailers"), 1) << output;
    EXPECT_NE(output.find("such a trailer makes its sector unchangeable for good: add "
                          "--irreversible to confirm that it is meant"),
              std::string::npos)
        << output;
    EXPECT_EQ(Run(L"restore COM1 " + File(L"locked.mfd") + L" --irreversible"), 1) << output;
    EXPECT_NE(output.find("--irreversible confirms trailers that make their sectors "
                          "unchangeable for good, which only --trailers writes"),
              std::string::npos)
        << output;
    EXPECT_EQ(folder.CardDump(L"card1k"), before);
    EXPECT_EQ(Run(L"restore COM1 " + File(L"locked.mfd") + L" --trailers --irreversible"), 0)
        << output;
    EXPECT_EQ(folder.CardDump(L"card1k"), dump);
}

// A Mini shows its five sectors and takes only a dump of its size; on a
// reader whose driver names no Mini it is a card the kit does not work with.
TEST_F(CardToolTest, AMiniCardsInfoKeysAndRefusals) {
    ASSERT_TRUE(sim.CreateCard(L"mini", 4, kUid1K));
    ASSERT_TRUE(sim.PutCard(kPcscPort, L"mini"));
    EXPECT_EQ(Run(L"info " + kQuotedPcscPort), 0) << output;
    EXPECT_NE(output.find("card: Mifare Mini\n"), std::string::npos) << output;
    EXPECT_NE(output.find("sector  4  "), std::string::npos) << output;
    EXPECT_EQ(output.find("sector  5  "), std::string::npos) << output;
    EXPECT_EQ(Run(L"keys " + kQuotedPcscPort), 0) << output;
    EXPECT_NE(output.find("sector  4  key A FFFFFFFFFFFF"), std::string::npos) << output;
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    ASSERT_EQ(Run(L"dump COM1 " + File(L"1k.mfd")), 0) << output;
    const std::vector<BYTE> before = folder.CardDump(L"mini");
    EXPECT_EQ(Run(L"restore " + kQuotedPcscPort + L" " + File(L"1k.mfd") + L" --force"), 1)
        << output;
    EXPECT_NE(output.find("nothing was written: the dump holds 1024 bytes, the card on " +
                          std::string(kPcscPort, kPcscPort + wcslen(kPcscPort)) +
                          " 320 (Mifare Mini)"),
              std::string::npos)
        << output;
    EXPECT_EQ(folder.CardDump(L"mini"), before);
    sim.TakeCard(kPcscPort, nullptr);
    ASSERT_TRUE(sim.PutCard(L"USB1", L"mini"));
    EXPECT_EQ(Run(L"dump USB1 " + File(L"mini.mfd")), 1) << output;
    EXPECT_NE(output.find("no Mifare Classic card"), std::string::npos) << output;
    EXPECT_FALSE(Exists(L"mini.mfd"));
}

// A name that is no port is said so, with the names there are, by every
// command that takes a port.
TEST_F(CardToolTest, ANameThatIsNoPortIsSaidSo) {
    for (const wchar_t* name : {L"COM9", L"USB0", L"\"PCSC:\""}) {
        for (const std::wstring& command :
             {std::wstring(L"info "), std::wstring(L"doctor "),
              L"selftest --report \"" + File(L"no-port.txt") + L"\" --wait 0 "}) {
            DeleteFileW(File(L"no-port.txt").c_str());
            Run(command + name);
            EXPECT_NE(output.find("no such port"), std::string::npos) << output;
            EXPECT_NE(output.find(": COM1–COM8, USB1–USB8, or PCSC: and a reader's name"),
                      std::string::npos)
                << output;
        }
    }
}

// The command a stopped writer gives to finish is one cmd and PowerShell take
// as it stands; one that cannot be shown so is not shown.
TEST(CardToolCommandText, TheFinishingCommandIsQuotedOrNotShown) {
    const struct {
        std::vector<std::wstring> arguments;
        const wchar_t* shown;
    } cases[] = {
        {{L"ndef", L"write", L"COM1", L"--text", L"plain"},
         L"cardtool ndef write COM1 --text plain"},
        {{L"ndef", L"write", L"COM1", L"--text", L"two words"},
         L"cardtool ndef write COM1 --text \"two words\""},
        {{L"ndef", L"write", L"COM1", L"--text", L"a&b|c>d"},
         L"cardtool ndef write COM1 --text \"a&b|c>d\""},
        {{L"ndef", L"write", L"COM1", L"--text", L""}, L""},
        {{L"ndef", L"write", L"COM1", L"--text", L"say \"hi\""}, L""},
        {{L"ndef", L"write", L"COM1", L"--text", L"C:\\Program Files\\"},
         L"cardtool ndef write COM1 --text \"C:\\Program Files\\\\\""},
        {{L"ndef", L"write", L"COM1", L"--text", L"#1"}, L"cardtool ndef write COM1 --text \"#1\""},
        {{L"ndef", L"write", L"COM1", L"--text", L"\u201EHallo\u201C"}, L""},
        {{L"ndef", L"write", L"COM1", L"--text", L"two\nlines"}, L""},
        {{L"ndef", L"write", L"COM1", L"--text", L"100%"}, L""},
        {{L"ndef", L"write", L"COM1", L"--text", L"$HOME"}, L""},
    };
    for (const auto& c : cases) {
        CCommandLine line;
        line.arguments = c.arguments;
        EXPECT_EQ(CommandText(line), c.shown) << c.arguments.back();
        EXPECT_EQ(FinishText(line),
                  std::wstring(L"put the card back and run the same command again to finish") +
                      (*c.shown ? L": " : L"") + c.shown);
    }
}

// Failures in words a user can act on, with the port, the kit's message and
// its number, and for a --json command an error object on stdout too.
TEST_F(CardToolTest, FailuresSayWhatToDoAndJsonCommandsGetAnErrorObject) {
    EXPECT_EQ(Run(L"info COM7 --json"), 1);
    EXPECT_NE(output.find("cardtool: COM7: no reader answers on this port (reader error -2000: "
                          "The port is invalid)"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("{\"error\": {\"status\": -2000, \"code\": \"PORT_INVALID\", \"text\": "
                          "\"COM7: no reader answers on this port (reader error -2000: The port is "
                          "invalid)\"}}"),
              std::string::npos)
        << output;
    EXPECT_EQ(Run(L"info " + kQuotedPcscPort + L" --json"), 1) << "no card on the PC/SC reader";
    EXPECT_NE(output.find("no card is in the reader's field, or it left (reader error -3000"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("ACR120 :"), std::string::npos) << "no misleading source name";
    EXPECT_NE(output.find("{\"error\": {\"status\": -3000, \"code\": \"NO_CARD\", "),
              std::string::npos)
        << output;
    EXPECT_EQ(Run(L"info \"PCSC:No Such Reader\" --json"), 1);
    EXPECT_NE(output.find("{\"error\": {\"status\": 10018, \"code\": \"READER_UNAVAILABLE\", "),
              std::string::npos)
        << output;
    EXPECT_EQ(Run(L"convert " + File(L"none.mfd") + L" " + File(L"b.mfd") + L" --json"), 2)
        << "convert takes no --json: the usage";
    EXPECT_EQ(Run(L"diff " + File(L"none.mfd") + L" " + File(L"none.mfd") + L" --json"), 2);
    EXPECT_NE(output.find("there is no such file"), std::string::npos) << output;
    EXPECT_NE(
        output.find("{\"error\": {\"status\": null, \"code\": null, \"text\": \"cannot read "),
        std::string::npos)
        << output;
    // A --json that is another option's value asks for no JSON.
    EXPECT_EQ(Run(L"dump COM7 " + File(L"b.mfd") + L" --key --json"), 1);
    EXPECT_NE(output.find("COM7: no reader answers"), std::string::npos) << output;
    EXPECT_EQ(output.find("{\"error\""), std::string::npos) << output;

    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    EXPECT_EQ(Run(L"dump COM1 \"" + File(L"no such folder\\a.mfd") + L"\""), 1);
    EXPECT_NE(output.find("a.mfd: there is no such folder"), std::string::npos) << output;
    EXPECT_EQ(Run(L"watch COM1 --count abc"), 2);
    EXPECT_NE(
        output.find("cardtool: --count takes a whole number from 1 to 999999999, not \"abc\""),
        std::string::npos)
        << output;
    EXPECT_EQ(Run(L"ndef write COM1 --lang de --uri https://example.org/"), 1);
    EXPECT_NE(output.find("--lang gives the language of the --text before it, and must follow "
                          "one"),
              std::string::npos)
        << output;
    EXPECT_EQ(Run(L"ndef format COM1 --key-b B0B1B2B3B4B5"), 0) << output;
    EXPECT_EQ(Run(L"ndef lock COM1 --key-b B0B1B2B3B4B5 --irreversible"), 0) << output;
    EXPECT_EQ(Run(L"ndef write COM1 --uri https://example.org/"), 1);
    EXPECT_NE(output.find("the card's NDEF message is read-only: its sectors say so"),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("Token access denied"), std::string::npos) << output;
}

// A writer the card leaves while it writes says what it wrote, what the card
// holds, and the command that finishes it; that command does.
TEST_F(CardToolTest, AnNdefWriterThatStopsSaysWhereTheCardIsAndHowToFinish) {
    ASSERT_TRUE(folder.WriteCardDump(
        L"card1k", Formatted(1024, Range(1, 15), "787788", 0x01, NdefMessageTlv({})).bytes));
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    const std::wstring oldText(40, L'o'), newText(40, L'n');
    ASSERT_EQ(Run(L"ndef write COM1 --text " + oldText), 0) << output;
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    const std::string oldRecord = "1. Text (en): " + std::string(40, 'o') + "\n";
    const std::string newRecord = "1. Text (en): " + std::string(40, 'n') + "\n";
    // Runs the command on the card as the dump holds it, the card leaving the
    // field during the program's call number `call`, and puts the card back
    // whether it left or not (a leave during the program's last call, its
    // reader's close, leaves exit 0). The exit code; what cardtool said.
    std::string said;
    const auto runLeavingDuring = [&](int call, const std::vector<BYTE>& dump,
                                      const std::wstring& command) {
        sim.TakeCard(L"COM1", nullptr);
        EXPECT_TRUE(folder.WriteCardDump(L"card1k", dump));
        EXPECT_TRUE(sim.PutCard(L"COM1", L"card1k"));
        SetEnvironmentVariableW(L"READERSIM_LEAVE_DURING", std::to_wstring(call).c_str());
        const long code = Run(command);
        SetEnvironmentVariableW(L"READERSIM_LEAVE_DURING", nullptr);
        said = output;
        sim.TakeCard(L"COM1", nullptr);
        EXPECT_TRUE(sim.PutCard(L"COM1", L"card1k")) << call << ": " << said;
        return code;
    };
    int stopped = 0;
    for (int call = 1; call < 80; ++call) {
        const long code = runLeavingDuring(call, before, L"ndef write COM1 --text " + newText);
        if (code == 0) {
            break; // the write ended before the card would leave
        }
        ASSERT_TRUE(code == 1 || code == 3) << call << ": " << said;
        EXPECT_EQ(Run(L"ndef COM1"), 0) << output;
        if (code == 1) {
            EXPECT_NE(said.find("nothing was written"), std::string::npos) << said;
            EXPECT_EQ(output, oldRecord) << "call " << call;
            continue;
        }
        ++stopped;
        EXPECT_NE(said.find("the write stopped"), std::string::npos) << said;
        // What the card holds is said from how far the write got, and is so.
        const bool saysOldOrEmpty =
            said.find("the card holds the old message or an empty one") != std::string::npos;
        const bool saysEmpty = said.find("the card holds an empty message\n") != std::string::npos;
        const bool saysEmptyOrNew =
            said.find("the card holds an empty message or the new one") != std::string::npos;
        EXPECT_EQ(int(saysOldOrEmpty) + int(saysEmpty) + int(saysEmptyOrNew), 1) << said;
        // The message's block is written twice (length 0 first, the real
        // length last): its last write is among those not yet done.
        EXPECT_NE(said.find(" (its last write)"), std::string::npos) << said;
        const std::string finish = "run the same command again to finish: cardtool ndef write "
                                   "COM1 --text " +
                                   std::string(40, 'n');
        EXPECT_NE(said.find(finish), std::string::npos) << said;
        const std::string empty = "the NDEF message is empty\n";
        EXPECT_TRUE(saysOldOrEmpty   ? output == oldRecord || output == empty
                    : saysEmpty      ? output == empty
                    : saysEmptyOrNew ? output == empty || output == newRecord
                                     : false)
            << "call " << call << ": " << said << "\nthe card: " << output;
        EXPECT_EQ(Run(L"ndef write COM1 --text " + newText), 0) << output;
        EXPECT_EQ(Run(L"ndef COM1"), 0);
        EXPECT_EQ(output, newRecord);
    }
    EXPECT_GT(stopped, 0) << "the card left during the writes at least once";

    // The lock: the sectors locked so far stay so, and the same command
    // locks the rest.
    int lockStopped = 0;
    ASSERT_EQ(Run(L"ndef write COM1 --text " + oldText), 0) << output;
    const std::vector<BYTE> unlocked = folder.CardDump(L"card1k");
    for (int call = 1; call < 120; call += 7) {
        const long code =
            runLeavingDuring(call, unlocked, L"ndef lock COM1 --key-b B0B1B2B3B4B5 --irreversible");
        if (code == 0) {
            break; // the lock ended before the card would leave
        }
        if (code != 3) {
            continue;
        }
        ++lockStopped;
        EXPECT_NE(said.find("the lock stopped"), std::string::npos) << said;
        EXPECT_NE(said.find("the sectors of the trailers written are read-only for good"),
                  std::string::npos)
            << said;
        EXPECT_EQ(Run(L"ndef lock COM1 --key-b B0B1B2B3B4B5 --irreversible"), 0) << output;
        EXPECT_EQ(Run(L"ndef write COM1 --text " + newText), 1) << "read-only now";
        EXPECT_EQ(Run(L"ndef COM1"), 0);
        EXPECT_EQ(output, oldRecord);
    }
    EXPECT_GT(lockStopped, 0) << "the card left during the lock's writes at least once";
}

// The fault a review found: under trailer condition 011 the card hides key B,
// a raw dump holds zeros in its place, and a dictionary holding zeros (or
// another tool's placeholder) once made restore write them over the card's
// secret key B. Now the dump says so, the dictionary confirms nothing, and
// only --trailer-key for that sector does.
TEST_F(CardToolTest, ADictionaryHitNeverWritesAPlaceholderOverAHiddenKeyB) {
    SetTrailer(L"card1k", 3, kTransportKey, 3, kSecret);
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    ASSERT_EQ(Run(L"dump COM1 " + File(L"a.mfd")), 0) << output;
    EXPECT_NE(output.find("the card hid key B of sector(s) 3: the file holds 000000000000"),
              std::string::npos)
        << output;
    ASSERT_EQ(Run(L"dump COM1 " + File(L"a.mct") + L" --json"), 0) << output;
    EXPECT_NE(output.find("\"hiddenKeyA\": [], \"hiddenKeyB\": [3], \"hiddenKeyPlaceholder\": "
                          "\"------------ (unknown)\""),
              std::string::npos)
        << output;
    const std::vector<BYTE> card = folder.CardDump(L"card1k");
    std::vector<BYTE> dump = Read(L"a.mfd");
    dump[5 * 16] = 0x55;
    ASSERT_TRUE(WriteWholeFile(File(L"a.mfd"), dump));
    const std::string dictionary = "000000000000\nFFFFFFFFFFFF\n";
    ASSERT_TRUE(
        WriteWholeFile(File(L"dict.txt"), std::vector<BYTE>(dictionary.begin(), dictionary.end())));

    EXPECT_EQ(Run(L"restore COM1 " + File(L"a.mfd") + L" --trailers --keys " + File(L"dict.txt")),
              1)
        << output;
    EXPECT_NE(output.find("trailer 15 (sector 3): its key B is not known to be the card's"),
              std::string::npos)
        << output;
    EXPECT_EQ(folder.CardDump(L"card1k"), card) << "nothing written, key B kept";

    // Without --trailers the data goes back; given for sector 3, zeros would
    // be a key asked for, but a key given for another sector confirms nothing.
    EXPECT_EQ(Run(L"restore COM1 " + File(L"a.mfd") + L" --keys " + File(L"dict.txt") + L" --json"),
              0)
        << output;
    EXPECT_NE(output.find("\"completed\": true, \"blocksWritten\": 1, \"written\": [5]"),
              std::string::npos)
        << output;
    EXPECT_EQ(folder.CardDump(L"card1k")[5 * 16], 0x55);
    EXPECT_EQ(Run(L"restore COM1 " + File(L"a.mfd") + L" --trailers --keys " + File(L"dict.txt") +
                  L" --trailer-key 4:B:000000000000"),
              1)
        << output;
    const std::vector<BYTE> after = folder.CardDump(L"card1k");
    EXPECT_EQ(std::vector<BYTE>(after.begin() + 15 * 16 + 10, after.begin() + 16 * 16),
              std::vector<BYTE>(kSecret, kSecret + 6));
}

// The numbers of a "written: block(s) 1, 2 and 4" line or a JSON list, up to
// the end of its line or list.
std::vector<int> NumbersAfter(const std::string& text, const std::string& label) {
    const size_t at = text.find(label);
    std::vector<int> numbers;
    if (at == std::string::npos) {
        ADD_FAILURE() << "no \"" << label << "\" in " << text;
        return numbers;
    }
    const size_t end = text.find_first_of("\n]", at);
    for (size_t i = at + label.size(); i < end; ++i) {
        if (std::isdigit(static_cast<unsigned char>(text[i]))) {
            numbers.push_back(std::atoi(text.c_str() + i));
            while (i < end && std::isdigit(static_cast<unsigned char>(text[i]))) {
                ++i;
            }
        }
    }
    return numbers;
}

// The card leaves while restore writes, before a call or after it took
// effect: restore exits 3 and names the blocks it wrote, the block whose write
// may or may not have reached the card, and the blocks it did not write, in
// its text and in its JSON alike; the card agrees.
TEST_F(CardToolTest, ARestoreThatStopsMidwaySaysWhatItWrote) {
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    std::vector<BYTE> dump = before;
    std::vector<int> differing;
    for (int block = 1; block < 64; ++block) {
        if (block % 4 != 3) {
            dump[size_t(block) * 16] = 0xEE;
            differing.push_back(block);
        }
    }
    ASSERT_TRUE(WriteWholeFile(File(L"b.mfd"), dump));
    // The connection and the plan (a login, the trailer and three blocks read
    // in each sector) come first; the card leaves during the writes.
    for (const wchar_t* fault : {L"READERSIM_LEAVE_AFTER", L"READERSIM_LEAVE_DURING"}) {
        for (const wchar_t* calls : {L"120", L"123"}) {
            sim.TakeCard(L"COM1", nullptr);
            ASSERT_TRUE(folder.WriteCardDump(L"card1k", before));
            ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
            SetEnvironmentVariableW(fault, calls);
            EXPECT_EQ(Run(L"restore COM1 " + File(L"b.mfd") + L" --json"), 3) << output;
            SetEnvironmentVariableW(fault, nullptr);
            EXPECT_NE(output.find("No card in reachable range"), std::string::npos) << output;
            const std::vector<int> written = NumbersAfter(output, "  written: block(s)");
            const std::vector<int> unknown =
                NumbersAfter(output, "  may or may not be written: block(s)");
            const std::vector<int> notWritten = NumbersAfter(output, "  not written: block(s)");
            EXPECT_EQ(NumbersAfter(output, "\"written\": ["), written) << output;
            EXPECT_EQ(NumbersAfter(output, "\"unknown\": ["), unknown) << output;
            EXPECT_EQ(NumbersAfter(output, "\"notWritten\": ["), notWritten) << output;
            EXPECT_LE(unknown.size(), 1u);
            EXPECT_GT(written.size(), 4u) << output;
            std::vector<int> all = written;
            all.insert(all.end(), unknown.begin(), unknown.end());
            all.insert(all.end(), notWritten.begin(), notWritten.end());
            EXPECT_EQ(all, differing) << "every block, in order, once";

            const std::vector<BYTE> after = folder.CardDump(L"card1k");
            for (int block : written) {
                EXPECT_EQ(after[size_t(block) * 16], 0xEE) << "block " << block;
            }
            for (int block : notWritten) {
                EXPECT_EQ(after[size_t(block) * 16], before[size_t(block) * 16])
                    << "block " << block;
            }
        }
    }
}

TEST_F(CardToolTest, PersonalizeAsCardMemoDoes) {
    SetTrailer(L"card1k", 7, kTransportKey, 2);
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    EXPECT_EQ(Run(L"personalize COM1 --key \"\" --new-key s3cret"), 1) << output;
    EXPECT_NE(output.find("Token access denied"), std::string::npos) << output;
    EXPECT_EQ(folder.CardDump(L"card1k"), before) << "a trailer key A cannot rewrite: nothing";

    SetTrailer(L"card1k", 7, kTransportKey, 1);
    EXPECT_EQ(Run(L"personalize COM1 --key wrong --new-key s3cret"), 1) << output;
    EXPECT_NE(output.find("Login failed"), std::string::npos) << output;
    EXPECT_EQ(Run(L"personalize COM1 --key \"\" --new-key-hex 112233445566"), 0) << output;
    EXPECT_EQ(Run(L"info COM1 --key-hex 112233445566"), 0) << output;
    EXPECT_NE(output.find("sector 15  read data: key A 112233445566"), std::string::npos) << output;

    // The card leaves while the trailers are written (after the checks: the
    // connection, then a login and a trailer read per sector): exit 3, the
    // sectors with the new key named, and the same command again finishes.
    SetEnvironmentVariableW(L"READERSIM_LEAVE_DURING", L"45");
    EXPECT_EQ(Run(L"personalize COM1 --key-hex 112233445566 --new-key-hex 0A0B0C0D0E0F"), 3)
        << output;
    SetEnvironmentVariableW(L"READERSIM_LEAVE_DURING", nullptr);
    EXPECT_NE(output.find("sector(s) with the new key: 0, 1 and 2"), std::string::npos) << output;
    EXPECT_NE(output.find("run the same command again to finish: cardtool personalize COM1 "
                          "--key-hex 112233445566 --new-key-hex 0A0B0C0D0E0F"),
              std::string::npos)
        << output;
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    EXPECT_EQ(Run(L"personalize COM1 --key-hex 112233445566 --new-key-hex 0A0B0C0D0E0F"), 0)
        << output;
    EXPECT_EQ(Run(L"keys COM1 --key-hex 0A0B0C0D0E0F"), 0) << output;
    EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 16);
    EXPECT_EQ(output.find("key A unknown"), std::string::npos) << output;
}

TEST_F(CardToolTest, WatchPrintsEachCardThatComesAndGoes) {
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    CChildProgram watch(L"cardtool.exe watch COM1 --count 2");
    ASSERT_TRUE(watch.Started());
    ASSERT_TRUE(
        WaitUntil([&] { return watch.OutputSoFar().find("arrived") != std::string::npos; }, 15000))
        << watch.OutputSoFar();
    sim.TakeCard(L"COM1", nullptr);
    EXPECT_EQ(watch.Wait(15000), 0) << watch.Output();
    std::string lines = watch.Output();
    lines.erase(std::remove(lines.begin(), lines.end(), '\r'), lines.end());
    EXPECT_NE(lines.find("  arrived  Mifare 1K  11223344\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("  removed  Mifare 1K  11223344\n"), std::string::npos) << lines;
    EXPECT_EQ(lines[2], ':') << "the time first";
    EXPECT_EQ(lines[8], '.') << "with milliseconds";
}

TEST_F(CardToolTest, BadArgumentsAndBadInput) {
    const std::string badKeys = "FFFFFFFFFFFF\nnot a key\n";
    ASSERT_TRUE(
        WriteWholeFile(File(L"keys.txt"), std::vector<BYTE>(badKeys.begin(), badKeys.end())));
    ASSERT_TRUE(WriteWholeFile(File(L"short.mfd"), std::vector<BYTE>(1000)));
    ASSERT_TRUE(WriteWholeFile(File(L"big.mfd"), folder.CardDump(L"card4k")));
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    struct Case {
        std::wstring arguments;
        long code;
    };
    const Case cases[] = {
        {L"", 2},
        {L"format COM1", 2},
        {L"dump COM1", 2},
        {L"dump COM1 a b", 2},
        {L"watch COM1 --count 0", 2},
        {L"watch COM1 --count 2x", 2},
        {L"info COM1 --colour", 2},
        {L"personalize COM1 --key x", 2},
        {L"info COM1 --key-hex FFFF", 1},
        {L"info COM1 --key toolongkey", 1},
        {L"info COM1 --keys " + File(L"keys.txt"), 0},
        {L"restore COM1 " + File(L"short.mfd"), 1},
        {L"restore COM1 " + File(L"big.mfd") + L" --force", 1},
        {L"restore COM1 " + File(L"big.mfd") + L" --trailer-key 1:A:112233445566", 1},
        {L"restore COM1 " + File(L"big.mfd") + L" --trailers --trailer-key 40:A:112233445566", 1},
        {L"restore COM1 " + File(L"big.mfd") + L" --trailers --trailer-key 1:C:112233445566", 1},
        {L"restore COM1 " + File(L"big.mfd") + L" --trailers --trailer-key 1:A:1122334455", 1},
        {L"restore COM1 " + File(L"big.mfd") + L" --trailers --trailer-key", 2},
        {L"info LPT1", 1},
        {L"info COM2", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.arguments), c.code)
            << "cardtool " << std::string(c.arguments.begin(), c.arguments.end()) << ": " << output;
    }
    Run(L"info COM1 --keys " + File(L"keys.txt"));
    EXPECT_NE(output.find("keys.txt, line 2: not a key of 12 hexadecimal digits, skipped"),
              std::string::npos)
        << output;
    // restore reads its key file once: its skipped line is named once.
    Run(L"restore COM1 " + File(L"big.mfd") + L" --force --keys " + File(L"keys.txt"));
    const size_t named = output.find("keys.txt, line 2: not a key");
    ASSERT_NE(named, std::string::npos) << output;
    EXPECT_EQ(output.find("keys.txt, line 2: not a key", named + 1), std::string::npos) << output;
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    Run(L"restore COM1 " + File(L"big.mfd") + L" --force");
    EXPECT_NE(output.find("nothing was written: the dump holds 4096 bytes, the card on COM1 1024"),
              std::string::npos)
        << output;
    EXPECT_EQ(folder.CardDump(L"card1k"), before);
}

// convert: a dump that does not know the card's identity is refused in the
// formats that would write it as zeros, and written in the others; a raw
// dump of printable bytes is read as raw, with a note, and converts back.
TEST_F(CardToolTest, ConvertKeepsIdentitiesAndPrintableRawDumps) {
    std::string mct = "+Sector: 0\n*No keys found or dead sector\n+Sector: 1\n";
    for (int block = 0; block < 3; ++block) {
        mct += "000102030405060708090A0B0C0D0E0F\n";
    }
    mct += "FFFFFFFFFFFFFF078069FFFFFFFFFFFF\n";
    ASSERT_TRUE(WriteWholeFile(File(L"sector0.mct"), std::vector<BYTE>(mct.begin(), mct.end())));
    EXPECT_EQ(Run(L"convert " + File(L"sector0.mct") + L" " + File(L"sector0.nfc")), 1);
    EXPECT_NE(output.find("the Flipper format's UID, ATQA and SAK lines need the card's UID"),
              std::string::npos)
        << output;
    EXPECT_FALSE(Exists(L"sector0.nfc"));
    EXPECT_EQ(Run(L"convert " + File(L"sector0.mct") + L" " + File(L"sector0.json")), 1);
    EXPECT_NE(output.find("the JSON format's \"Card\" object"), std::string::npos) << output;
    EXPECT_FALSE(Exists(L"sector0.json"));
    EXPECT_EQ(Run(L"convert " + File(L"sector0.mct") + L" " + File(L"sector0.eml")), 0) << output;

    const std::string printable = "{" + std::string(319, 'A');
    ASSERT_TRUE(WriteWholeFile(File(L"printable.bin"),
                               std::vector<BYTE>(printable.begin(), printable.end())));
    EXPECT_EQ(Run(L"convert " + File(L"printable.bin") + L" " + File(L"printable.mfd")), 0)
        << output;
    EXPECT_NE(output.find("printable.bin: it looks like JSON but is none"), std::string::npos)
        << output;
    EXPECT_NE(output.find("read as a raw dump of 320 bytes"), std::string::npos) << output;
    EXPECT_EQ(Run(L"diff " + File(L"printable.bin") + L" " + File(L"printable.mfd")), 0) << output;
}

// ndef: the records of a formatted card, saved to a .ndef file and read
// back from it; a card not formatted for NDEF is an error.
TEST_F(CardToolTest, NdefShowsSavesAndDecodesTheMessage) {
    const std::vector<BYTE> message(kUriMessage, kUriMessage + sizeof kUriMessage);
    ASSERT_TRUE(folder.WriteCardDump(
        L"card1k", Formatted(1024, Range(1, 15), "787788", 0x01, NdefMessageTlv(message)).bytes));
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    EXPECT_EQ(Run(L"ndef COM1 --save " + File(L"uri.ndef")), 0) << output;
    EXPECT_EQ(output, "1. URI https://www.example.com/\n");
    EXPECT_EQ(Read(L"uri.ndef"), message);
    EXPECT_EQ(Run(L"ndef decode " + File(L"uri.ndef") + L" --json"), 0) << output;
    EXPECT_NE(output.find(
                  "\"tnf\": 1, \"type\": \"U\", \"id\": \"\", \"payload\": "
                  "\"026578616D706C652E636F6D2F\", \"summary\": \"URI https://www.example.com/\""),
              std::string::npos)
        << output;
    sim.TakeCard(L"COM1", nullptr);
    ASSERT_TRUE(sim.PutCard(L"COM1", L"other1k"));
    EXPECT_EQ(Run(L"ndef COM1"), 1);
    EXPECT_NE(output.find("not formatted for NDEF"), std::string::npos) << output;
    EXPECT_EQ(Run(L"ndef decode"), 2);
}

// ndef write: the records in the order given, read back as a phone would;
// one too long is refused with the card's capacity; ndef erase empties it.
TEST_F(CardToolTest, NdefWriteAndErase) {
    ASSERT_TRUE(folder.WriteCardDump(
        L"card1k", Formatted(1024, Range(1, 15), "787788", 0x01, NdefMessageTlv({})).bytes));
    ASSERT_TRUE(WriteWholeFile(File(L"card.vcf"), std::vector<BYTE>(5, 'v')));
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    EXPECT_EQ(Run(L"ndef write COM1 --uri https://example.org/a --text \"Grüße\" --lang de "
                  L"--mime text/vcard " +
                  File(L"card.vcf")),
              0)
        << output;
    EXPECT_EQ(output, "wrote an NDEF message of 50 bytes (716 at most)\n");
    EXPECT_EQ(Run(L"ndef COM1"), 0) << output;
    EXPECT_EQ(output, "1. URI https://example.org/a\n2. Text (de): Grüße\n"
                      "3. MIME text/vcard, 5 bytes\n");
    EXPECT_EQ(Run(L"ndef write COM1 --text " + std::wstring(800, L'x')), 1);
    EXPECT_NE(output.find("nothing was written: the message is 810 bytes, and the card on COM1 "
                          "holds at most 716"),
              std::string::npos)
        << output;
    EXPECT_EQ(Run(L"ndef erase COM1"), 0) << output;
    EXPECT_EQ(Run(L"ndef COM1"), 0);
    EXPECT_EQ(output, "the NDEF message is empty\n");
    // A .ndef file is checked as the kit checks every message: one that is
    // none is refused before the card is touched, saying why.
    const std::vector<BYTE> uri(kUriMessage, kUriMessage + sizeof kUriMessage);
    ASSERT_TRUE(WriteWholeFile(File(L"uri.ndef"), uri));
    ASSERT_TRUE(WriteWholeFile(File(L"broken.ndef"), {0xD1, 0x01, 0x20, 0x55, 0x04}));
    EXPECT_EQ(Run(L"ndef write COM1 --message " + File(L"broken.ndef")), 1);
    EXPECT_NE(output.find("broken.ndef: the record at byte 0 of the NDEF message is longer than "
                          "the bytes there"),
              std::string::npos)
        << output;
    EXPECT_EQ(Run(L"ndef COM1"), 0);
    EXPECT_EQ(output, "the NDEF message is empty\n");
    EXPECT_EQ(Run(L"ndef write COM1 --message " + File(L"uri.ndef")), 0) << output;
    EXPECT_EQ(Run(L"ndef COM1"), 0);
    EXPECT_EQ(output, "1. URI https://www.example.com/\n");
    ASSERT_TRUE(WriteWholeFile(File(L"empty.ndef"), {}));
    EXPECT_EQ(Run(L"ndef write COM1 --message " + File(L"empty.ndef")), 0) << output;
    EXPECT_EQ(Run(L"ndef COM1"), 0);
    EXPECT_EQ(output, "the NDEF message is empty\n");
    EXPECT_EQ(Run(L"ndef write COM1 --lang de"), 1) << "--lang without --text";
    EXPECT_EQ(Run(L"ndef write COM1"), 2);
    EXPECT_EQ(Run(L"ndef COM1 --uri x"), 2);
}

// ndef format: a transport card with the user's key B takes a message; one
// whose sector 5 no key given opens is refused with that sector named, and
// nothing written; no --key-b is an error.
TEST_F(CardToolTest, NdefFormat) {
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    EXPECT_EQ(Run(L"ndef format COM1"), 1);
    EXPECT_NE(output.find("--key-b with 12 hexadecimal digits"), std::string::npos) << output;
    EXPECT_EQ(Run(L"ndef format COM1 --key-b B0B1B2B3B4B5"), 0) << output;
    EXPECT_NE(output.find("formatted for NDEF"), std::string::npos) << output;
    EXPECT_EQ(Run(L"ndef write COM1 --uri https://example.org/"), 0) << output;
    EXPECT_EQ(Run(L"ndef COM1"), 0);
    EXPECT_EQ(output, "1. URI https://example.org/\n");
    // Formatting it again would erase the message: refused, naming erase.
    const std::vector<BYTE> holding = folder.CardDump(L"card1k");
    EXPECT_EQ(Run(L"ndef format COM1 --key-b B0B1B2B3B4B5"), 1);
    EXPECT_NE(output.find("nothing was written: the card on COM1 holds an NDEF message, which a "
                          "format would erase; run \"cardtool ndef erase COM1\" first"),
              std::string::npos)
        << output;
    EXPECT_EQ(folder.CardDump(L"card1k"), holding);
    EXPECT_EQ(Run(L"ndef erase COM1"), 0) << output;
    EXPECT_EQ(Run(L"ndef format COM1 --key-b B0B1B2B3B4B5"), 0) << output;
    EXPECT_NE(output.find("formatted for NDEF: 0 block(s) written"), std::string::npos) << output;
    EXPECT_EQ(Run(L"ndef write COM1 --uri https://example.org/"), 0) << output;

    sim.TakeCard(L"COM1", nullptr);
    SetTrailer(L"other1k", 5, kSecret, 1);
    const std::vector<BYTE> before = folder.CardDump(L"other1k");
    ASSERT_TRUE(sim.PutCard(L"COM1", L"other1k"));
    EXPECT_EQ(Run(L"ndef format COM1 --key-b B0B1B2B3B4B5"), 1);
    EXPECT_NE(output.find("nothing was written: the card on COM1 does not allow the format:\n"
                          "  sector 5: no key given opens it"),
              std::string::npos)
        << output;
    EXPECT_EQ(folder.CardDump(L"other1k"), before);

    // lock: only with --irreversible; then the message stays as it is.
    sim.TakeCard(L"COM1", nullptr);
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    EXPECT_EQ(Run(L"ndef lock COM1 --key-b B0B1B2B3B4B5"), 1);
    EXPECT_NE(output.find("add --irreversible to confirm"), std::string::npos) << output;
    EXPECT_EQ(Run(L"ndef lock COM1 --key-b B0B1B2B3B4B5 --irreversible"), 0) << output;
    EXPECT_EQ(Run(L"ndef write COM1 --uri https://example.com/other"), 1);
    EXPECT_EQ(Run(L"ndef COM1"), 0);
    EXPECT_EQ(output, "1. URI https://example.org/\n");
}

} // namespace
