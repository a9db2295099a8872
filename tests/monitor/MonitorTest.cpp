// The card monitor: what it posts to a window as cards come and go.
#include "support/ChildProcess.h"
#include "support/MessageCollector.h"
#include "support/ReaderFixture.h"
#include "support/Wait.h"

#include <thread>

namespace {

// Runs the monitor against simulated readers. Each test changes the simulated field, then checks
// the messages the window has received. The polls run beside the test, so the expected messages
// are awaited with a time limit.
class MonitorTest : public ReaderFixture<CACR120Base> {
protected:
    // Connects first and starts the monitor second. With no card given, the test starts from an
    // empty field.
    void Watch(const wchar_t* port, const wchar_t* card = nullptr) {
        ConnectTo(port, card);
        reader->StartMonitor(window.Window(), WM_CARD_EVENT);
    }
    // Counts run from the last Clear: WaitFor(2, ...) after WaitFor(1, ...) means one further
    // message, and the result holds the earlier one too.
    CMessageCollector window{WM_CARD_EVENT};
};

TEST_F(MonitorTest, CardPresentAtStartThenRemoved) {
    for (const wchar_t* port : kBusPorts) {
        // The window outlives each pass of the loop, so the messages of the previous port must go
        // before this port's are counted.
        window.Clear();
        Watch(port, L"card4k");
        // Well inside one poll interval: the first poll runs at once.
        EXPECT_EQ(window.WaitFor(1, 480), std::vector<WPARAM>{Arrival(CARD_TYPE_MIFARE_4K)})
            << port;
        SimFor(port).TakeCard(port, nullptr);
        EXPECT_EQ(window.WaitFor(2, 2000),
                  (std::vector<WPARAM>{Arrival(CARD_TYPE_MIFARE_4K), kRemoval}));
        // The arrival and the removal make 2. A monitor that posted its state at each poll, not
        // just the changes, would raise the count here.
        EXPECT_EQ(window.PumpFor(700).size(), 2u) << "nothing more for an empty field";
        reader->Disconnect();
    }
}

TEST_F(MonitorTest, EmptyFieldPostsNothingUntilACardArrives) {
    Watch(L"USB1");
    EXPECT_TRUE(window.PumpFor(1200).empty());
    usbSim.PutCard(L"USB1", L"cardul");
    EXPECT_EQ(window.WaitFor(1, 2000), std::vector<WPARAM>{Arrival(CARD_TYPE_MIFARE_ULTRALIGHT)});
}

TEST_F(MonitorTest, ExchangeBetweenPollsIsRemovalThenArrival) {
    for (const wchar_t* port : kBusPorts) {
        window.Clear();
        Watch(port, L"card1k");
        ASSERT_EQ(window.WaitFor(1, 1000).size(), 1u);
        // Stop the polls while the cards are swapped, so both changes fall
        // between two polls.
        reader->Disconnect();
        SimFor(port).TakeCard(port, nullptr);
        SimFor(port).PutCard(port, L"card4k");
        // Drops the card1k arrival from before the swap. The restarted monitor's first message is
        // then number 1, and it must be the 4K arrival with no removal before it.
        window.Clear();
        reader->Connect();
        reader->StartMonitor(window.Window(), WM_CARD_EVENT);
        EXPECT_EQ(window.WaitFor(1, 1000), std::vector<WPARAM>{Arrival(CARD_TYPE_MIFARE_4K)})
            << "a fresh start posts the card present";
        // This time the monitor keeps running. The two calls follow each other directly, so a poll
        // should see one card replaced by another, never an empty field. The window must still get
        // a removal before the new arrival, three messages in all.
        SimFor(port).TakeCard(port, nullptr);
        SimFor(port).PutCard(port, L"card1k");
        EXPECT_EQ(window.WaitFor(3, 2000),
                  (std::vector<WPARAM>{Arrival(CARD_TYPE_MIFARE_4K), kRemoval,
                                       Arrival(CARD_TYPE_MIFARE_1K)}))
            << port;
        reader->Disconnect();
        SimFor(port).TakeCard(port, nullptr);
    }
}

TEST_F(MonitorTest, SecondCardAddedCarriesTheFirstCardsType) {
    Watch(L"COM1", L"cardul");
    ASSERT_EQ(window.WaitFor(1, 1000).size(), 1u);
    // The first card stays in the field. The changed list is posted as a removal and an arrival,
    // but that arrival carries the Ultralight type again, not the 4K type of the card just added.
    serialSim.PutCard(L"COM1", L"card4k");
    EXPECT_EQ(window.WaitFor(3, 2000),
              (std::vector<WPARAM>{Arrival(CARD_TYPE_MIFARE_ULTRALIGHT), kRemoval,
                                   Arrival(CARD_TYPE_MIFARE_ULTRALIGHT)}));
}

TEST_F(MonitorTest, DriverErrorsPostNothingAndKeepTheLastGoodState) {
    Watch(L"COM1", L"card1k");
    ASSERT_EQ(window.WaitFor(1, 1000).size(), 1u);
    // Must come before the card is taken: from here the list call fails, so no poll can see the
    // empty field. A failed poll must not be read as a removal, and the count stays at 1.
    serialSim.InjectResult("ACR120_ListTag", -3030, TRUE);
    serialSim.TakeCard(L"COM1", nullptr);
    EXPECT_EQ(window.PumpFor(1300).size(), 1u) << "failed polls post nothing";
    // The card comes back before the driver answers again: no difference.
    serialSim.PutCard(L"COM1", L"card1k");
    // Cleared only once the card is back. The next good poll compares card1k with the state from
    // before the errors, also card1k, and posts nothing. Cleared earlier, a poll could find the
    // field empty and post a removal.
    serialSim.ClearInjections();
    EXPECT_EQ(window.PumpFor(1300).size(), 1u);
    serialSim.TakeCard(L"COM1", nullptr);
    EXPECT_EQ(window.WaitFor(2, 2000).back(), kRemoval) << "a real difference posts";
}

TEST_F(MonitorTest, CardInUseAcrossPollsPostsNothing) {
    Watch(L"USB1", L"card1k");
    ASSERT_EQ(window.WaitFor(1, 1000).size(), 1u);
    reader->ConnectCard();
    // Cleared after ConnectCard, so list calls from the polls before the session are not counted
    // against the pause.
    usbSim.ClearJournal();
    window.PumpFor(1300);
    EXPECT_TRUE(usbSim.Calls("ACR120_ListTags").empty()) << "the monitor is paused";
    reader->ReleaseCard();
    // The count is still 1: the resumed polls find the card they knew, so a card session shows up
    // neither as a removal nor as a new arrival.
    EXPECT_EQ(window.PumpFor(1300).size(), 1u);
    EXPECT_FALSE(usbSim.Calls("ACR120_ListTags").empty()) << "polling resumed";
}

TEST_F(MonitorTest, StaleBytesBehindAShortUsbSerialNumberAreNoChange) {
    // Set before the monitor starts, so that it holds for the first poll as well. If the
    // comparison took in bytes beyond the serial number's length, the same card could look like a
    // new one at a later poll.
    usbSim.SetStaleSerialBytes(TRUE);
    Watch(L"USB1", L"card1k");
    EXPECT_EQ(window.PumpFor(1800), std::vector<WPARAM>{Arrival(CARD_TYPE_MIFARE_1K)});
}

TEST_F(MonitorTest, ManyCardSessionsWhileThePollsRunNeverOverlapInTheDriver) {
    for (const wchar_t* port : kBusPorts) {
        CSimControl& sim = SimFor(port);
        // Slows the call that a poll makes on this kind of port, which gives an overlap more time
        // to show. PC/SC is asked for first, then the first letter decides: COM1 gives
        // ACR120_ListTag, USB1 gives ACR120_ListTags.
        sim.SetDelay(IsPcscPort(port)  ? "SCardConnect"
                     : port[0] == L'C' ? "ACR120_ListTag"
                                       : "ACR120_ListTags",
                     3);
        Watch(port, L"card1k");
        const BYTE key[6] = {1, 2, 3, 4, 5, 6};
        const ULONGLONG end = GetTickCount64() + 2500;
        int sessions = 0;
        while (GetTickCount64() < end) {
            reader->ConnectCard();
            reader->GetSerialNumber();
            reader->ReleaseCard();
            if (!IsPcscPort(port)) {
                // Runs after ReleaseCard, so this driver call is made while the polls are free to
                // run. The remainder keeps the number within 0 to 15: session 17 uses 1.
                reader->SetKey(TRUE, 0x60, BYTE(sessions % 16), key);
            }
            ++sessions;
        }
        // Without enough sessions, an overlap count of 0 would prove little.
        EXPECT_GT(sessions, 10);
        EXPECT_EQ(sim.GetOverlapCount(), 0) << port;
        reader->Disconnect();
        sim.TakeCard(port, nullptr);
    }
}

TEST_F(MonitorTest, DestroyingTheReaderStopsTheMonitorAndClosesTheReader) {
    Watch(L"COM1", L"card1k");
    ASSERT_EQ(window.WaitFor(1, 1000).size(), 1u);
    serialSim.ClearJournal();
    // The monitor is still running and the card is still on the reader, with no Disconnect before,
    // so the destructor alone has to end both.
    reader.reset();
    const auto calls = serialSim.Journal();
    ASSERT_FALSE(calls.empty());
    // The close must be the last call. A poll that outlived it would leave a list call behind it
    // in the journal.
    EXPECT_EQ(calls.back().entry, "ACR120_Close");
    serialSim.ClearJournal();
    Sleep(1200);
    EXPECT_TRUE(serialSim.Journal().empty()) << "no poll after destruction";
}

// A PC/SC reader's monitor waits on the service: it lists the field when
// the service reports a change, and a stop cancels the wait at once.
TEST_F(MonitorTest, PcscMonitorWaitsForTheServiceAndStopsAtOnce) {
    Watch(kPcscPort, L"card1k");
    ASSERT_EQ(window.WaitFor(1, 1000), std::vector<WPARAM>{Arrival(CARD_TYPE_MIFARE_1K)});
    // Cleared after the arrival, so that connections made to identify the card do not count as
    // polls below.
    pcscSim.ClearJournal();
    EXPECT_EQ(window.PumpFor(1200).size(), 1u) << "nothing more";
    EXPECT_TRUE(pcscSim.Calls("SCardConnect").empty()) << "no polls while nothing changes";
    pcscSim.TakeCard(kPcscPort, nullptr);
    EXPECT_EQ(window.WaitFor(2, 1000).back(), kRemoval);
    const ULONGLONG start = GetTickCount64();
    reader->Disconnect();
    EXPECT_LT(GetTickCount64() - start, 1000u) << "the wait is cancelled, not run out";
    EXPECT_FALSE(pcscSim.Calls("SCardGetStatusChangeW").empty());
}

// Unplugged while watched: a removal, then a clear error on the next call,
// and no hang in the monitor or in Disconnect.
TEST_F(MonitorTest, PcscReaderUnpluggedIsARemovalThenAnError) {
    Watch(kPcscPort, L"card4k");
    ASSERT_EQ(window.WaitFor(1, 1000).size(), 1u);
    // Only the reader goes, with the card still on it. The monitor has to report this as a removal
    // all the same.
    ASSERT_TRUE(pcscSim.SetReader(kPcscPort, FALSE));
    EXPECT_EQ(window.WaitFor(2, 2000),
              (std::vector<WPARAM>{Arrival(CARD_TYPE_MIFARE_4K), kRemoval}));
    EXPECT_KIT_ERROR(reader->ConnectCard(),
                     L"The PC/SC reader is not available: it was unplugged, or no reader has that "
                     L"name",
                     L"ACR120Base");
    // Plugged in again with the card on it: the monitor hears of it.
    ASSERT_TRUE(pcscSim.SetReader(kPcscPort, TRUE));
    ASSERT_TRUE(pcscSim.PutCard(kPcscPort, L"card1k"));
    // Neither Connect nor StartMonitor is called again, so the monitor must have lived through the
    // unplugging. The third message follows the 4K arrival and the removal.
    EXPECT_EQ(window.WaitFor(3, 2000).back(), Arrival(CARD_TYPE_MIFARE_1K));
    const ULONGLONG start = GetTickCount64();
    reader->Disconnect();
    EXPECT_LT(GetTickCount64() - start, 1000u);
}

// The PC/SC monitor lists the field from what the service's wait reported:
// a card exchanged is a removal and an arrival, with no connection to the
// card and no command to it.
TEST_F(MonitorTest, PcscMonitorListsTheFieldWithoutACommand) {
    Watch(kPcscPort, L"card1k");
    ASSERT_EQ(window.WaitFor(1, 1000).size(), 1u);
    pcscSim.ClearJournal();
    pcscSim.TakeCard(kPcscPort, nullptr);
    pcscSim.PutCard(kPcscPort, L"card4k");
    EXPECT_EQ(window.WaitFor(3, 3000), (std::vector<WPARAM>{Arrival(CARD_TYPE_MIFARE_1K), kRemoval,
                                                            Arrival(CARD_TYPE_MIFARE_4K)}));
    EXPECT_TRUE(pcscSim.Calls("SCardConnect").empty());
    EXPECT_TRUE(pcscSim.Calls("SCardTransmit").empty());
    reader->Disconnect();
}

// A change the PC/SC monitor hears while the caller holds a card session is
// posted once the session ends: here a card exchanged during it.
TEST_F(MonitorTest, APcscFieldChangeDuringASessionIsPostedWhenItEnds) {
    Watch(kPcscPort, L"card1k");
    ASSERT_EQ(window.WaitFor(1, 1000).size(), 1u);
    reader->ConnectCard();
    pcscSim.ClearJournal();
    pcscSim.TakeCard(kPcscPort, nullptr);
    pcscSim.PutCard(kPcscPort, L"card4k");
    // The monitor's wait returns with the change while the session runs.
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& call : pcscSim.Journal()) {
                if (call.entry.compare(0, 21, "SCardGetStatusChangeW") == 0) {
                    return true;
                }
            }
            return false;
        },
        3000));
    EXPECT_EQ(window.PumpFor(300).size(), 1u) << "nothing posted during the session";
    reader->ReleaseCard();
    EXPECT_EQ(window.WaitFor(3, 3000), (std::vector<WPARAM>{Arrival(CARD_TYPE_MIFARE_1K), kRemoval,
                                                            Arrival(CARD_TYPE_MIFARE_4K)}));
    reader->Disconnect();
}

