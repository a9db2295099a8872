// The reader object against the simulated drivers.
#include "support/ChildProcess.h"
#include "support/ReaderFixture.h"
#include "support/Wait.h"

#include <cstring>
#include <functional>

namespace {

// Shows the key table of the object.
class CReaderProbe : public CACR120Base {
public:
    // Types 0x60 and 0x61 alternate in the table: key n of type 0x60 is entry 2n, of type 0x61
    // entry 2n + 1. Key 15 of type 0x61 is entry 31, the last one. The pointer is into the object
    // and ends with it.
    const BYTE* KeyEntry(int number) const { return m_keyTable[number]; }
    // Shortens the time Disconnect gives a stuck poll before it terminates the monitor. Set it
    // before the monitor starts.
    void SetMonitorStopLimit(DWORD milliseconds) { m_monitorStopLimit = milliseconds; }
};

// Runs the action on a thread of its own; false when it has not returned in
// time (the thread is then terminated, so that the test can go on).
DWORD WINAPI RunAction(LPVOID parameter) {
    (*static_cast<const std::function<void()>*>(parameter))();
    return 0;
}

bool ReturnsWithin(DWORD milliseconds, const std::function<void()>& action) {
    // The thread gets the address of the caller's action, not a copy. That is sound because this
    // function returns only after the thread has ended or been terminated. The cast only fits the
    // LPVOID parameter; RunAction restores the const.
    HANDLE thread = CreateThread(nullptr, 0, &RunAction,
                                 const_cast<std::function<void()>*>(&action), 0, nullptr);
    const bool returned = WaitForSingleObject(thread, milliseconds) == WAIT_OBJECT_0;
    if (!returned) {
        // A terminated thread releases no lock and runs no destructor, so callers assert on the
        // result and do not go on with the same objects.
        TerminateThread(thread, 1);
    }
    CloseHandle(thread);
    return returned;
}

// Waits until the monitor's poll is inside the (slowed) driver call. A thread
// terminated while it is still starting would leave the loader's lock held.
bool PollIsInTheDriver(const CSimControl& sim) {
    // Counts calls of every entry point, so it tells a poll apart only while no other thread is
    // calling the driver.
    return WaitUntil([&] { return sim.GetCallsInProgress() > 0; }, 10000);
}

// With the margin below, a Disconnect that has to kill the monitor may take 300 + 5000 ms in these
// tests.
const DWORD kShortStopLimit = 300;
// What the test allows a forced stop beyond the stop limit.
const DWORD kStopMargin = 5000;

using ReaderObjectTest = ReaderFixture<CReaderProbe>;

const wchar_t kNotConnected[] = L"Reader was not connected";
const wchar_t kCardNotConnected[] = L"Card was not connected";
const wchar_t kNoCard[] = L"No card in reachable range or card is not selected";

TEST_F(ReaderObjectTest, PortNamesGiveTheirKinds) {
    struct Case {
        const wchar_t* name;
        ReaderKind kind;
    };
    // COM and USB are accepted in either case with one digit from 1 to 8. PCSC: must be in
    // capitals and have a name after it.
    const Case cases[] = {{L"PCSC:Any Reader 0", READER_KIND_PCSC},
                          {L"PCSC:", READER_KIND_NONE},
                          {L"pcsc:Any Reader 0", READER_KIND_NONE},
                          {L"com3", READER_KIND_SERIAL},
                          {L"COM8", READER_KIND_SERIAL},
                          {L"USB1", READER_KIND_USB},
                          {L"usb8", READER_KIND_USB},
                          {L"COM0", READER_KIND_NONE},
                          {L"COM9", READER_KIND_NONE},
                          {L"COM10", READER_KIND_NONE},
                          {L"USB", READER_KIND_NONE},
                          {L"USB9", READER_KIND_NONE},
                          {L"LPT1", READER_KIND_NONE},
                          {L"", READER_KIND_NONE},
                          {nullptr, READER_KIND_NONE}};
    for (const Case& c : cases) {
        // SetPort takes any name without complaint; a bad one is reported by Connect.
        reader->SetPort(c.name);
        EXPECT_EQ(reader->GetReaderKind(), c.kind) << (c.name ? c.name : L"(null)");
        if (c.kind == READER_KIND_NONE) {
            // Null and the empty string count as not set. A bare "PCSC:" is set but names no
            // reader, so it gets the other text.
            const bool empty = c.name == nullptr || c.name[0] == 0;
            EXPECT_KIT_ERROR(reader->Connect(),
                             empty ? L"Reader name was not set" : L"Reader type is not supported",
                             L"ACR120Base");
        }
    }
}

TEST_F(ReaderObjectTest, RefusalsOfAClosedReader) {
    EXPECT_KIT_ERROR(reader->StartMonitor(nullptr, WM_CARD_EVENT), kNotConnected, L"ACR120Base");
    EXPECT_KIT_ERROR(reader->ConnectCard(), kNotConnected, L"ACR120Base");
    const BYTE key[6] = {};
    EXPECT_KIT_ERROR(reader->SetKey(FALSE, 0x60, 0, key), kNotConnected, L"ACR120Base");
    // Card queries report the missing card even though the reader is closed as well; only calls
    // that need the reader itself report the reader.
    EXPECT_KIT_ERROR(reader->GetCardType(), kCardNotConnected, L"ACR120Base");
    EXPECT_KIT_ERROR(reader->GetSerialNumber(), kCardNotConnected, L"ACR120Base");
    EXPECT_KIT_ERROR(reader->CheckCardConnected(), kCardNotConnected, L"ACR120Base");
    reader->Disconnect(); // harmless when closed
    reader->ReleaseCard();
}

TEST_F(ReaderObjectTest, SetPortWhileOpenIsRefusedAndKeepsTheName) {
    ConnectTo(L"COM1");
    EXPECT_KIT_ERROR(reader->SetPort(L"USB1"), L"Action is not allowed when reader is connected",
                     L"ACR120Base");
    EXPECT_EQ(reader->GetReaderKind(), READER_KIND_SERIAL);
    // Only the second Connect is of interest, which has to close the port before it opens it
    // again.
    serialSim.ClearJournal();
    reader->Connect(); // closes, then opens the same port again
    const auto calls = serialSim.Journal();
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0].entry, "ACR120_Close");
    EXPECT_EQ(calls[1].entry, "ACR120_Open");
    // The driver counts ports from 0, so COM1 is opened as 0.
    EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{"0", "0"}));
    EXPECT_TRUE(reader->IsReaderConnected());
}

