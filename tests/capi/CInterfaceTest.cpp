// readerkit.dll through its C interface, against the simulated drivers: the
// one status space and its texts, the port list's buffer, a card session on
// both reader kinds, and the watch callback's rules.
#include "support/ChildProcess.h"
#include "support/NdefCards.h"
#include "support/SerialPortMap.h"
#include "support/SimFixture.h"
#include "support/ThreadLocale.h"
#include "support/Wait.h"

#include "readerkit/ndef/NdefTlv.h"
#include "readerkit/readerkit_c.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// Drives the kit's C functions against simulated serial and USB drivers, checking statuses,
// outputs and, through the driver journal, which calls got as far as the driver. The fixture owns
// one reader handle, and a card test goes through open, connect and login before it touches
// blocks. The watch tests run callbacks on another thread and use atomics and bounded waits to
// bring the threads into a known order. A test that closes its reader itself must null the handle,
// because TearDown closes whatever is left there.
std::wstring TextOf(int32_t status) {
    wchar_t text[256];
    const uint32_t length = rk_error_text(status, text, 256);
    EXPECT_EQ(length, std::wcslen(text)) << status;
    return text;
}

std::wstring ReaderTextOf(rk_reader* reader, int32_t status) {
    wchar_t text[256];
    const uint32_t length = rk_reader_error_text(reader, status, text, 256);
    EXPECT_EQ(length, std::wcslen(text)) << status;
    return text;
}

class CInterfaceTest : public testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so tests can count on both
        // drivers and both cards. The cards lie on no reader until a test puts them there.
        ASSERT_TRUE(serialSim.IsComplete() && usbSim.IsComplete());
        ASSERT_TRUE(serialSim.CreateCard(L"card1k", 1, kUid1K));
        ASSERT_TRUE(serialSim.CreateCard(L"card4k", 2, kUid4K));
    }
    // rk_close takes null and returns RK_OK, so this also holds for a test that opened nothing or
    // has closed its reader and cleared the handle.
    void TearDown() override { EXPECT_EQ(rk_close(reader), RK_OK); }
    // The first letter decides: "COM1" goes to the serial simulator, "USB1" to the USB one.
    CSimControl& SimFor(const wchar_t* port) { return port[0] == L'C' ? serialSim : usbSim; }
    // Opens the port with the card on it, and selects the card.
    void OpenWithCard(const wchar_t* port, const wchar_t* card, rk_card_info& info) {
        // The card goes on before the connect, which needs one to select. A failed ASSERT returns
        // from this helper alone; the calling test goes on to its next line.
        ASSERT_TRUE(SimFor(port).PutCard(port, card));
        ASSERT_EQ(rk_open(port, &reader), RK_OK);
        ASSERT_EQ(rk_connect_card(reader, &info), RK_OK);
    }

    // Members are built in this order and destroyed in reverse: the state folder is there before
    // the drivers load and outlives them, and the two references below are bound to drivers that
    // already exist.
    SimStateFolder folder;
    LoadedDriver serialDriver{L"ACR120.dll"};
    LoadedDriver usbDriver{L"ACR120U.dll"};
    CSimControl& serialSim = serialDriver.Control();
    CSimControl& usbSim = usbDriver.Control();
    rk_reader* reader = nullptr;
};

// One version everywhere: the DLL's, the header's, the DLL's version
// resource and cardtool's --version all come from the build's project().
TEST(CInterfaceVersion, TheDllTheHeaderAndCardtoolGiveOneVersion) {
    const uint32_t version = rk_version();
    EXPECT_EQ(version, uint32_t(READERKIT_VERSION));
    const std::string text = std::to_string(version >> 16) + "." +
                             std::to_string((version >> 8) & 0xFF) + "." +
                             std::to_string(version & 0xFF);
    EXPECT_EQ(text, READERKIT_VERSION_TEXT);

    std::string output;
    EXPECT_EQ(RunProgram(L"cardtool.exe --version", output), 0);
    EXPECT_EQ(output.substr(0, output.find(' ', 9)), "cardtool " + text) << output;

    const std::wstring dll = ExecutableDirectory() + L"readerkit.dll";
    DWORD ignored = 0;
    std::vector<BYTE> info(GetFileVersionInfoSizeW(dll.c_str(), &ignored));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_FALSE(info.empty());
    ASSERT_TRUE(GetFileVersionInfoW(dll.c_str(), 0, DWORD(info.size()), info.data()));
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, (version >> 16) << 16 | ((version >> 8) & 0xFF));
    EXPECT_EQ(fixed->dwFileVersionLS, (version & 0xFF) << 16);
}

TEST(CInterfaceStatus, EachKindOfFailureHasItsNumberAndText) {
    ScopedThreadLocale english(kEnglish);
    struct Case {
        int32_t status;
        const wchar_t* english;
        const wchar_t* russian;
    };
    const Case cases[] = {
        {RK_OK, L"Success", L"Успешно"},
        {-4030, L"Decrement failure (empty)", L"Ошибка при уменьшении значения V-блока"},
        {-3000, L"No card in reachable range or card is not selected", nullptr},
        {RK_KIT_ERROR + 11, L"Token access denied", nullptr},
        {RK_KIT_ERROR + 12, L"Unsupported token type", nullptr},
        {RK_MIFARE_ERROR + 0, L"Direct writes to T-blocks disallowed for safety reasons", nullptr},
        {RK_E_IN_CALLBACK, L"Not allowed in the reader's own watch callback", nullptr},
        {RK_E_READER_CLOSING, L"The reader is being closed by another thread",
         L"Считыватель закрывается другим потоком"},
        {RK_E_BUFFER_TOO_SMALL, L"The buffer is too small", L"Буфер слишком мал"},
        {RK_E_UNEXPECTED, L"An unexpected failure that the kit does not describe",
         L"Непредвиденная ошибка, которую библиотека не описывает"},
        {7, L"Unknown status 7", L"Неизвестный код состояния 7"},
        // In the kit's and the Mifare layer's ranges, but in no table: named as given.
        {12345, L"Unknown status 12345", L"Неизвестный код состояния 12345"},
        {RK_MIFARE_ERROR + 5, L"Unknown status 20005", nullptr},
        {RK_E_NO_SUCH_PORT, L"No such port: COM1–COM8, USB1–USB8, or PCSC: and a reader's name",
         L"Нет такого порта: COM1–COM8, USB1–USB8 или PCSC: и имя считывателя"},
        {RK_KIT_ERROR + 21,
         L"The trailer would make the sector unchangeable for good; confirm it to write it",
         nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TextOf(c.status), c.english) << c.status;
        if (c.russian != nullptr) {
            ScopedThreadLocale russian(kRussian);
            EXPECT_EQ(TextOf(c.status), c.russian) << c.status;
        }
    }
    // System errors take the system's text.
    EXPECT_NE(TextOf(RK_E_OUT_OF_MEMORY).find(L"memory"), std::wstring::npos);
}

