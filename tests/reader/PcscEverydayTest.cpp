// A PC/SC reader under Windows' everyday conditions, against the simulated
// service: another program on the card, a reset it made or the service made,
// the service restarting, and readers that answer in ways of their own.
#include "support/ChildProcess.h"
#include "support/ReaderFixture.h"
#include "support/Wait.h"

#include "readerkit/reader/EnumPorts.h"
#include "readerkit/reader/PcscBus.h"

#include <algorithm>
#include <functional>

namespace {

using PcscEverydayTest = ReaderFixture<CACR120Mifare>;

const DWORD kInUseWait = 400;

std::vector<std::string> Commands(CSimControl& sim) {
    std::vector<std::string> commands;
    for (const auto& call : sim.Calls("SCardTransmit")) {
        commands.push_back(call.arguments[0]);
    }
    return commands;
}

size_t CountStartingWith(const std::vector<std::string>& commands, const std::string& prefix) {
    return size_t(std::count_if(commands.begin(), commands.end(), [&](const std::string& c) {
        return c.compare(0, prefix.size(), prefix) == 0;
    }));
}

// The kit error a call throws; -1 for none, -2 for another failure.
LONG KitErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CCodedException& error) {
        return error.GetKitCode();
    } catch (const ICOMSrvException&) {
        return -2;
    }
    return -1;
}

INT16 DriverCodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CACR120Exception& error) {
        return error.GetDriverCode();
    }
    return 0;
}

// Another program on the card: readersim's "hold", started and holding.
class CPeer {
public:
    CPeer(const std::wstring& mode)
        : m_program(L"readersim.exe hold \"" + std::wstring(kPcscPort) + L"\" " + mode +
                    L" 60000") {}
    ~CPeer() { m_program.Terminate(); }
    bool Holding() {
        return m_program.Started() &&
               WaitUntil(
                   [&] { return m_program.OutputSoFar().find("holding") != std::string::npos; },
                   15000);
    }
    std::string Output() const { return m_program.OutputSoFar(); }
    void End() { m_program.Terminate(); }

private:
    CChildProgram m_program;
};

// A transaction another program holds is waited for only within the bound,
// then "the card is in use by another program"; an exclusive connection is
// refused at once; a shared connection without a transaction is no
// obstacle. Once the other program ends, the card works again.
TEST_F(PcscEverydayTest, AnotherProgramHoldingTheCardIsInUseWithinTheBound) {
    SetPcscInUseWait(kInUseWait);
    ConnectTo(kPcscPort, L"card1k");
    const struct {
        const wchar_t* mode;
        bool inUse;
        DWORD within; // milliseconds
    } cases[] = {
        {L"transaction", true, kInUseWait + 1500},
        {L"exclusive", true, 1000},
        {L"shared", false, 2000},
    };
    for (const auto& c : cases) {
        CPeer peer(c.mode);
        ASSERT_TRUE(peer.Holding()) << peer.Output();
        const ULONGLONG start = GetTickCount64();
        const LONG error = KitErrorOf([&] { reader->ConnectCard(); });
        const ULONGLONG took = GetTickCount64() - start;
        EXPECT_EQ(error, c.inUse ? LONG(KERR_CARD_IN_USE) : -1) << c.mode;
        EXPECT_LT(took, c.within) << c.mode;
        if (c.inUse) {
            EXPECT_EQ(KitErrorOf([&] { reader->ListCards(); }), LONG(KERR_CARD_IN_USE)) << c.mode;
        }
        reader->ReleaseCard();
        peer.End();
        // The other program's connection is gone with it.
        EXPECT_TRUE(
            WaitUntil([&] { return KitErrorOf([&] { reader->ConnectCard(); }) == -1; }, 5000))
            << c.mode;
        reader->GetSerialNumber();
        EXPECT_EQ(reader->Data(), std::vector<BYTE>(kUid1K, kUid1K + 4)) << c.mode;
        reader->ReleaseCard();
    }
    SetPcscInUseWait(5000);
}