TEST_F(ReaderObjectTest, SerialConnectAdjustsEepromRegister5) {
    ConnectTo(L"COM1");
    // Connecting has put 0x46 there. The change depends on the value found: the 0x10 set below
    // survives the next Connect.
    EXPECT_EQ(serialSim.GetEeprom(0), 0x46);
    reader->Disconnect();
    serialSim.SetEeprom(0, 0x10);
    reader->Connect();
    EXPECT_EQ(serialSim.GetEeprom(0), 0x10) << "other values are left alone";
    serialSim.ClearJournal();
    // Without a value read there is nothing to decide on, so no write may follow, and the
    // connection still stands.
    serialSim.InjectResult("ACR120_ReadEEPROM", -3030, FALSE);
    reader->Connect();
    EXPECT_TRUE(reader->IsReaderConnected()) << "EEPROM failures are ignored";
    EXPECT_TRUE(serialSim.Calls("ACR120_WriteEEPROM").empty());
}

TEST_F(ReaderObjectTest, SerialConnectWithoutStationClosesAndThrows1000) {
    serialSim.SetStationCount(0);
    reader->SetPort(L"COM1");
    EXPECT_KIT_ERROR(reader->Connect(), L"Internal error in ACR120*.DLL", L"ACR120");
    EXPECT_FALSE(reader->IsReaderConnected());
    // The port was opened before the station search failed, so Connect itself has to close it: the
    // caller has no open reader to disconnect.
    ASSERT_EQ(serialSim.Calls("ACR120_Close").size(), 1u);
    serialSim.SetStationCount(1);
    // The injected failure hits one call only, which lets the third Connect succeed.
    serialSim.InjectResult("ACR120_GetID", -2020, FALSE);
    EXPECT_KIT_ERROR(reader->Connect(), L"The handle is invalid", L"ACR120");
    // The journal was not cleared, so this counts the close of both failed attempts.
    EXPECT_EQ(serialSim.Calls("ACR120_Close").size(), 2u);
    EXPECT_NO_THROW(reader->Connect()) << "the port was closed again each time";
}