TEST(CInterfaceStatus, ErrorTextIsCutToTheBufferAndReportsItsFullLength) {
    ScopedThreadLocale english(kEnglish);
    // A null buffer of size 0 asks for the length alone. The NUL is not counted: the result is 25
    // for this text.
    const uint32_t full = rk_error_text(-4030, nullptr, 0);
    EXPECT_EQ(full, std::wcslen(L"Decrement failure (empty)"));
    // One element more than the size passed below, so that a write past the end would change the
    // '#' in text[5].
    wchar_t text[6];
    std::fill(std::begin(text), std::end(text), L'#');
    EXPECT_EQ(rk_error_text(-4030, text, 5), full);
    // Room for 5 holds four characters and the NUL. The return value stays 25, which tells the
    // caller that the text was cut.
    EXPECT_EQ(std::wstring(text), L"Decr");
    EXPECT_EQ(text[5], L'#') << "nothing past the buffer";
    EXPECT_EQ(rk_error_text(-4030, text, 1), full);
    EXPECT_EQ(text[0], L'\0');
}

// The serial port map is this test's own (the test holds "ports"), and no
// USB reader is registered.
TEST(CInterfacePorts, TheListAsksForItsRoomAndWritesNothingShort) {
    SerialPortMap map;
    uint32_t needed = 0;
    ASSERT_EQ(rk_ports(nullptr, 0, &needed), RK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, 1u) << "an empty list is a single NUL";
    wchar_t buffer[16];
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    // Room for one character is enough for the empty list, and the '#' after it must survive.
    ASSERT_EQ(rk_ports(buffer, 1, &needed), RK_OK);
    EXPECT_EQ(buffer[0], L'\0');
    EXPECT_EQ(buffer[1], L'#');

    map.Write({{L"\\Device\\Serial0", L"COM3"}, {L"\\Device\\Serial1", L"COM1"}});
    // The length is given because the string holds NULs, at which a plain construction would stop:
    // 4 + 1 for COM3, 4 + 1 for COM1, and 1 to end the list make 11. COM3 comes first, so the list
    // is not sorted by port name.
    const std::wstring expected(L"COM3\0COM1\0\0", 11);
    ASSERT_EQ(rk_ports(nullptr, 0, &needed), RK_E_BUFFER_TOO_SMALL);
    ASSERT_EQ(needed, 11u);
    std::fill(std::begin(buffer), std::end(buffer), L'#');
    // One character short. Unlike rk_error_text, the list is not cut to fit: the buffer stays as
    // it was.
    EXPECT_EQ(rk_ports(buffer, 10, &needed), RK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(buffer[0], L'#') << "nothing written";
    // The needed size is optional; with null the status alone tells that the room is too small.
    EXPECT_EQ(rk_ports(buffer, 10, nullptr), RK_E_BUFFER_TOO_SMALL);
    ASSERT_EQ(rk_ports(buffer, 11, &needed), RK_OK);
    EXPECT_EQ(std::wstring(buffer, 11), expected);
    EXPECT_EQ(buffer[11], L'#');
}

TEST_F(CInterfaceTest, ACardSessionOnBothReaderKinds) {
    for (const wchar_t* port : {L"COM1", L"USB1"}) {
        rk_card_info info;
        // Filled with a pattern so that a field the connect left unset would show, above all
        // uid[4] and reserved, which must come back as 0.
        std::memset(&info, 0xEE, sizeof info);
        OpenWithCard(port, L"card4k", info);
        EXPECT_EQ(info.type, uint32_t(RK_CARD_MIFARE_4K));
        EXPECT_EQ(info.uid_length, 4);
        EXPECT_EQ(std::memcmp(info.uid, kUid4K, 4), 0);
        EXPECT_EQ(info.uid[4], 0);
        EXPECT_EQ(info.sector_count, 40);
        // A 4K card has 32 sectors of 3 data blocks and 8 of 15, which is 96 + 120 = 216; block 0
        // holds the maker's data and is not counted.
        EXPECT_EQ(info.data_block_count, 215);
        EXPECT_EQ(info.reserved, 0);

        uint8_t key[6];
        ASSERT_EQ(rk_access_key(L"", key), RK_OK);
        EXPECT_EQ(std::vector<uint8_t>(key, key + 6), std::vector<uint8_t>(6, 0xFF));
        ASSERT_EQ(rk_login(reader, 1, 'A', key), RK_OK);
        const uint8_t written[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
        // Sector 1 is blocks 4 to 7, so the login above covers block 5.
        ASSERT_EQ(rk_write_block(reader, 5, written), RK_OK);
        uint8_t read[16] = {};
        ASSERT_EQ(rk_read_block(reader, 5, read), RK_OK);
        EXPECT_EQ(std::memcmp(read, written, 16), 0);

        // Long data over the card's own list, from sector 1 on.
        const std::string note = "a note across blocks and sectors, longer than one block";
        // The note has 55 bytes and starts at byte 40 of the data area, so it ends at byte 94.
        // With 48 data bytes in a small sector, it begins inside the last data block of sector 1
        // and runs on into sector 2.
        ASSERT_EQ(rk_write_data(reader, nullptr, 0, 40,
                                reinterpret_cast<const uint8_t*>(note.data()),
                                uint32_t(note.size())),
                  RK_OK);
        std::string back(note.size(), '\0');
        ASSERT_EQ(rk_read_data(reader, nullptr, 0, 40, reinterpret_cast<uint8_t*>(&back[0]),
                               uint32_t(back.size())),
                  RK_OK);
        EXPECT_EQ(back, note);

        // Value blocks. Key B of the transport trailer is readable and serves
        // for nothing: the card refuses what it logs in for.
        ASSERT_EQ(rk_login(reader, 2, 'B', key), RK_OK);
        EXPECT_EQ(rk_write_value(reader, 8, 100), -4012);
        ASSERT_EQ(rk_login(reader, 2, 'A', key), RK_OK);
        // The block must hold a value before it can be counted up or down. From here on: 100 + 25
        // = 125, then 125 - 5 = 120.
        ASSERT_EQ(rk_write_value(reader, 8, 100), RK_OK);
        int32_t value = 0;
        ASSERT_EQ(rk_increment(reader, 8, 25, &value), RK_OK);
        EXPECT_EQ(value, 125);
        // The new value is optional, so with null passed here it is read back by the next call.
        ASSERT_EQ(rk_decrement(reader, 8, 5, nullptr), RK_OK);
        ASSERT_EQ(rk_read_value(reader, 8, &value), RK_OK);
        EXPECT_EQ(value, 120);
        // 120 - 121 would fall below zero. The driver's own code comes through, and the output
        // keeps the 120 read before.
        EXPECT_EQ(rk_decrement(reader, 8, 121, &value), -4030);
        EXPECT_EQ(value, 120) << "untouched by a refusal";
        // A negative amount is refused with a code from the kit's range, not the driver's: an
        // increment cannot be used to count down.
        EXPECT_EQ(rk_increment(reader, 8, -1, nullptr), RK_KIT_ERROR + 0);

        // A wrong key is the driver's refusal; the card is selected again on the next login.
        const uint8_t wrong[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_EQ(rk_login(reader, 3, 'A', wrong), -4011);
        // Block 12 is the first of sector 3 (3 * 4). The failed login leaves no earlier sector
        // open in its place.
        EXPECT_EQ(rk_read_block(reader, 12, read), RK_KIT_ERROR + 11) << "no login to sector 3";
        EXPECT_EQ(rk_login(reader, 3, 'A', key), RK_OK);

        EXPECT_EQ(rk_release_card(reader), RK_OK);
        EXPECT_EQ(rk_read_block(reader, 12, read), RK_KIT_ERROR + 3) << "card not connected";
        EXPECT_EQ(rk_close(reader), RK_OK);
        // Cleared at once: if the next pass failed before its open, TearDown would otherwise close
        // this handle a second time.
        reader = nullptr;
        // The next pass puts the same card4k on the other reader, so it is taken off this one
        // first.
        SimFor(port).TakeCard(port, nullptr);
    }
}

// A card's NDEF message: the buffer contract, a write read back, one too
// long, and a card not formatted for NDEF.
TEST_F(CInterfaceTest, NdefMessagesAsBareBytes) {
    const std::vector<uint8_t> uri(kUriMessage, kUriMessage + sizeof kUriMessage);
    ASSERT_TRUE(folder.WriteCardDump(
        L"card1k", Formatted(1024, Range(1, 15), "787788", 0x01, NdefMessageTlv(uri)).bytes));
    rk_card_info info;
    OpenWithCard(L"COM1", L"card1k", info);
    uint32_t needed = 0;
    uint8_t small[4];
    EXPECT_EQ(rk_ndef_read(reader, small, sizeof small, &needed), RK_E_BUFFER_TOO_SMALL);
    EXPECT_EQ(needed, uri.size());
    std::vector<uint8_t> buffer(64);
    ASSERT_EQ(rk_ndef_read(reader, buffer.data(), uint32_t(buffer.size()), &needed), RK_OK);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + needed), uri);
    uint32_t capacity = 0;
    ASSERT_EQ(rk_ndef_capacity(reader, &capacity), RK_OK);
    EXPECT_EQ(capacity, 716u);

    const std::vector<uint8_t> text = {0xD1, 0x01, 0x05, 0x54, 0x02, 'e', 'n', 'H', 'i'};
    ASSERT_EQ(rk_ndef_write(reader, text.data(), uint32_t(text.size())), RK_OK);
    ASSERT_EQ(rk_ndef_read(reader, buffer.data(), uint32_t(buffer.size()), &needed), RK_OK);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + needed), text);
    EXPECT_EQ(rk_ndef_write(reader, nullptr, 1), RK_E_NULL_POINTER);
    EXPECT_EQ(rk_ndef_capacity(reader, nullptr), RK_E_NULL_POINTER);

    ASSERT_EQ(rk_ndef_erase(reader), RK_OK);
    ASSERT_EQ(rk_ndef_read(reader, buffer.data(), uint32_t(buffer.size()), &needed), RK_OK);
    EXPECT_EQ(needed, 0u);

    // Lock: only with the confirmation; then a write is refused.
    const uint8_t keyB[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
    EXPECT_EQ(rk_ndef_lock(reader, keyB, 1), RK_E_INVALID_ARGUMENT);
    ASSERT_EQ(rk_ndef_write(reader, text.data(), uint32_t(text.size())), RK_OK);
    ASSERT_EQ(rk_ndef_lock(reader, keyB, RK_NDEF_LOCK_CONFIRM), RK_OK);
    EXPECT_EQ(rk_ndef_write(reader, uri.data(), uint32_t(uri.size())), RK_KIT_ERROR + 24)
        << "the sectors say they are read-only";
    ASSERT_EQ(rk_ndef_read(reader, buffer.data(), uint32_t(buffer.size()), &needed), RK_OK);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + needed), text);

    // A transport card: not formatted, until rk_ndef_format.
    ASSERT_EQ(rk_close(reader), RK_OK);
    reader = nullptr;
    serialSim.TakeCard(L"COM1", nullptr);
    OpenWithCard(L"COM1", L"card4k", info);
    EXPECT_EQ(rk_ndef_read(reader, buffer.data(), uint32_t(buffer.size()), &needed),
              RK_KIT_ERROR + 14);
    ASSERT_EQ(rk_ndef_format(reader, keyB), RK_OK);
    ASSERT_EQ(rk_ndef_capacity(reader, &capacity), RK_OK);
    EXPECT_EQ(capacity, 3356u);
    ASSERT_EQ(rk_ndef_write(reader, uri.data(), uint32_t(uri.size())), RK_OK);
    ASSERT_EQ(rk_ndef_read(reader, buffer.data(), uint32_t(buffer.size()), &needed), RK_OK);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + needed), uri);
}