// Another program resets the card during our session: the command the
// service did not send is sent again after the connection takes the reset in
// (the same UID, the login made again), never "No card"; a reset after which
// the card is gone is "No card".
TEST_F(PcscEverydayTest, ACardResetByAnotherProgramIsTakenIn) {
    ConnectTo(kPcscPort, L"card1k");
    const std::vector<BYTE> dump = folder.CardDump(L"card1k");
    for (const bool cardLeaves : {false, true}) {
        reader->ConnectCard();
        reader->SetKey(FALSE, 0x60, 0, kTransportKey);
        reader->Login(1, FALSE, 0x60, 0);
        reader->ReadBlock(4);
        std::string output;
        ASSERT_EQ(RunProgram(L"readersim.exe reset \"" + std::wstring(kPcscPort) + L"\"", output),
                  0)
            << output;
        if (cardLeaves) {
            pcscSim.TakeCard(kPcscPort, nullptr);
            EXPECT_EQ(DriverCodeOf([&] { reader->ReadBlock(5); }), -3000);
            ASSERT_TRUE(pcscSim.PutCard(kPcscPort, L"card1k"));
        } else {
            pcscSim.ClearJournal();
            reader->ReadBlock(5);
            EXPECT_EQ(reader->Data(), std::vector<BYTE>(&dump[5 * 16], &dump[6 * 16]));
            const auto reconnects = pcscSim.Calls("SCardReconnect");
            ASSERT_EQ(reconnects.size(), 1u);
            EXPECT_EQ(reconnects[0].arguments.back(), "0") << "the card left as it is";
            EXPECT_EQ(CountStartingWith(Commands(pcscSim), "FF86"), 1u) << "logged in again";
        }
        reader->ReleaseCard();
    }
}

// Resets one after another in one session are each taken in: before a read
// (the login made again), before a login (its key loaded again first: the
// reader's key numbers may hold another program's keys by then), and after a
// refusal (the field reset the next login makes finds the card).
TEST_F(PcscEverydayTest, EveryResetOfASessionIsTakenIn) {
    ConnectTo(kPcscPort, L"card1k");
    const std::vector<BYTE> dump = folder.CardDump(L"card1k");
    const auto resetByAnotherProgram = [] {
        std::string output;
        EXPECT_EQ(RunProgram(L"readersim.exe reset \"" + std::wstring(kPcscPort) + L"\"", output),
                  0)
            << output;
    };
    reader->ConnectCard();
    reader->SetKey(FALSE, 0x60, 0, kTransportKey);
    const BYTE wrong[6] = {1, 2, 3, 4, 5, 6};
    reader->SetKey(FALSE, 0x60, 1, wrong);
    reader->Login(1, FALSE, 0x60, 0);
    for (BYTE block : {4, 5, 6}) {
        resetByAnotherProgram();
        pcscSim.ClearJournal();
        reader->ReadBlock(block);
        EXPECT_EQ(reader->Data(), std::vector<BYTE>(&dump[block * 16], &dump[block * 16 + 16]))
            << int(block);
        EXPECT_EQ(CountStartingWith(Commands(pcscSim), "FF86"), 1u) << int(block);
    }
    resetByAnotherProgram();
    pcscSim.ClearJournal();
    reader->Login(2, FALSE, 0x60, 0);
    const std::vector<std::string> login = Commands(pcscSim);
    ASSERT_EQ(login.size(), 4u) << "a login, the UID, the key and the login again";
    EXPECT_EQ(login[0].compare(0, 4, "FF86"), 0);
    EXPECT_EQ(login[1].compare(0, 4, "FFCA"), 0);
    EXPECT_EQ(login[2].compare(0, 4, "FF82"), 0);
    EXPECT_EQ(login[3].compare(0, 4, "FF86"), 0);
    reader->ReadBlock(8);
    EXPECT_EQ(DriverCodeOf([&] { reader->Login(3, FALSE, 0x60, 1); }), -4011);
    resetByAnotherProgram();
    reader->Login(3, FALSE, 0x60, 0);
    reader->ReadBlock(12);
    EXPECT_EQ(reader->Data(), std::vector<BYTE>(&dump[12 * 16], &dump[13 * 16]));
    reader->ReleaseCard();
}

// A transaction left idle past the service's limit has its card reset by the
// service (Windows: 5 s): the session carries on.
TEST_F(PcscEverydayTest, AnIdleTransactionsResetIsTakenIn) {
    pcscSim.SetIdleResetLimit(200);
    ConnectTo(kPcscPort, L"card1k");
    const std::vector<BYTE> dump = folder.CardDump(L"card1k");
    reader->ConnectCard();
    reader->SetKey(FALSE, 0x60, 0, kTransportKey);
    reader->Login(1, FALSE, 0x60, 0);
    reader->ReadBlock(4);
    Sleep(400); // the transaction idles past the limit
    reader->ReadBlock(6);
    EXPECT_EQ(reader->Data(), std::vector<BYTE>(&dump[6 * 16], &dump[7 * 16]));
    EXPECT_EQ(pcscSim.Calls("SCardReconnect").size(), 1u);
}