TEST_F(ReaderObjectTest, UsbConnectOpensReaderNMinusOne) {
    // USB2 is opened as reader 1, which the simulator does not have, so the refusal comes from the
    // driver and not from the check of the name.
    reader->SetPort(L"USB2");
    EXPECT_KIT_ERROR(reader->Connect(), L"The port is invalid", L"ACR120");
    EXPECT_FALSE(reader->IsReaderConnected());
    ConnectTo(L"usb1");
    // The last open is taken because the refused one for USB2 is in the journal too.
    EXPECT_EQ(usbSim.Calls("ACR120_Open").back().arguments, (std::vector<std::string>{"0"}));
}

struct CardCase {
    const wchar_t* card;
    CardType type;
    std::vector<BYTE> serial;
};

TEST_F(ReaderObjectTest, ConnectCardOnEveryBus) {
    const std::vector<BYTE> uid1k(kUid1K, kUid1K + 4), uid4k(kUid4K, kUid4K + 4);
    const std::vector<BYTE> uidUl(kUidUltraLight, kUidUltraLight + 7);
    const CardCase cases[] = {
        {L"card1k", CARD_TYPE_MIFARE_1K, uid1k},
        {L"card4k", CARD_TYPE_MIFARE_4K, uid4k},
        {L"cardul", CARD_TYPE_MIFARE_ULTRALIGHT, uidUl},
    };
    for (const wchar_t* port : kBusPorts) {
        for (const CardCase& c : cases) {
            ConnectTo(port, c.card);
            reader->ConnectCard();
            EXPECT_TRUE(reader->IsCardConnected());
            EXPECT_EQ(reader->GetCardType(), c.type) << c.card;
            // The serial number is returned through Data(): 4 bytes for the 1K and 4K cards, 7 for
            // the Ultralight.
            reader->GetSerialNumber();
            EXPECT_EQ(reader->Data(), c.serial) << port << L" " << c.card;
            // Ends the card session only. The reader stays open until Disconnect, and the card's
            // type can no longer be asked for.
            reader->ReleaseCard();
            EXPECT_KIT_ERROR(reader->GetCardType(), kCardNotConnected, L"ACR120Base");
            reader->Disconnect();
            // Takes the card away, so that the next case finds only its own card on the reader.
            SimFor(port).TakeCard(port, nullptr);
        }
    }
}

// The cards the ACR120 drivers name no type for: a PC/SC reader names a Mini
// and a Plus SL1 2K (a 2K to the kit), and a Plus SL1 4K is a 4K everywhere;
// a Classic 2K has no PC/SC card name. A 7-byte UID is the serial number
// whole where the bus reports its length (USB, PC/SC).
TEST_F(ReaderObjectTest, MiniTwoKPlusAndSevenByteUidCardsOnEveryBus) {
    const std::vector<BYTE> uid4(kUid1K, kUid1K + 4), uid7(kUidClassic7, kUidClassic7 + 7);
    const struct {
        const wchar_t* card;
        int kind;
        const std::vector<BYTE>& uid;
        WORD onSerial, onUsb, onPcsc;
    } cases[] = {
        {L"mini", 4, uid4, CARD_TYPE_UNKNOWN, CARD_TYPE_UNKNOWN, CARD_TYPE_MIFARE_MINI},
        {L"classic2k", 5, uid4, CARD_TYPE_UNKNOWN, CARD_TYPE_UNKNOWN, CARD_TYPE_UNKNOWN},
        {L"plus2k", 6, uid7, CARD_TYPE_UNKNOWN, CARD_TYPE_UNKNOWN, CARD_TYPE_MIFARE_2K},
        {L"plus4k", 7, uid4, CARD_TYPE_MIFARE_4K, CARD_TYPE_MIFARE_4K, CARD_TYPE_MIFARE_4K},
        {L"long1k", 1, uid7, CARD_TYPE_MIFARE_1K, CARD_TYPE_MIFARE_1K, CARD_TYPE_MIFARE_1K},
        {L"long4k", 2, uid7, CARD_TYPE_MIFARE_4K, CARD_TYPE_MIFARE_4K, CARD_TYPE_MIFARE_4K},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(serialSim.CreateCardWithUid(c.card, c.kind, c.uid.data(), int(c.uid.size())));
    }
    for (const wchar_t* port : kBusPorts) {
        for (const auto& c : cases) {
            ConnectTo(port, c.card);
            reader->ConnectCard();
            const WORD expected = port == kBusPorts[0]   ? c.onSerial
                                  : port == kBusPorts[1] ? c.onUsb
                                                         : c.onPcsc;
            EXPECT_EQ(reader->GetCardType(), expected) << port << L" " << c.card;
            reader->GetSerialNumber();
            if (port != kBusPorts[0]) {
                EXPECT_EQ(reader->Data(), c.uid) << port << L" " << c.card;
            }
            reader->ReleaseCard();
            reader->Disconnect();
            SimFor(port).TakeCard(port, nullptr);
        }
    }
}