// A long write reports how far it got: all of its range when it succeeds;
// when the card leaves during its 12th block write, 11 blocks written, that
// one in doubt and the rest not written, in the list's order.
TEST_F(CInterfaceTest, ALongWriteReportsHowFarItGot) {
    rk_card_info info;
    OpenWithCard(L"COM1", L"card1k", info);
    uint8_t key[6];
    ASSERT_EQ(rk_access_key(L"", key), RK_OK);
    ASSERT_EQ(rk_login(reader, 0, 'A', key), RK_OK);
    const std::vector<uint8_t> data(47 * 16, 0x5C);
    rk_data_write_report report;
    serialSim.ClearJournal();
    EXPECT_EQ(
        rk_write_data_reported(reader, nullptr, 0, 0, data.data(), uint32_t(data.size()), nullptr),
        RK_E_NULL_POINTER);
    EXPECT_TRUE(serialSim.Journal().empty());

    ASSERT_EQ(
        rk_write_data_reported(reader, nullptr, 0, 0, data.data(), uint32_t(data.size()), &report),
        RK_OK);
    EXPECT_EQ(report.written, 47);
    EXPECT_EQ(report.unknown + report.not_written, 0);
    std::vector<uint8_t> list;
    for (uint8_t block = 1; block < 64; ++block) {
        if (block % 4 != 3) {
            list.push_back(block);
        }
    }
    EXPECT_EQ(std::vector<uint8_t>(report.blocks, report.blocks + 47), list);
    const auto calls = serialSim.Journal();
    int twelfthWrite = -1, writes = 0;
    for (size_t call = 0; call < calls.size() && twelfthWrite < 0; ++call) {
        if (calls[call].entry == "ACR120_Write" && ++writes == 12) {
            twelfthWrite = int(call);
        }
    }
    ASSERT_GE(twelfthWrite, 0);

    const std::vector<uint8_t> other(47 * 16, 0xA7);
    ASSERT_EQ(rk_login(reader, 0, 'A', key), RK_OK);
    serialSim.ClearJournal();
    serialSim.LeaveFieldDuring(twelfthWrite);
    const int32_t status = rk_write_data_reported(reader, nullptr, 0, 0, other.data(),
                                                  uint32_t(other.size()), &report);
    serialSim.LeaveFieldAfter(-1);
    EXPECT_NE(status, RK_OK);
    EXPECT_EQ(report.written, 11);
    EXPECT_EQ(report.unknown, 1);
    EXPECT_EQ(report.not_written, 35);
    EXPECT_EQ(std::vector<uint8_t>(report.blocks, report.blocks + 47), list);
    const std::vector<BYTE> card = folder.CardDump(L"card1k");
    EXPECT_EQ(card[size_t(list[10]) * 16], 0xA7);
    EXPECT_EQ(card[size_t(list[11]) * 16], 0xA7) << "the card left once the write took effect";
    EXPECT_EQ(card[size_t(list[12]) * 16], 0x5C);

    // The blocks in doubt and those not written, written again from the
    // report's own list.
    ASSERT_TRUE(serialSim.PutCard(L"COM1", L"card1k"));
    rk_card_info again;
    ASSERT_EQ(rk_connect_card(reader, &again), RK_OK);
    ASSERT_EQ(rk_login(reader, 0, 'A', key), RK_OK);
    const uint8_t rest = uint8_t(report.unknown + report.not_written);
    ASSERT_EQ(rk_write_data_reported(reader, report.blocks + report.written, rest, 0, other.data(),
                                     uint32_t(rest * 16), &report),
              RK_OK);
    EXPECT_EQ(report.written, 36);
    EXPECT_EQ(std::vector<uint8_t>(report.blocks, report.blocks + 36),
              std::vector<uint8_t>(list.begin() + 11, list.end()));
    const std::vector<BYTE> finished = folder.CardDump(L"card1k");
    for (uint8_t block : list) {
        EXPECT_EQ(finished[size_t(block) * 16], 0xA7) << int(block);
    }
}