// The service stops (the last reader unplugged, since Windows 8) and starts
// again: a session meanwhile fails at once with kit error 17, and the next
// one after the start works, on a context made again.
TEST_F(PcscEverydayTest, TheServiceRestartingDoesNotKillTheReader) {
    ConnectTo(kPcscPort, L"card1k");
    reader->ConnectCard();
    reader->ReleaseCard();
    ASSERT_TRUE(pcscSim.SetServiceRunning(FALSE));
    const ULONGLONG start = GetTickCount64();
    EXPECT_EQ(KitErrorOf([&] { reader->ConnectCard(); }), LONG(KERR_SMART_CARD_SERVICE));
    EXPECT_LT(GetTickCount64() - start, 1000u) << "no wait for the service";
    ASSERT_TRUE(pcscSim.SetServiceRunning(TRUE));
    EXPECT_EQ(KitErrorOf([&] { reader->ConnectCard(); }), -1);
    reader->GetSerialNumber();
    EXPECT_EQ(reader->Data(), std::vector<BYTE>(kUid1K, kUid1K + 4));
    reader->ReleaseCard();
}

// Readers that answer in ways of their own all read the card: a T=0
// reader, GET DATA answered 6C xx or 61 xx, and every layout of key numbers.
// The layout that worked is kept for the reader's name: the next session
// loads its key once. A wrong key (63 00) is the card's answer and tries no
// other layout.
TEST_F(PcscEverydayTest, ReadersThatDifferAllReadTheCard) {
    const struct {
        int profile;
        const char* what;
        const char* login; // the login the reader takes, or ""
    } cases[] = {
        {0, "most readers", "FF860000050100046000"},
        {1, "another maker's (non-volatile keys)", "FF860000050100046000"},
        {2, "key numbers 80-159 volatile", "FF860000050100046050"},
        {3, "key types as key numbers", "FF860000050100046001"},
        {4, "a T=0 reader", ""},
        {5, "GET DATA answered 6C xx", ""},
        {6, "GET DATA answered 61 xx", ""},
    };
    const std::vector<BYTE> dump = folder.CardDump(L"card1k");
    for (const auto& c : cases) {
        ForgetPcscKeyLayouts();
        pcscSim.SetPcscProfile(c.profile);
        ConnectTo(kPcscPort, L"card1k");
        pcscSim.ClearJournal();
        reader->ConnectCard();
        reader->GetSerialNumber();
        EXPECT_EQ(reader->Data(), std::vector<BYTE>(kUid1K, kUid1K + 4)) << c.what;
        reader->SetKey(FALSE, 0x60, 0, kTransportKey);
        reader->Login(1, FALSE, 0x60, 0);
        reader->ReadBlock(4);
        EXPECT_EQ(reader->Data(), std::vector<BYTE>(&dump[4 * 16], &dump[5 * 16])) << c.what;
        if (*c.login) {
            const std::vector<std::string> sent = Commands(pcscSim);
            EXPECT_NE(std::find(sent.begin(), sent.end(), c.login), sent.end()) << c.what;
        }
        reader->ReleaseCard();

        pcscSim.ClearJournal();
        reader->ConnectCard();
        reader->Login(2, FALSE, 0x60, 0);
        reader->ReadBlock(8);
        EXPECT_EQ(CountStartingWith(Commands(pcscSim), "FF82"), 1u) << c.what << ": remembered";
        const BYTE wrong[6] = {1, 2, 3, 4, 5, 6};
        reader->SetKey(FALSE, 0x60, 1, wrong);
        pcscSim.ClearJournal();
        EXPECT_EQ(DriverCodeOf([&] { reader->Login(3, FALSE, 0x60, 1); }), -4011) << c.what;
        EXPECT_EQ(CountStartingWith(Commands(pcscSim), "FF86"), 1u)
            << c.what << ": a wrong key tries no other layout";
        reader->Disconnect();
        pcscSim.TakeCard(kPcscPort, nullptr);
    }
    pcscSim.SetPcscProfile(0);
}

// A reader plugged in between a call for the list's length and the call for
// the list itself: one allocating call lists every reader still.
TEST_F(PcscEverydayTest, PortDiscoveryListsTheReadersWhenOneArrivesMeanwhile) {
    const wchar_t kArriving[] = L"PCSC:ReaderSim Contactless 7";
    pcscSim.AddReaderAfterSizeQuery(kArriving);
    std::vector<std::wstring> readers;
    EXPECT_EQ(ListSmartCardReaders(readers), 0);
    EXPECT_NE(std::find(readers.begin(), readers.end(), L"ReaderSim Contactless 0"), readers.end());
    pcscSim.AddReaderAfterSizeQuery(L"");
    pcscSim.SetReader(kArriving, FALSE);
}

} // namespace