TEST_F(ReaderObjectTest, EmptyFieldGives3000AndLeavesTheCardReleased) {
    for (const wchar_t* port : kBusPorts) {
        ConnectTo(port);
        EXPECT_KIT_ERROR(reader->ConnectCard(), kNoCard, L"ACR120");
        EXPECT_FALSE(reader->IsCardConnected());
        reader->Disconnect();
    }
}

TEST_F(ReaderObjectTest, SerialTypeFromSerialNumberWithoutTypeFlag) {
    // Without a type from the driver, the reader object judges by the serial number. A 4-byte
    // number leaves bytes 4 to 6 zero and passes for a 1K, even when the card is a 4K; the 7-byte
    // number of an Ultralight fills them.
    serialSim.SetHaveType(FALSE);
    ConnectTo(L"COM1", L"card4k");
    reader->ConnectCard();
    EXPECT_EQ(reader->GetCardType(), CARD_TYPE_MIFARE_1K) << "bytes 4-6 zero: taken for a 1K";
    reader->GetSerialNumber();
    EXPECT_EQ(reader->Data().size(), 4u);
    reader->ReleaseCard();
    serialSim.TakeCard(L"COM1", nullptr);
    // The card is exchanged under an open port. Releasing the first one and calling ConnectCard
    // again is enough to have the type worked out anew.
    serialSim.PutCard(L"COM1", L"cardul");
    reader->ConnectCard();
    EXPECT_EQ(reader->GetCardType(), CARD_TYPE_MIFARE_ULTRALIGHT);
    reader->GetSerialNumber();
    EXPECT_EQ(reader->Data(), std::vector<BYTE>(kUidUltraLight, kUidUltraLight + 7));
}

TEST_F(ReaderObjectTest, UnknownTagTypeGivesCardType0) {
    for (const wchar_t* port : {L"COM1", L"USB1"}) {
        // Type 4 matches no card type of the kit. The card still connects and just has no known
        // type.
        SimFor(port).SetTagType(4);
        ConnectTo(port, L"card1k");
        reader->ConnectCard();
        EXPECT_EQ(reader->GetCardType(), CARD_TYPE_UNKNOWN) << port;
        reader->ReleaseCard();
        reader->Disconnect();
        SimFor(port).TakeCard(port, nullptr);
    }
}

TEST_F(ReaderObjectTest, MoreTagsReportedThanTheRoomStillConnectsTheFirst) {
    for (const wchar_t* port : {L"COM1", L"USB1"}) {
        // The reported count is far beyond the tags present, so it must not be used unchecked as
        // the number of entries to read.
        SimFor(port).ReportTagCount(200);
        ConnectTo(port, L"card4k");
        reader->ConnectCard();
        EXPECT_EQ(reader->GetCardType(), CARD_TYPE_MIFARE_4K) << port;
        reader->ReleaseCard();
        reader->Disconnect();
        SimFor(port).TakeCard(port, nullptr);
    }
}