TEST_F(CInterfaceTest, ArgumentsAreCheckedAtTheInterface) {
    rk_card_info info;
    OpenWithCard(L"COM1", L"card1k", info);
    uint8_t key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, data[16] = {};
    int32_t value = 0;
    EXPECT_EQ(rk_open(nullptr, &reader), RK_E_NULL_POINTER);
    EXPECT_EQ(rk_open(L"COM1", nullptr), RK_E_NULL_POINTER);
    EXPECT_EQ(rk_login(nullptr, 0, 'A', key), RK_E_NULL_POINTER);
    EXPECT_EQ(rk_login(reader, 0, 'A', nullptr), RK_E_NULL_POINTER);
    EXPECT_EQ(rk_login(reader, 0, 'a', key), RK_E_INVALID_ARGUMENT);
    EXPECT_EQ(rk_login(reader, 0, 'C', key), RK_E_INVALID_ARGUMENT);
    EXPECT_EQ(rk_read_block(reader, 1, nullptr), RK_E_NULL_POINTER);
    EXPECT_EQ(rk_read_value(reader, 1, nullptr), RK_E_NULL_POINTER);
    EXPECT_EQ(rk_read_data(reader, nullptr, 0, 0, nullptr, 1), RK_E_NULL_POINTER);
    EXPECT_EQ(rk_write_trailer(reader, 1, key, key, 0, 0, 0, 8), RK_E_INVALID_ARGUMENT);
    EXPECT_EQ(rk_access_key(L"1234567", key), RK_KIT_ERROR + 10);
    EXPECT_EQ(rk_watch(reader, nullptr, nullptr), RK_E_NULL_POINTER);
    ASSERT_EQ(rk_login(reader, 0, 'A', key), RK_OK);
    EXPECT_EQ(rk_read_block(reader, 1, data), RK_OK) << "the reader still works";
    // A trailer whose access bits contradict themselves would lock sector 0
    // for good: refused before it reaches the driver.
    const uint8_t locking[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                 0x81, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    serialSim.ClearJournal();
    EXPECT_EQ(rk_write_block(reader, 3, locking), RK_KIT_ERROR + 0);
    EXPECT_TRUE(serialSim.Calls("ACR120_Write").empty());
    EXPECT_EQ(rk_login(reader, 0, 'A', key), RK_OK) << "sector 0 still opens";
    // Sectors and blocks beyond the card: refused before the driver is called.
    serialSim.ClearJournal();
    int32_t newValue = 0;
    EXPECT_EQ(rk_login(reader, 88, 'A', key), RK_KIT_ERROR + 0) << "not sector 0";
    EXPECT_EQ(rk_login(reader, 16, 'B', key), RK_KIT_ERROR + 0);
    EXPECT_EQ(rk_read_block(reader, 64, data), RK_KIT_ERROR + 0);
    EXPECT_EQ(rk_write_block(reader, 200, data), RK_KIT_ERROR + 0);
    EXPECT_EQ(rk_write_trailer(reader, 20, key, key, 0, 0, 0, 1), RK_KIT_ERROR + 0);
    EXPECT_EQ(rk_read_value(reader, 68, &value), RK_KIT_ERROR + 0);
    EXPECT_EQ(rk_write_value(reader, 100, 1), RK_KIT_ERROR + 0);
    EXPECT_EQ(rk_increment(reader, 255, 1, &newValue), RK_KIT_ERROR + 0);
    EXPECT_EQ(rk_decrement(reader, 64, 1, &newValue), RK_KIT_ERROR + 0);
    EXPECT_TRUE(serialSim.Journal().empty()) << "no driver call";
    EXPECT_EQ(rk_read_block(reader, 1, data), RK_OK) << "still logged in to sector 0";
    EXPECT_EQ(rk_read_value(reader, 3, &value), RK_KIT_ERROR + 0) << "a trailer";
    EXPECT_EQ(rk_close(nullptr), RK_OK);
}

// Bytes that end where a committed page ends, right before a page nobody may
// touch: a function that reads or writes one byte past them faults, and the
// test program dies, on both architectures.
class CGuardedBuffer {
public:
    explicit CGuardedBuffer(size_t size) : m_size(size) {
        SYSTEM_INFO system;
        GetSystemInfo(&system);
        const size_t page = system.dwPageSize;
        const size_t committed = (size + page - 1) / page * page;
        m_base = static_cast<BYTE*>(
            VirtualAlloc(nullptr, committed + page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        DWORD old = 0;
        m_guarded = m_base != nullptr &&
                    VirtualProtect(m_base + committed, page, PAGE_NOACCESS, &old) != FALSE;
        m_data = m_base + committed - size;
    }
    ~CGuardedBuffer() { VirtualFree(m_base, 0, MEM_RELEASE); }
    CGuardedBuffer(const CGuardedBuffer&) = delete;
    CGuardedBuffer& operator=(const CGuardedBuffer&) = delete;

    uint8_t* Bytes() const { return m_data; }
    wchar_t* Chars() const { return reinterpret_cast<wchar_t*>(m_data); }
    // Whether the byte right after the buffer is one nobody may touch.
    bool Guarded() const {
        MEMORY_BASIC_INFORMATION info;
        return m_guarded && VirtualQuery(m_data + m_size, &info, sizeof info) == sizeof info &&
               info.Protect == PAGE_NOACCESS;
    }

private:
    size_t m_size;
    BYTE* m_base = nullptr;
    BYTE* m_data = nullptr;
    bool m_guarded = false;
};

// Every function that takes a pointer and a length checks the length against
// the session, the card and the largest answer before it touches a byte
// past what the caller holds.
TEST_F(CInterfaceTest, NoFunctionReadsOrWritesPastTheCallersBuffer) {
    const std::vector<uint8_t> uri(kUriMessage, kUriMessage + sizeof kUriMessage);
    ASSERT_TRUE(folder.WriteCardDump(
        L"card1k", Formatted(1024, Range(1, 15), "787788", 0x01, NdefMessageTlv(uri)).bytes));
    ASSERT_TRUE(serialSim.PutCard(L"COM1", L"card1k"));
    ASSERT_EQ(rk_open(L"COM1", &reader), RK_OK);
    const CGuardedBuffer sixteen(16), four(4), chars(5 * sizeof(wchar_t));
    ASSERT_TRUE(sixteen.Guarded() && four.Guarded() && chars.Guarded());
    std::memset(sixteen.Bytes(), 0xD1, 16);
    const uint8_t ndefKeyA[6] = {0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7};
    uint32_t needed = 0;
    const struct {
        const char* what;
        bool session;
        std::function<int32_t()> call;
        int32_t status;
    } cases[] = {
        {"ndef write of 100,000 bytes, no card session", false,
         [&] { return rk_ndef_write(reader, sixteen.Bytes(), 100000); }, RK_KIT_ERROR + 3},
        {"ndef write of 2^31 - 1 bytes, no card session", false,
         [&] { return rk_ndef_write(reader, sixteen.Bytes(), 0x7FFFFFFF); }, RK_KIT_ERROR + 3},
        {"ndef write of 100,000 bytes", true,
         [&] { return rk_ndef_write(reader, sixteen.Bytes(), 100000); }, RK_KIT_ERROR + 16},
        {"ndef write of 2^31 - 1 bytes", true,
         [&] { return rk_ndef_write(reader, sixteen.Bytes(), 0x7FFFFFFF); }, RK_KIT_ERROR + 16},
        {"ndef write of one byte more than any message", true,
         [&] { return rk_ndef_write(reader, sixteen.Bytes(), 65535); }, RK_KIT_ERROR + 16},
        {"ndef write of more than the card holds", true,
         [&] { return rk_ndef_write(reader, sixteen.Bytes(), 717); }, RK_KIT_ERROR + 16},
        {"long data written past the card", true,
         [&] { return rk_write_data(reader, nullptr, 0, 0, sixteen.Bytes(), 100000); },
         RK_KIT_ERROR + 0},
        {"long data read past the card", true,
         [&] { return rk_read_data(reader, nullptr, 0, 0, sixteen.Bytes(), 0x7FFFFFFF); },
         RK_KIT_ERROR + 0},
        {"ndef read into 4 bytes", true,
         [&] { return rk_ndef_read(reader, four.Bytes(), 4, &needed); }, RK_E_BUFFER_TOO_SMALL},
        {"the port list into 5 characters", false,
         [&] {
             const int32_t status = rk_ports(chars.Chars(), 5, &needed);
             return status == RK_OK ? RK_E_BUFFER_TOO_SMALL : status;
         },
         RK_E_BUFFER_TOO_SMALL},
    };
    for (const auto& c : cases) {
        if (c.session) {
            rk_card_info info;
            ASSERT_EQ(rk_connect_card(reader, &info), RK_OK);
            ASSERT_EQ(rk_login(reader, 1, 'A', ndefKeyA), RK_OK);
        }
        EXPECT_EQ(c.call(), c.status) << c.what;
        ASSERT_EQ(rk_release_card(reader), RK_OK);
    }
    EXPECT_EQ(std::vector<uint8_t>(four.Bytes(), four.Bytes() + 4), std::vector<uint8_t>(4, 0))
        << "nothing written into a buffer too small";
    EXPECT_EQ(rk_error_text(-4030, chars.Chars(), 5), std::wcslen(L"Decrement failure (empty)"));
    EXPECT_EQ(std::wstring(chars.Chars()), L"Decr");
}

// One rule for a buffer and its size: a null buffer with a size is a null
// pointer, whatever the function.
TEST_F(CInterfaceTest, ANullBufferWithASizeIsANullPointerEverywhere) {
    rk_card_info info;
    OpenWithCard(L"COM1", L"card1k", info);
    uint32_t needed = 0;
    EXPECT_EQ(rk_ports(nullptr, 100, &needed), RK_E_NULL_POINTER);
    EXPECT_EQ(rk_ndef_read(reader, nullptr, 100, &needed), RK_E_NULL_POINTER);
    EXPECT_EQ(rk_ndef_write(reader, nullptr, 100), RK_E_NULL_POINTER);
    EXPECT_EQ(rk_read_data(reader, nullptr, 0, 0, nullptr, 100), RK_E_NULL_POINTER);
    EXPECT_EQ(rk_write_data(reader, nullptr, 0, 0, nullptr, 100), RK_E_NULL_POINTER);
    EXPECT_EQ(rk_ports(nullptr, 0, &needed), RK_E_BUFFER_TOO_SMALL) << "a null buffer of 0 asks";
}

TEST_F(CInterfaceTest, ANameThatIsNoPortHasAStatusOfItsOwn) {
    for (const wchar_t* name : {L"COM9", L"USB9", L"COM0", L"PCSC:", L" COM1", L"COM1 ", L""}) {
        rk_reader* opened = reinterpret_cast<rk_reader*>(&name);
        EXPECT_EQ(rk_open(name, &opened), RK_E_NO_SUCH_PORT) << name;
        EXPECT_EQ(opened, nullptr);
    }
    EXPECT_EQ(rk_open(L"PCSC:No Such Reader", &reader), RK_KIT_ERROR + 18)
        << "a PC/SC name the service does not know";
}

// A trailer under which no key could ever write its sector whole again is
// written only with the confirmation; one that its key B can change back is
// an ordinary trailer.
TEST_F(CInterfaceTest, ATrailerThatFreezesItsSectorIsWrittenOnlyWhenConfirmed) {
    rk_card_info info;
    OpenWithCard(L"COM1", L"card1k", info);
    uint8_t key[6];
    ASSERT_EQ(rk_access_key(L"", key), RK_OK);
    const uint8_t keyB[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    uint8_t frozen[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x8F, 0x0F, 0x43};
    std::memcpy(frozen + 10, keyB, 6);
    ASSERT_EQ(rk_login(reader, 1, 'A', key), RK_OK);
    serialSim.ClearJournal();
    EXPECT_EQ(rk_write_trailer(reader, 1, key, keyB, 1, 1, 1, 7), RK_KIT_ERROR + 21);
    EXPECT_EQ(rk_write_trailer(reader, 1, key, keyB, 0, 0, 0, 0), RK_KIT_ERROR + 21)
        << "its access bits frozen for good";
    EXPECT_EQ(rk_write_block(reader, 7, frozen), RK_KIT_ERROR + 21);
    EXPECT_EQ(rk_write_trailer_confirmed(reader, 1, key, keyB, 1, 1, 1, 7, 1),
              RK_E_INVALID_ARGUMENT);
    EXPECT_TRUE(serialSim.Calls("ACR120_Write").empty()) << "no write reached the driver";
    EXPECT_EQ(folder.CardDump(L"card1k"), before);

    // Decrement only, but key B rewrites the trailer: nothing to confirm.
    ASSERT_EQ(rk_write_trailer(reader, 1, key, keyB, 1, 0, 0, 3), RK_OK);
    ASSERT_EQ(rk_login(reader, 1, 'B', keyB), RK_OK);
    EXPECT_EQ(rk_write_trailer(reader, 1, key, key, 0, 0, 0, 1), RK_OK) << "and back";

    ASSERT_EQ(rk_login(reader, 2, 'A', key), RK_OK);
    ASSERT_EQ(rk_write_trailer_confirmed(reader, 2, key, keyB, 2, 2, 2, 6, RK_IRREVERSIBLE_CONFIRM),
              RK_OK);
    const std::vector<BYTE> after = folder.CardDump(L"card1k");
    EXPECT_EQ(std::vector<BYTE>(after.begin() + 11 * 16 + 6, after.begin() + 11 * 16 + 9),
              std::vector<BYTE>({0x07, 0x8F, 0x0F}));
}

// The status of a malformed message says what the decoder found; the text
// says it as long as that failure is the thread's last.
TEST_F(CInterfaceTest, TheTextOfAFailureSaysWhatWasMalformed) {
    ScopedThreadLocale english(kEnglish);
    const std::vector<uint8_t> uri(kUriMessage, kUriMessage + sizeof kUriMessage);
    CCardMemory card = Formatted(1024, Range(1, 15), "787788", 0x01, NdefMessageTlv(uri));
    ASSERT_TRUE(folder.WriteCardDump(L"card1k", card.bytes));
    rk_card_info info;
    OpenWithCard(L"COM1", L"card1k", info);
    const uint8_t notAMessage[] = {0x01, 0x02, 0x03};
    const int32_t malformed = rk_ndef_write(reader, notAMessage, 3);
    EXPECT_EQ(malformed, RK_KIT_ERROR + 22);
    EXPECT_EQ(TextOf(malformed).rfind(L"The NDEF message given is malformed: the record at byte 0 "
                                      L"of the NDEF message ",
                                      0),
              0u)
        << TextOf(malformed);
    // Its name, asked for in between, leaves it the thread's last failure.
    EXPECT_STREQ(rk_status_name(malformed), "RK_E_KIT_NDEF_MESSAGE_MALFORMED");
    EXPECT_NE(TextOf(malformed).find(L"malformed: the record at byte 0"), std::wstring::npos)
        << TextOf(malformed);
    uint32_t needed = 0;
    std::vector<uint8_t> buffer(64);
    ASSERT_EQ(rk_ndef_read(reader, buffer.data(), uint32_t(buffer.size()), &needed), RK_OK);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + needed), uri) << "untouched";
    EXPECT_EQ(TextOf(malformed), L"The NDEF message given is malformed") << "not the last failure";

    // A valid message too long for the card.
    std::vector<uint8_t> tooLong = {0xC1, 0x01, 0x00, 0x00, 0x02, 0xC6, 'T'};
    tooLong.resize(717, 'x');
    EXPECT_EQ(rk_ndef_write(reader, tooLong.data(), uint32_t(tooLong.size())), RK_KIT_ERROR + 16);

    card.Block(1)[0] ^= 0x01;
    ASSERT_EQ(rk_release_card(reader), RK_OK);
    serialSim.TakeCard(L"COM1", nullptr);
    ASSERT_TRUE(folder.WriteCardDump(L"card1k", card.bytes));
    ASSERT_TRUE(serialSim.PutCard(L"COM1", L"card1k"));
    ASSERT_EQ(rk_connect_card(reader, &info), RK_OK);
    const int32_t crc = rk_ndef_read(reader, buffer.data(), uint32_t(buffer.size()), &needed);
    EXPECT_EQ(crc, RK_KIT_ERROR + 15);
    EXPECT_EQ(TextOf(crc), L"The card's NDEF data is malformed: the application directory's CRC "
                           L"in sector 0 does not match its bytes (the card holds 15, the bytes "
                           L"give 14)");
}

// A reader tells what its last call found wrong on a thread other than the
// one that made it, as callers on a pool's threads need; the next call on it,
// from any thread, replaces that, and another reader's calls do not.
TEST_F(CInterfaceTest, AReaderTellsItsLastFailureOnAnyThread) {
    ScopedThreadLocale english(kEnglish);
    const std::vector<uint8_t> uri(kUriMessage, kUriMessage + sizeof kUriMessage);
    ASSERT_TRUE(folder.WriteCardDump(
        L"card1k", Formatted(1024, Range(1, 15), "787788", 0x01, NdefMessageTlv(uri)).bytes));
    rk_card_info info;
    OpenWithCard(L"COM1", L"card1k", info);
    const uint8_t notAMessage[] = {0x01, 0x02, 0x03};
    const std::wstring plain = L"The NDEF message given is malformed";
    const std::wstring detailed = plain + L": the record at byte 0 ";
    int32_t malformed = RK_OK;
    std::thread([&] { malformed = rk_ndef_write(reader, notAMessage, 3); }).join();
    ASSERT_EQ(malformed, RK_KIT_ERROR + 22);
    EXPECT_EQ(ReaderTextOf(reader, malformed).rfind(detailed, 0), 0u)
        << ReaderTextOf(reader, malformed);
    EXPECT_EQ(TextOf(malformed), plain) << "no failure of this thread's";
    EXPECT_EQ(ReaderTextOf(nullptr, malformed), plain);
    EXPECT_EQ(ReaderTextOf(reader, -4011), L"Login failed") << "another status";
    wchar_t cut[6];
    EXPECT_EQ(rk_reader_error_text(reader, malformed, cut, 6),
              ReaderTextOf(reader, malformed).size());
    EXPECT_STREQ(cut, L"The N");

    uint32_t needed = 0;
    std::vector<uint8_t> buffer(64);
    std::thread([&] {
        EXPECT_EQ(rk_ndef_read(reader, buffer.data(), uint32_t(buffer.size()), &needed), RK_OK);
    }).join();
    EXPECT_EQ(ReaderTextOf(reader, malformed), plain) << "no longer the reader's last failure";

    rk_reader* other = nullptr;
    ASSERT_TRUE(folder.WriteCardDump(
        L"card4k", Formatted(4096, Range(1, 15), "787788", 0x01, NdefMessageTlv(uri)).bytes));
    ASSERT_TRUE(usbSim.PutCard(L"USB1", L"card4k"));
    ASSERT_EQ(rk_open(L"USB1", &other), RK_OK);
    EXPECT_EQ(rk_connect_card(other, &info), RK_OK);
    EXPECT_EQ(rk_ndef_write(other, notAMessage, 3), malformed);
    EXPECT_EQ(ReaderTextOf(other, malformed).rfind(detailed, 0), 0u);
    EXPECT_EQ(ReaderTextOf(reader, malformed), plain) << "another reader's failure";
    EXPECT_EQ(rk_close(other), RK_OK);
}

// A format never erases a message; run again on a card it formatted, it
// writes nothing.
TEST_F(CInterfaceTest, AFormatRefusesACardThatHoldsAMessage) {
    const std::vector<uint8_t> uri(kUriMessage, kUriMessage + sizeof kUriMessage);
    ASSERT_TRUE(folder.WriteCardDump(
        L"card1k", Formatted(1024, Range(1, 15), "787788", 0x01, NdefMessageTlv(uri)).bytes));
    rk_card_info info;
    OpenWithCard(L"COM1", L"card1k", info);
    const uint8_t keyB[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    EXPECT_EQ(rk_ndef_format(reader, keyB), RK_KIT_ERROR + 23);
    EXPECT_EQ(folder.CardDump(L"card1k"), before);
    ASSERT_EQ(rk_ndef_erase(reader), RK_OK);
    serialSim.ClearJournal();
    ASSERT_EQ(rk_ndef_format(reader, keyB), RK_OK);
    EXPECT_TRUE(serialSim.Calls("ACR120_Write").empty()) << "formatted already: nothing differs";
}

// A command the card refuses halts it: the same login answers -4012 to what
// it would otherwise allow, until the next login.
TEST_F(CInterfaceTest, ARefusedCommandHaltsTheCardUntilTheNextLogin) {
    rk_card_info info;
    OpenWithCard(L"COM1", L"card1k", info);
    uint8_t key[6], data[16] = {};
    ASSERT_EQ(rk_access_key(L"", key), RK_OK);
    ASSERT_EQ(rk_login(reader, 2, 'A', key), RK_OK);
    ASSERT_EQ(rk_write_trailer(reader, 2, key, key, 0, 2, 0, 1), RK_OK) << "block 9 read-only";
    ASSERT_EQ(rk_login(reader, 2, 'A', key), RK_OK);
    EXPECT_EQ(rk_write_block(reader, 9, data), -4012);
    EXPECT_EQ(rk_read_block(reader, 8, data), -4012) << "halted";
    ASSERT_EQ(rk_login(reader, 2, 'A', key), RK_OK);
    EXPECT_EQ(rk_read_block(reader, 8, data), RK_OK);
}

// What the watch callback sees and may do.
struct WatchLog {
    rk_reader* reader = nullptr;
    std::atomic<int> arrivals{0}, removals{0};
    std::atomic<uint32_t> lastType{0};
    std::atomic<DWORD> thread{0};
    std::atomic<int32_t> unwatchInside{0}, closeInside{0}, connectInside{1};
    std::atomic<bool> slow{false}, finished{false};
};

void RK_CALL OnCard(void* context, const rk_card_event* event) {
    WatchLog& log = *static_cast<WatchLog*>(context);
    log.thread = GetCurrentThreadId();
    if (event->arrived) {
        log.lastType = event->card_type;
        // Both calls would have to wait for this very callback to end, so they must come back with
        // a refusal instead of blocking.
        log.unwatchInside = rk_unwatch(log.reader);
        log.closeInside = rk_close(log.reader);
        rk_card_info info;
        log.connectInside = rk_connect_card(log.reader, &info);
        rk_release_card(log.reader);
        if (log.slow) {
            Sleep(300);
            log.finished = true;
        }
        // Counted last: once the test sees the new number, the results stored above are all in
        // place.
        ++log.arrivals;
    } else {
        ++log.removals;
    }
}

TEST_F(CInterfaceTest, WatchDeliversArrivalAndRemovalOnItsOwnThread) {
    ASSERT_EQ(rk_open(L"USB1", &reader), RK_OK);
    WatchLog log;
    log.reader = reader;
    ASSERT_EQ(rk_watch(reader, &OnCard, &log), RK_OK);
    EXPECT_EQ(rk_watch(reader, &OnCard, &log), RK_E_ALREADY_WATCHING);
    ASSERT_TRUE(usbSim.PutCard(L"USB1", L"card1k"));
    ASSERT_TRUE(WaitUntil([&] { return log.arrivals == 1; }, 10000));
    EXPECT_EQ(log.lastType, uint32_t(RK_CARD_MIFARE_1K));
    EXPECT_NE(log.thread, GetCurrentThreadId());
    EXPECT_EQ(log.unwatchInside, RK_E_IN_CALLBACK);
    EXPECT_EQ(log.closeInside, RK_E_IN_CALLBACK);
    EXPECT_EQ(log.connectInside, RK_OK) << "other calls work inside the callback";
    ASSERT_TRUE(usbSim.TakeCard(L"USB1", nullptr));
    ASSERT_TRUE(WaitUntil([&] { return log.removals == 1; }, 10000));

    // rk_unwatch waits for a callback under way; none runs after it.
    log.slow = true;
    // Reset so that the change away from 0 marks the second callback as inside, before its 300 ms
    // sleep.
    log.unwatchInside = 0;
    ASSERT_TRUE(usbSim.PutCard(L"USB1", L"card1k"));
    ASSERT_TRUE(WaitUntil([&] { return log.unwatchInside != 0; }, 10000)) << "a callback under way";
    EXPECT_EQ(rk_unwatch(reader), RK_OK);
    // finished is set after the sleep, so an rk_unwatch that did not wait would find it still
    // false.
    EXPECT_TRUE(log.finished) << "the callback under way had finished";
    const int arrivals = log.arrivals;
    EXPECT_EQ(arrivals, 2);
    EXPECT_EQ(rk_unwatch(reader), RK_OK) << "again: nothing to stop";

    // Watching again after an unwatch, then closing while watched.
    log.slow = false;
    ASSERT_EQ(rk_watch(reader, &OnCard, &log), RK_OK);
    // Nobody moved the card: a new watch reports one that is already on the reader as an arrival,
    // here the third.
    ASSERT_TRUE(WaitUntil([&] { return log.arrivals == 3; }, 10000)) << "the card on the reader";
    ASSERT_TRUE(usbSim.TakeCard(L"USB1", nullptr));
    // The second removal and not the third: the watch had been stopped before the second arrival
    // could be followed by one.
    ASSERT_TRUE(WaitUntil([&] { return log.removals == 2; }, 10000));
    EXPECT_EQ(rk_close(reader), RK_OK);
    reader = nullptr;
}

// A callback that, on the first arrival, does what the test says before it
// returns, and tells when it has returned.
struct HeldCallback {
    rk_reader* reader = nullptr;
    std::function<void()> whileHeld;
    std::atomic<bool> entered{false}, returned{false};
};

void RK_CALL OnHeldCard(void* context, const rk_card_event* event) {
    HeldCallback& held = *static_cast<HeldCallback*>(context);
    // exchange returns the old value, so the first arrival alone gets through; removals and later
    // arrivals return at once.
    if (!event->arrived || held.entered.exchange(true)) {
        return;
    }
    held.whileHeld();
    held.returned = true;
}

// On the watch thread: true once a thread stopping the watch has posted its
// end to the thread's queue (the watch is taken, its callback not yet over).
bool StopIsPosted() {
    MSG message;
    // PM_NOREMOVE leaves WM_QUIT in the queue for the watch thread's own loop; taking it out here
    // would swallow the request to stop. The queue belongs to the calling thread, so this tells
    // nothing when called from another one.
    return WaitUntil(
        [&] { return PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_NOREMOVE) != FALSE; },
        20000);
}

// True once another thread's rk_close has begun: a call that would otherwise
// fail at once on its null callback is refused for the close.
bool CloseHasBegun(rk_reader* reader) {
    // With a null callback rk_watch starts nothing, so it can be repeated as a probe: it gives
    // RK_E_NULL_POINTER until the close begins and RK_E_READER_CLOSING from then on.
    return WaitUntil([&] { return rk_watch(reader, nullptr, nullptr) == RK_E_READER_CLOSING; },
                     20000);
}

// The fault a review found: the callback runs; thread 1's rk_unwatch has
// taken the watch and waits for the callback; thread 2's rk_close found no
// watch and freed the reader. Now rk_close returns only after the callback.
TEST_F(CInterfaceTest, ACloseWaitsForACallbackThatAnUnwatchIsStopping) {
    ASSERT_EQ(rk_open(L"USB1", &reader), RK_OK);
    HeldCallback held;
    held.reader = reader;
    std::atomic<bool> unwatchTook{false}, closeBegan{false};
    std::atomic<int32_t> unwatched{1}, closed{1};
    std::atomic<bool> unwatchAfterCallback{false}, closeAfterCallback{false};
    // Runs on the watch thread and keeps the callback open through both steps: first the unwatch
    // must have posted its stop, then the close must have begun. If the first wait fails, the
    // second is skipped.
    held.whileHeld = [&] {
        unwatchTook = StopIsPosted();
        closeBegan = unwatchTook && CloseHasBegun(held.reader);
    };
    ASSERT_EQ(rk_watch(reader, &OnHeldCard, &held), RK_OK);
    ASSERT_TRUE(usbSim.PutCard(L"USB1", L"card1k"));
    // The unwatch must meet a callback that is already running, so its thread starts after this.
    ASSERT_TRUE(WaitUntil([&] { return held.entered.load(); }, 20000));
    std::thread unwatcher([&] {
        unwatched = rk_unwatch(held.reader);
        // Read on the same thread right after the call returns; true means that rk_unwatch
        // outlasted the callback.
        unwatchAfterCallback = held.returned.load();
    });
    // Fixes the order of the two threads: the close starts when the unwatch already has the watch,
    // so it finds none of its own to stop and must still wait.
    ASSERT_TRUE(WaitUntil([&] { return unwatchTook.load(); }, 30000));
    std::thread closer([&] {
        closed = rk_close(held.reader);
        closeAfterCallback = held.returned.load();
    });
    closer.join();
    unwatcher.join();
    // The closer thread has closed the reader, so TearDown gets null.
    reader = nullptr;
    EXPECT_TRUE(closeBegan) << "the callback saw the close begin";
    EXPECT_EQ(closed, RK_OK);
    EXPECT_TRUE(closeAfterCallback) << "rk_close returned while the callback ran";
    EXPECT_EQ(unwatched, RK_OK);
    EXPECT_TRUE(unwatchAfterCallback) << "rk_unwatch returned while the callback ran";
}

// From the callback, rk_close and rk_unwatch of its reader stay refused while
// another thread stops its watch; other calls still work.
TEST_F(CInterfaceTest, ACallbackCannotCloseItsReaderWhileAnotherThreadStopsTheWatch) {
    ASSERT_EQ(rk_open(L"USB1", &reader), RK_OK);
    HeldCallback held;
    held.reader = reader;
    std::atomic<int32_t> closeInside{1}, unwatchInside{1}, releaseInside{1};
    std::atomic<bool> stopPosted{false};
    // Waits until rk_unwatch on the test's thread has posted the stop, then makes its calls. A
    // close that waited here would wait for its own callback, and neither thread would go on.
    held.whileHeld = [&] {
        stopPosted = StopIsPosted();
        closeInside = rk_close(held.reader);
        unwatchInside = rk_unwatch(held.reader);
        releaseInside = rk_release_card(held.reader);
    };
    ASSERT_EQ(rk_watch(reader, &OnHeldCard, &held), RK_OK);
    ASSERT_TRUE(usbSim.PutCard(L"USB1", L"card1k"));
    ASSERT_TRUE(WaitUntil([&] { return held.entered.load(); }, 20000));
    const int32_t unwatched = rk_unwatch(reader);
    // Taken before any check runs, so that time spent on the checks cannot give a late callback
    // the chance to finish.
    const bool unwatchAfterCallback = held.returned.load();
    EXPECT_EQ(unwatched, RK_OK);
    EXPECT_TRUE(unwatchAfterCallback);
    EXPECT_TRUE(stopPosted) << "the callback saw the watch taken";
    EXPECT_EQ(closeInside, RK_E_IN_CALLBACK);
    EXPECT_EQ(unwatchInside, RK_E_IN_CALLBACK);
    EXPECT_EQ(releaseInside, RK_OK);
    EXPECT_EQ(rk_watch(reader, &OnHeldCard, &held), RK_OK) << "the reader lives on";
}

// A call waiting for the reader while another is inside the driver: rk_close
// refuses new calls at once, and frees the reader only after both are done.
TEST_F(CInterfaceTest, ACloseWaitsForTheCallsInsideAndRefusesNewOnes) {
    rk_card_info info;
    OpenWithCard(L"USB1", L"card1k", info);
    uint8_t key[6];
    ASSERT_EQ(rk_access_key(L"", key), RK_OK);
    // Logged in before the hold is set, so the reads below need nothing but the driver's read
    // call.
    ASSERT_EQ(rk_login(reader, 0, 'A', key), RK_OK);
    rk_reader* const opened = reader;
    // From here an ACR120_Read stays inside the simulated driver until ReleaseCalls.
    usbSim.HoldCalls("ACR120_Read");
    std::atomic<int32_t> first{1}, second{1}, closed{1};
    std::atomic<bool> firstDone{false}, closeAfterCalls{false};
    std::thread inside([&] {
        uint8_t data[16];
        first = rk_read_block(opened, 1, data);
        firstDone = true;
    });
    // The first read must be inside the driver before the second thread starts, so that it is the
    // second that has to wait for the reader.
    ASSERT_TRUE(WaitUntil([&] { return usbSim.GetCallsInProgress() == 1; }, 20000));
    std::thread waiting([&] {
        uint8_t data[16];
        second = rk_read_block(opened, 2, data);
    });
    // The caller's own flags are set only after a call returns, which may be
    // after rk_close has: what rk_close must wait for is the driver's calls.
    std::thread closer([&] {
        closed = rk_close(opened);
        closeAfterCalls = usbSim.GetCallsInProgress() == 0;
    });
    // From this point a new call is refused at once. Without the wait, the read below could come
    // before the close and queue up behind the held one.
    EXPECT_TRUE(CloseHasBegun(opened));
    uint8_t data[16];
    EXPECT_EQ(rk_read_block(opened, 1, data), RK_E_READER_CLOSING) << "a new call";
    EXPECT_EQ(rk_close(opened), RK_E_READER_CLOSING) << "a second close";
    // Time for a close that does not wait to return and be noticed; closed still holding its
    // initial 1 shows that it has not.
    Sleep(200);
    EXPECT_FALSE(firstDone) << "still held inside the driver";
    EXPECT_EQ(closed.load(), 1) << "rk_close waits while a call is inside";
    // The held read, the waiting one and the close can end only after this, so it comes before the
    // joins.
    usbSim.ReleaseCalls();
    inside.join();
    waiting.join();
    closer.join();
    reader = nullptr;
    EXPECT_EQ(first, RK_OK);
    // The second read may have reached the reader before the close began or after it, so both
    // results are right.
    EXPECT_TRUE(second == RK_OK || second == RK_E_READER_CLOSING) << second;
    EXPECT_EQ(closed, RK_OK);
    EXPECT_TRUE(closeAfterCalls) << "rk_close returned under a call";
}

} // namespace