// A monitor started again on an open reader reports the field as it is now,
// not as the last one saw it.
TEST_F(MonitorTest, APcscMonitorStartedAgainReportsTheFieldAsItIsNow) {
    Watch(kPcscPort, L"card1k");
    ASSERT_EQ(window.WaitFor(1, 1000).size(), 1u);
    reader->StopMonitor();
    pcscSim.TakeCard(kPcscPort, nullptr);
    window.Clear();
    reader->StartMonitor(window.Window(), WM_CARD_EVENT);
    EXPECT_TRUE(window.PumpFor(1500).empty()) << "nothing for an empty field";
    pcscSim.PutCard(kPcscPort, L"card4k");
    EXPECT_EQ(window.WaitFor(1, 3000), std::vector<WPARAM>{Arrival(CARD_TYPE_MIFARE_4K)});
    reader->Disconnect();
}

// Another program on the card (Windows' card probing, a middleware): the
// monitor posts nothing for it, and never holds up the caller's thread:
// Disconnect returns at once.
TEST_F(MonitorTest, AnotherProgramOnTheCardNeitherPostsNorHoldsUpTheCaller) {
    Watch(kPcscPort, L"card1k");
    ASSERT_EQ(window.WaitFor(1, 1000).size(), 1u);
    CChildProgram peer(L"readersim.exe hold \"" + std::wstring(kPcscPort) +
                       L"\" transaction 60000");
    ASSERT_TRUE(
        WaitUntil([&] { return peer.OutputSoFar().find("holding") != std::string::npos; }, 15000))
        << peer.OutputSoFar();
    EXPECT_EQ(window.PumpFor(800).size(), 1u) << "nothing posted for the other program";
    const ULONGLONG start = GetTickCount64();
    reader->Disconnect();
    EXPECT_LT(GetTickCount64() - start, 1000u);
    peer.Terminate();
}

// The smart card service stops (its last reader unplugged) and starts again:
// the card is reported gone, then present again, without a Disconnect and
// Connect of the program's; the monitor stops at once meanwhile.
TEST_F(MonitorTest, ThePcscMonitorWatchesAgainAfterTheServiceRestarts) {
    Watch(kPcscPort, L"card1k");
    ASSERT_EQ(window.WaitFor(1, 1000).size(), 1u);
    ASSERT_TRUE(pcscSim.SetServiceRunning(FALSE));
    EXPECT_EQ(window.WaitFor(2, 3000).back(), kRemoval);
    ASSERT_TRUE(pcscSim.SetServiceRunning(TRUE));
    EXPECT_EQ(window.WaitFor(3, 8000).back(), Arrival(CARD_TYPE_MIFARE_1K));
    ASSERT_TRUE(pcscSim.SetServiceRunning(FALSE));
    EXPECT_EQ(window.WaitFor(4, 3000).back(), kRemoval);
    const ULONGLONG start = GetTickCount64();
    reader->Disconnect();
    EXPECT_LT(GetTickCount64() - start, 1000u) << "the back-off ends at once";
    ASSERT_TRUE(pcscSim.SetServiceRunning(TRUE));
}

} // namespace