TEST_F(ReaderObjectTest, SetKeyFillsTheTableOrTheReader) {
    ConnectTo(L"COM1");
    const BYTE key[6] = {1, 2, 3, 4, 5, 6};
    // Key 15 of type 0x61 goes to entry 15 * 2 + 1 = 31.
    reader->SetKey(FALSE, 0x61, 15, key);
    EXPECT_EQ(std::memcmp(reader->KeyEntry(31), key, 6), 0);
    reader->SetKey(FALSE, 0x60, 0, key);
    EXPECT_EQ(std::memcmp(reader->KeyEntry(0), key, 6), 0);
    EXPECT_KIT_ERROR(reader->SetKey(FALSE, 0x62, 0, key), L"Invalid parameter", L"ACR120Base");
    // Key numbers end at 15; number 16 would be entry 32, past the last one.
    EXPECT_KIT_ERROR(reader->SetKey(FALSE, 0x60, 16, key), L"Invalid parameter", L"ACR120Base");
    // Keys for the table stay in the object: neither the accepted nor the refused calls reach the
    // driver.
    EXPECT_TRUE(serialSim.Calls("ACR120_WriteMasterKey").empty());

    const BYTE other[6] = {9, 8, 7, 6, 5, 4};
    reader->SetKey(TRUE, 0x61, 3, other);
    auto calls = serialSim.Calls("ACR120_WriteMasterKey");
    ASSERT_EQ(calls.size(), 1u);
    // The last number is the key's place in the reader, 3 * 2 + 1 = 7, counted as in the table.
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"0", "1", "7", "090807060504"}));
    EXPECT_EQ(std::vector<BYTE>(reader->KeyEntry(7), reader->KeyEntry(7) + 6),
              std::vector<BYTE>(6, 0))
        << "the table is not changed";

    // SetPort refuses a new name while the reader is open, so the serial port is closed before
    // USB1 is set.
    reader->Disconnect();
    ConnectTo(L"USB1");
    reader->SetKey(TRUE, 0x60, 2, other);
    calls = usbSim.Calls("ACR120_WriteMasterKey");
    ASSERT_EQ(calls.size(), 1u);
    // Key 2 of type 0x60 is number 2 * 2 = 4. The USB call has one argument less than the serial
    // one.
    EXPECT_EQ(calls[0].arguments, (std::vector<std::string>{"0", "4", "090807060504"}));
    usbSim.InjectResult("ACR120_WriteMasterKey", -2030, FALSE);
    // The same text as for a bad argument above, but with the source ACR120, because here the
    // driver refused.
    EXPECT_KIT_ERROR(reader->SetKey(TRUE, 0x60, 2, other), L"Invalid parameter", L"ACR120");
}

// A poll stuck in the driver: the monitor is terminated while it holds the
// reader's lock, inside a driver call.
TEST_F(ReaderObjectTest, DisconnectReturnsWhenThePollHangs) {
    reader->SetMonitorStopLimit(kShortStopLimit);
    // 30 seconds are far beyond the 5300 ms allowed below, so a Disconnect that waits for the poll
    // to finish fails the test.
    serialSim.SetDelay("ACR120_ListTag", 30000);
    ConnectTo(L"COM1");
    reader->StartMonitor(nullptr, WM_CARD_EVENT);
    ASSERT_TRUE(PollIsInTheDriver(serialSim));
    ASSERT_TRUE(ReturnsWithin(kShortStopLimit + kStopMargin, [&] { reader->Disconnect(); }));
    EXPECT_FALSE(reader->IsReaderConnected());
    EXPECT_TRUE(reader->IsDriverAbandoned());
    EXPECT_TRUE(serialSim.Calls("ACR120_Close").empty()) << "the stuck driver is not called";

    // This test holds the driver libraries loaded too, so they cannot come
    // back fresh: Connect says so instead of calling the stuck driver.
    ASSERT_TRUE(ReturnsWithin(kStopMargin, [&] {
        EXPECT_KIT_ERROR(reader->Connect(),
                         L"Requested operation requires additional DLL that is missing or "
                         L"cannot be loaded",
                         L"ACR120Base");
        EXPECT_KIT_ERROR(reader->ConnectCard(), kNotConnected, L"ACR120Base");
        // The terminated monitor held the reader's lock. This call must return all the same, as
        // must the destructor below.
        reader->ReleaseCard();
    }));
    ASSERT_TRUE(ReturnsWithin(kStopMargin, [&] { reader.reset(); }));
}

// Run in a copy of this program, where only the reader object loads the
// drivers, so that they can be unloaded and loaded afresh.
TEST(ReaderAfterAHungPoll, ConnectsAgainWithFreshDrivers) {
    if (IsChildRun()) {
        CReaderProbe reader;
        reader.SetMonitorStopLimit(kShortStopLimit);
        reader.SetPort(L"COM1");
        reader.Connect(); // loads the drivers
        // The library is mapped only once Connect has loaded it, so the simulator can be reached
        // and slowed no earlier than here.
        CSimControl stuck(GetModuleHandleW(L"ACR120.dll"));
        ASSERT_TRUE(stuck.IsComplete());
        stuck.SetDelay("ACR120_ListTag", 30000);
        reader.StartMonitor(nullptr, WM_CARD_EVENT);
        ASSERT_TRUE(PollIsInTheDriver(stuck));
        ASSERT_TRUE(ReturnsWithin(kShortStopLimit + kStopMargin, [&] { reader.Disconnect(); }));
        EXPECT_TRUE(reader.IsDriverAbandoned());

        ASSERT_TRUE(ReturnsWithin(kStopMargin, [&] { reader.Connect(); }));
        EXPECT_TRUE(reader.IsReaderConnected());
        EXPECT_FALSE(reader.IsDriverAbandoned());
        // The first control object belongs to the library that was unloaded, so a new one is made
        // and the old one is not used again.
        CSimControl fresh(GetModuleHandleW(L"ACR120.dll"));
        ASSERT_TRUE(fresh.IsComplete());
        const auto calls = fresh.Journal();
        ASSERT_FALSE(calls.empty());
        // The journal of a fresh library starts empty, so the first entry is the open made by the
        // second Connect. The old library's journal would begin with calls made before the hang.
        EXPECT_EQ(calls[0].entry, "ACR120_Open") << "a fresh driver, opened by this Connect";
        ASSERT_TRUE(ReturnsWithin(kStopMargin, [&] { reader.StartMonitor(nullptr, 0x8000); }));
        ASSERT_TRUE(ReturnsWithin(kStopMargin, [&] { reader.Disconnect(); }));
        EXPECT_FALSE(reader.IsDriverAbandoned()) << "a poll that answers is stopped, not killed";
        return;
    }
    // Both drivers go beside the copy although only COM1 is used, since a missing one makes
    // Connect fail for either kind of port.
    EXPECT_EQ(RunCopyOfThisProgram({L"ACR120.dll", L"ACR120U.dll"}, L"ReaderAfterAHungPoll.*"), 0);
}

TEST_F(ReaderObjectTest, BytesToHexWritesUpperCaseDigits) {
    const BYTE bytes[] = {0x00, 0x0F, 0xA5, 0xFF};
    // Two digits for each of the 4 bytes and the terminating zero make 9.
    wchar_t text[9];
    BytesToHex(bytes, 4, text);
    EXPECT_STREQ(text, L"000FA5FF");
    // With no bytes the terminator is still written, which wipes the text of the first call.
    BytesToHex(bytes, 0, text);
    EXPECT_STREQ(text, L"");
}

// A reader beside only one of the two driver libraries: constructed, it
// loads nothing, and connecting an ACR120 port is kit error 6.
TEST(ReaderWithoutDrivers, ConnectingAnAcr120PortFailsWithKitError6) {
    if (IsChildRun()) {
        CACR120Base reader;
        for (const wchar_t* port : {L"COM1", L"USB1"}) {
            reader.SetPort(port);
            EXPECT_KIT_ERROR(reader.Connect(),
                             L"Requested operation requires additional DLL that is missing or "
                             L"cannot be loaded",
                             L"ACR120Base");
            EXPECT_FALSE(reader.IsReaderConnected());
        }
        return;
    }
    // The two runs leave out one driver each, and both ports are tried in both. COM1 therefore
    // fails even when only the USB driver is absent.
    EXPECT_EQ(RunCopyOfThisProgram({L"ACR120U.dll"}, L"ReaderWithoutDrivers.*"), 0)
        << "only ACR120U.dll beside the program";
    EXPECT_EQ(RunCopyOfThisProgram({L"ACR120.dll"}, L"ReaderWithoutDrivers.*"), 0)
        << "only ACR120.dll beside the program";
}

} // namespace
