// The PC/SC bus against the simulated smart card service: what it sends,
// how it reads the answers of readers that differ, and its failure paths.
#include "support/ChildProcess.h"
#include "support/ReaderFixture.h"
#include "support/Wait.h"

#include "readerkit/reader/PcscBus.h"
#include "tools/wholefile/WholeFile.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

namespace {

using PcscBusTest = ReaderFixture<CACR120Mifare>;

const wchar_t kNoCard[] = L"No card in reachable range or card is not selected";
const wchar_t kReaderGone[] =
    L"The PC/SC reader is not available: it was unplugged, or no reader has that name";

// The commands sent since the journal was cleared, as hex.
std::vector<std::string> Commands(CSimControl& sim) {
    // Argument 0 of a journalled SCardTransmit is the whole command as upper-case hex without
    // spaces.
    std::vector<std::string> commands;
    for (const auto& call : sim.Calls("SCardTransmit")) {
        commands.push_back(call.arguments[0]);
    }
    return commands;
}

std::vector<std::string> CommandsStartingWith(CSimControl& sim, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& command : Commands(sim)) {
        // A command shorter than the prefix compares unequal, so it is simply left out.
        if (command.compare(0, prefix.size(), prefix) == 0) {
            found.push_back(command);
        }
    }
    return found;
}

// Returns 0 when the call succeeds, so an expected negative code also proves that the call threw.
// An exception of another type is not caught here.
INT16 DriverCodeOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const CACR120Exception& e) {
        return e.GetDriverCode();
    }
    return 0;
}

TEST_F(PcscBusTest, AnEmptyReaderIsNoCardWhateverTheServiceAnswers) {
    ConnectTo(kPcscPort);
    for (int profile : {0, 1}) {
        pcscSim.SetPcscProfile(profile);
        // The source is ACR120, as for a code returned by a driver, although no ACR120 driver is
        // involved. The kit's own refusals carry ACR120Base.
        EXPECT_KIT_ERROR(reader->ConnectCard(), kNoCard, L"ACR120");
        EXPECT_FALSE(reader->IsCardConnected());
    }
}

TEST_F(PcscBusTest, LoginsNameTheSectorsFirstBlockWithTheKeyInTheVolatileSlot) {
    ConnectTo(kPcscPort, L"card4k");
    reader->ConnectCard();
    pcscSim.ClearJournal();
    reader->SetKey(FALSE, 0x60, 0, kTransportKey);
    reader->Login(1, FALSE, 0x60, 0);
    reader->ReadBlock(4);
    reader->Login(35, FALSE, 0x60, 0);
    // The key is loaded once; nothing refused, so no login resets the field.
    const std::vector<std::string> expected = {"FF82000006FFFFFFFFFFFF", "FF860000050100046000",
                                               "FFB0000410", "FF860000050100B06000"};
    EXPECT_EQ(Commands(pcscSim), expected);
}

// A field reset (a reconnect that resets the card) only after the card
// refused a command, and the key loaded into the reader only when the slot
// holds another: a whole card read with one key loads it once and never
// resets, on either profile (the second keeps keys in non-volatile memory,
// where each load is an EEPROM write).
TEST_F(PcscBusTest, AFieldResetOnlyAfterARefusalAndAKeyLoadedOnce) {
    ConnectTo(kPcscPort, L"card1k");
    for (int profile : {0, 1}) {
        // A reader of the profile, opened as such: the key structure it
        // takes is learnt once a reader is open.
        reader->Disconnect();
        pcscSim.SetPcscProfile(profile);
        reader->Connect();
        reader->ConnectCard();
        pcscSim.ClearJournal();
        reader->SetKey(FALSE, 0x60, 0, kTransportKey);
        for (BYTE sector = 0; sector < 16; ++sector) {
            reader->Login(sector, FALSE, 0x60, 0);
            reader->ReadBlock(BYTE(sector * 4));
        }
        // The key structure the reader takes: the volatile one, or (the
        // second profile, after refusing that) the non-volatile one.
        const std::string loadKeys = profile == 0 ? "FF8200" : "FF8220";
        EXPECT_TRUE(pcscSim.Calls("SCardReconnect").empty()) << profile << ": no refusal, no reset";
        EXPECT_EQ(CommandsStartingWith(pcscSim, loadKeys).size(), 1u) << profile;

        // A refused login halts the card: the next login resets the field
        // once, checks the UID and loads the key again (a reset may drop it).
        const BYTE wrong[6] = {1, 2, 3, 4, 5, 6};
        reader->SetKey(FALSE, 0x60, 1, wrong);
        EXPECT_EQ(DriverCodeOf([&] { reader->Login(2, FALSE, 0x60, 1); }), -4011);
        pcscSim.ClearJournal();
        reader->Login(3, FALSE, 0x60, 0);
        reader->ReadBlock(12);
        EXPECT_EQ(pcscSim.Calls("SCardReconnect").size(), 1u) << profile;
        EXPECT_EQ(Commands(pcscSim).front(), "FFCA000000") << "the UID checked first";
        EXPECT_EQ(CommandsStartingWith(pcscSim, "FF82").size(), 1u) << profile;
        EXPECT_EQ(CommandsStartingWith(pcscSim, loadKeys).size(), 1u) << profile;
        reader->ReleaseCard();
    }
}

// A login to the sector the card is authenticated to already, with the same
// key and type, sends nothing; another sector, key type or key does, and so
// does any login after a refusal or a trailer write (the keys may be others).
TEST_F(PcscBusTest, ALoginToTheSectorAuthenticatedAlreadySendsNothing) {
    ConnectTo(kPcscPort, L"card1k");
    reader->ConnectCard();
    const BYTE wrong[6] = {1, 2, 3, 4, 5, 6};
    reader->SetKey(FALSE, 0x60, 0, kTransportKey);
    reader->SetKey(FALSE, 0x61, 0, kTransportKey);
    reader->SetKey(FALSE, 0x60, 1, wrong);
    const auto logins = [&] { return CommandsStartingWith(pcscSim, "FF86").size(); };
    const struct {
        const char* what;
        std::function<void()> before; // on the card logged in to sector 1 with key A
        BYTE sector;
        BYTE keyType;
        size_t sent; // logins sent for the login to the sector
    } cases[] = {
        {"the same sector, key and type", [] {}, 1, 0x60, 0},
        {"after a read of the sector", [&] { reader->ReadBlock(4); }, 1, 0x60, 0},
        {"after a data write", [&] { reader->WriteBlock(5, std::vector<BYTE>(16, 1).data()); }, 1,
         0x60, 0},
        {"another sector", [] {}, 2, 0x60, 1},
        {"key B", [] {}, 1, 0x61, 1},
        {"after a refused login",
         [&] { EXPECT_EQ(DriverCodeOf([&] { reader->Login(1, FALSE, 0x60, 1); }), -4011); }, 1,
         0x60, 1},
        {"after a trailer write",
         [&] { reader->WriteTrailer(1, kTransportKey, kTransportKey, 0, 0, 0, 1); }, 1, 0x60, 1},
    };
    for (const auto& c : cases) {
        reader->Login(1, FALSE, 0x60, 0);
        c.before();
        pcscSim.ClearJournal();
        // (A card may refuse its readable key B: what counts is what is sent.)
        DriverCodeOf([&] { reader->Login(c.sector, FALSE, c.keyType, 0); });
        EXPECT_EQ(logins(), c.sent) << c.what;
    }
}

// A card that refused a command stays halted after its session: the session
// ends with a reset, so the next one (CardMemo's next button, another
// program's) logs in with the right key at once.
TEST_F(PcscBusTest, ACardHaltedInOneSessionServesTheNext) {
    ConnectTo(kPcscPort, L"card1k");
    const BYTE wrong[6] = {1, 2, 3, 4, 5, 6};
    reader->ConnectCard();
    reader->SetKey(FALSE, 0x60, 1, wrong);
    EXPECT_EQ(DriverCodeOf([&] { reader->Login(1, FALSE, 0x60, 1); }), -4011);
    reader->ReleaseCard();
    reader->ConnectCard();
    reader->SetKey(FALSE, 0x60, 0, kTransportKey);
    EXPECT_EQ(DriverCodeOf([&] { reader->Login(1, FALSE, 0x60, 0); }), 0);
    reader->ReadBlock(4);
    reader->ReleaseCard();
}

// The key that opened the last sector is tried first as key A, then as key
// B: a sector both keys read is read with key A, whose value a dump keeps.
TEST_F(PcscBusTest, TheKeyThatWorkedIsTriedAsKeyAFirst) {
    const BYTE k[6] = {7, 7, 7, 7, 7, 7};
    const BYTE other[6] = {8, 8, 8, 8, 8, 8};
    SetSector(0, other, k, 0, 0, 0, 3); // only key B = k opens sector 0
    SetSector(1, k, k, 0, 0, 0, 3);
    ConnectTo(kPcscPort, L"card1k");
    reader->ConnectCard();
    CSectorLogin login(*reader, true);
    CSectorRead read;
    ASSERT_TRUE(ReadSector(login, 0, {MifareKeyOf(k)}, read));
    EXPECT_EQ(read.key.keyType, MIFARE_KEY_TYPE_B);
    ASSERT_TRUE(ReadSector(login, 1, {MifareKeyOf(k)}, read));
    EXPECT_EQ(read.key.keyType, MIFARE_KEY_TYPE_A);
}

// Where a card's sectors share a key, a search tries the key and type that
// opened the previous sector first: a dictionary whose right key is last
// costs refusals (each a field reset) in the first sector only.
TEST_F(PcscBusTest, AKeySearchTriesTheKeyThatOpenedThePreviousSectorFirst) {
    const BYTE k1[6] = {1, 1, 1, 1, 1, 1}, k2[6] = {2, 2, 2, 2, 2, 2}, k3[6] = {3, 3, 3, 3, 3, 3};
    for (int sector = 0; sector < 16; ++sector) {
        SetSector(sector, k3, k3, 0, 0, 0, 3);
    }
    ConnectTo(kPcscPort, L"card1k");
    reader->ConnectCard();
    pcscSim.ClearJournal();
    CSectorLogin login(*reader, true);
    const std::vector<CMifareKey> dictionary = {MifareKeyOf(k1), MifareKeyOf(k2), MifareKeyOf(k3)};
    for (BYTE sector = 0; sector < 16; ++sector) {
        CSectorRead read;
        ASSERT_TRUE(ReadSector(login, sector, dictionary, read)) << int(sector);
        EXPECT_TRUE(read.key.key == MifareKeyOf(k3)) << int(sector);
    }
    // Sector 0: k1 and k2 as key A and as key B are refused, k3 as key A opens.
    EXPECT_EQ(pcscSim.Calls("SCardReconnect").size(), 4u);
    // k1, k2 and k3 loaded as the search needs them, and again after each
    // reset (whether a reader keeps keys through one is not known).
    EXPECT_EQ(CommandsStartingWith(pcscSim, "FF82").size(), 5u);

    pcscSim.ClearJournal();
    for (BYTE sector = 0; sector < 16; ++sector) {
        const CSectorKeys found = FindSectorKeys(login, sector, dictionary);
        EXPECT_TRUE(found.keyA.key == MifareKeyOf(k3) && found.keyB.key == MifareKeyOf(k3))
            << int(sector);
    }
    // Key A opened every sector first time; key B (hidden) was found with k3
    // after k1 and k2 in sector 0 only.
    EXPECT_EQ(pcscSim.Calls("SCardReconnect").size(), 2u);
}

// A restore tries each sector's own image keys there first, and a key of
// zeros from the image (a raw dump's placeholder for a hidden key A) after
// the keys given: a card whose sectors have keys of their own, and a raw
// dump of a transport card, are planned without a refusal, and with no
// search for a key B that no block needs.
TEST_F(PcscBusTest, ARestoreTriesEachSectorsOwnKeysFirst) {
    for (int sector = 0; sector < 16; ++sector) {
        const BYTE own[6] = {0xA0, 0, 0, 0, 0, BYTE(sector)};
        SetSector(sector, own, own, 0, 0, 0, 3);
    }
    ConnectTo(kPcscPort, L"card1k");
    const struct {
        const char* what;
        std::vector<BYTE> image;
        std::vector<CMifareKey> given;
        size_t keyLoads; // key A of each sector: key B, which no block needs, is not looked for
    } cases[] = {
        {"keys of their own", folder.CardDump(L"card1k"), {MifareKeyOf(kTransportKey)}, 16},
        {"a raw dump, key A as zeros", {}, {MifareKeyOf(kTransportKey)}, 1},
    };
    for (const auto& c : cases) {
        std::vector<BYTE> image = c.image;
        if (image.empty()) {
            // The transport card as a raw dump shows it.
            ASSERT_TRUE(serialSim.CreateCard(L"card1k", 1, kUid1K));
            image = folder.CardDump(L"card1k");
            for (int sector = 0; sector < 16; ++sector) {
                std::fill_n(&image[size_t(sector * 4 + 3) * 16], 6, BYTE(0));
            }
        }
        pcscSim.TakeCard(kPcscPort, nullptr);
        ASSERT_TRUE(pcscSim.PutCard(kPcscPort, L"card1k"));
        reader->ConnectCard();
        pcscSim.ClearJournal();
        CSectorLogin login(*reader, true);
        CRestoreRequest request;
        request.dump = image;
        request.keys = c.given;
        const CRestorePlan plan = PlanRestore(login, request);
        EXPECT_TRUE(plan.writes.problems.empty()) << c.what;
        EXPECT_TRUE(plan.writes.writes.empty()) << c.what << ": the card holds the image";
        EXPECT_TRUE(pcscSim.Calls("SCardReconnect").empty()) << c.what << ": no refusal";
        EXPECT_EQ(CommandsStartingWith(pcscSim, "FF82").size(), c.keyLoads) << c.what;
        reader->ReleaseCard();
    }
}

// Readers of another maker refuse with other status words and keep keys only
// in non-volatile memory: the same failures reach the caller, and the key
// structure that worked is used from then on.
TEST_F(PcscBusTest, EveryRefusalReadsTheSameOnReadersThatDiffer) {
    const BYTE wrong[6] = {1, 2, 3, 4, 5, 6};
    for (int profile : {0, 1}) {
        // Set before the port is opened, so that the reader object meets the profile from its
        // first command on.
        pcscSim.SetPcscProfile(profile);
        ConnectTo(kPcscPort, L"card1k");
        reader->ConnectCard();
        // The wrong key goes into slot 1 and the right one into slot 0 later, so the second login
        // does not depend on overwriting the first key.
        reader->SetKey(FALSE, 0x60, 1, wrong);
        EXPECT_EQ(DriverCodeOf([&] { reader->Login(1, FALSE, 0x60, 1); }), -4011) << profile;
        reader->SetKey(FALSE, 0x60, 0, kTransportKey);
        // The first login may try more than one key structure. Clearing here leaves only the
        // second login to be counted.
        pcscSim.ClearJournal();
        reader->Login(1, FALSE, 0x60, 0);
        EXPECT_EQ(pcscSim.Calls("SCardReconnect").size(), 1u) << "selected again after a refusal";
        EXPECT_EQ(CommandsStartingWith(pcscSim, "FF82").size(), 1u)
            << "the key structure that worked is kept";
        // Characters 4 and 5 are the third byte of the command, the key structure: "FF8200..."
        // gives 00 for volatile memory, "FF8220..." gives 20 for non-volatile memory.
        EXPECT_EQ(CommandsStartingWith(pcscSim, "FF82")[0].substr(4, 2),
                  profile == 0 ? "00" : "20");
        reader->ReadBlock(5);
        reader->Disconnect();
        // Empties the reader, so that the next profile starts without a card on it.
        pcscSim.TakeCard(kPcscPort, nullptr);
    }
}

TEST_F(PcscBusTest, ValueBlocksAreReadAndWrittenButNeverChangedInPlace) {
    ConnectTo(kPcscPort, L"card1k");
    reader->ConnectCard();
    reader->SetKey(FALSE, 0x60, 0, kTransportKey);
    reader->Login(1, FALSE, 0x60, 0);
    reader->WriteValue(4, -1234);
    EXPECT_EQ(reader->ReadValue(4), -1234);
    // From here on the journal must stay empty, which shows that both calls are refused before
    // anything reaches the reader.
    pcscSim.ClearJournal();
    const wchar_t kNoChange[] = L"This reader cannot increment or decrement a value block (PC/SC "
                                L"readers have no such command)";
    EXPECT_KIT_ERROR(reader->IncrementValue(4, 5), kNoChange, L"ACR120Base");
    EXPECT_KIT_ERROR(reader->DecrementValue(4, 5), kNoChange, L"ACR120Base");
    EXPECT_TRUE(Commands(pcscSim).empty()) << "no read, add and write back";
    EXPECT_EQ(reader->ReadValue(4), -1234);
    // Not a value block: that layout repeats the value inverted in bytes 4 to 7. Here bytes 0 to 3
    // are 01 02 03 00, so FE FD FC FF would have to follow, but zeros do.
    const BYTE plain[16] = {1, 2, 3};
    reader->WriteBlock(5, plain);
    EXPECT_EQ(DriverCodeOf([&] { reader->ReadValue(5); }), -3020);
}

TEST_F(PcscBusTest, KeysStoredInTheReaderHaveNoCounterpart) {
    ConnectTo(kPcscPort, L"card1k");
    reader->ConnectCard();
    const wchar_t kNoStoredKeys[] =
        L"PC/SC readers keep no stored keys: give the key with the login";
    // The refusal does not depend on the card: one is connected here, and key type and slot are
    // valid.
    EXPECT_KIT_ERROR(reader->SetKey(TRUE, 0x60, 0, kTransportKey), kNoStoredKeys, L"ACR120Base");
    EXPECT_KIT_ERROR(reader->Login(0, TRUE, 0x60, 0), kNoStoredKeys, L"ACR120Base");
}

TEST_F(PcscBusTest, TheServiceStoppedAndAReaderNotThereAreKitErrors) {
    reader->SetPort(L"PCSC:No Such Reader");
    EXPECT_KIT_ERROR(reader->Connect(), kReaderGone, L"ACR120Base");
    ASSERT_TRUE(pcscSim.SetServiceRunning(FALSE));
    reader->SetPort(kPcscPort);
    EXPECT_KIT_ERROR(reader->Connect(), L"The smart card service (PC/SC) is not running",
                     L"ACR120Base");
    std::vector<std::wstring> ports;
    EnumPorts(ports);
    // A stopped service is no error for the enumeration: it returns normally and just lists no
    // PC/SC port.
    EXPECT_EQ(std::count(ports.begin(), ports.end(), std::wstring(kPcscPort)), 0);
    ASSERT_TRUE(pcscSim.SetServiceRunning(TRUE));
    EnumPorts(ports);
    EXPECT_EQ(std::count(ports.begin(), ports.end(), std::wstring(kPcscPort)), 1);
    // The same object connects after two failed attempts, so a failure leaves nothing behind that
    // blocks the next Connect.
    reader->Connect();
    // Stopped under an open reader: the next call says so.
    ASSERT_TRUE(pcscSim.SetServiceRunning(FALSE));
    EXPECT_KIT_ERROR(reader->ConnectCard(), L"The smart card service (PC/SC) is not running",
                     L"ACR120Base");
    // Running again before the fixture and its open reader are torn down.
    ASSERT_TRUE(pcscSim.SetServiceRunning(TRUE));
}

// What the service answers, as a program that diagnoses readers asks it,
// and discovery naming the service as where its readers came from.
TEST_F(PcscBusTest, TheServicesAnswerAndItsReadersAsDiscoveryFindsThem) {
    std::vector<std::wstring> readers;
    EXPECT_EQ(ListSmartCardReaders(readers), 0);
    EXPECT_EQ(readers, std::vector<std::wstring>{std::wstring(kPcscPort).substr(5)});
    std::vector<CDiscoveredPort> ports;
    DiscoverPorts(ports);
    ASSERT_FALSE(ports.empty());
    EXPECT_EQ(ports.back().name, kPcscPort);
    EXPECT_EQ(ports.back().source, PORT_SOURCE_SMART_CARD_SERVICE);

    ASSERT_TRUE(pcscSim.SetReader(kPcscPort, FALSE));
    EXPECT_EQ(DWORD(ListSmartCardReaders(readers)), 0x8010002Eu) << "no reader";
    EXPECT_TRUE(readers.empty());
    ASSERT_TRUE(pcscSim.SetServiceRunning(FALSE));
    EXPECT_EQ(DWORD(ListSmartCardReaders(readers)), 0x8010001Du) << "no service";
    ASSERT_TRUE(pcscSim.SetServiceRunning(TRUE));
}

TEST_F(PcscBusTest, NoReaderMeansNoPortAndNoWait) {
    ASSERT_TRUE(pcscSim.SetReader(kPcscPort, FALSE));
    std::vector<std::wstring> ports;
    const ULONGLONG start = GetTickCount64();
    EnumPorts(ports);
    // Bounds the time, so that an enumeration which waits for a reader to appear would fail here.
    EXPECT_LT(GetTickCount64() - start, 2000u);
    // Ports of other kinds may be listed, so only the PC/SC ones are ruled out.
    EXPECT_TRUE(std::none_of(ports.begin(), ports.end(),
                             [](const std::wstring& port) { return IsPcscPort(port.c_str()); }));
    reader->SetPort(kPcscPort);
    EXPECT_KIT_ERROR(reader->Connect(), kReaderGone, L"ACR120Base");
}

TEST_F(PcscBusTest, AReaderNameInAnyAlphabetIsItsPortName) {
    // Cyrillic, a Latin letter with a diacritic and a Chinese character in one name: a conversion
    // to a narrow code page on the way could change it, and the reader would not be found again.
    const std::wstring port = L"PCSC:Считыватель NFC \u00fc\u4e2d 1";
    ASSERT_TRUE(pcscSim.SetReader(port.c_str(), TRUE));
    std::vector<std::wstring> ports;
    EnumPorts(ports);
    EXPECT_EQ(std::count(ports.begin(), ports.end(), port), 1);
    ConnectTo(port.c_str(), L"card1k");
    reader->ConnectCard();
    reader->SetKey(FALSE, 0x60, 0, kTransportKey);
    reader->Login(0, FALSE, 0x60, 0);
    reader->ReadBlock(0);
    // Block 0 begins with the card's UID, so these four bytes prove that the card on this very
    // reader was read.
    EXPECT_EQ(std::vector<BYTE>(reader->Data().begin(), reader->Data().begin() + 4),
              std::vector<BYTE>(kUid1K, kUid1K + 4));
}

TEST_F(PcscBusTest, ACardSwappedBetweenTwoCallsIsNoCard) {
    ConnectTo(kPcscPort, L"card1k");
    reader->ConnectCard();
    reader->SetKey(FALSE, 0x60, 0, kTransportKey);
    reader->Login(1, FALSE, 0x60, 0);
    pcscSim.TakeCard(kPcscPort, nullptr);
    pcscSim.PutCard(kPcscPort, L"card4k");
    // Taken after the swap and before the write, so that it shows whether the write meant for the
    // first card lands on the second.
    const std::vector<BYTE> before = folder.CardDump(L"card4k");
    const BYTE data[16] = {0xAB};
    EXPECT_EQ(DriverCodeOf([&] { reader->WriteBlock(4, data); }), -3000);
    // A new login does select the card on the reader, but its UID differs from the one ConnectCard
    // saw, so it counts as no card until ConnectCard is called again.
    EXPECT_EQ(DriverCodeOf([&] { reader->Login(1, FALSE, 0x60, 0); }), -3000)
        << "selected again, the card is another";
    EXPECT_EQ(folder.CardDump(L"card4k"), before);
}

// The reader goes while a block write waits in the service.
TEST_F(PcscBusTest, AReaderUnpluggedDuringABlockWriteLeavesTheCardAsItWas) {
    ConnectTo(kPcscPort, L"card1k");
    reader->ConnectCard();
    reader->SetKey(FALSE, 0x60, 0, kTransportKey);
    reader->Login(1, FALSE, 0x60, 0);
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    // Set after the login, whose own commands would otherwise be held, and before the thread
    // starts, so that the write is sure to be caught.
    pcscSim.HoldCalls("SCardTransmit");
    // Written by the writer thread and read only after the join, so it needs no lock. It stays
    // empty when the write does not throw, and the comparison then fails.
    std::wstring error;
    std::thread writer([&] {
        try {
            const BYTE data[16] = {0xCD};
            reader->WriteBlock(4, data);
        } catch (const ICOMSrvException& e) {
            error = e.GetDescription().str();
        }
    });
    // Without this wait the reader could vanish before the write has begun, and the test would
    // show a plain refusal instead of an interrupted write.
    ASSERT_TRUE(WaitUntil([&] { return pcscSim.GetCallsInProgress() > 0; }, 5000));
    ASSERT_TRUE(pcscSim.SetReader(kPcscPort, FALSE));
    pcscSim.ReleaseCalls();
    writer.join();
    EXPECT_EQ(error, kReaderGone);
    EXPECT_EQ(folder.CardDump(L"card1k"), before);
}

// A card session is a transaction: another reader object (or program) waits
// for its end before it reaches the card.
TEST_F(PcscBusTest, ASessionKeepsOtherConnectionsOffTheCard) {
    ConnectTo(kPcscPort, L"card1k");
    reader->ConnectCard();
    CACR120Base other;
    other.SetPort(kPcscPort);
    other.Connect();
    std::atomic<bool> connected{false};
    // ConnectCard blocks while the first session lasts, so it needs a thread of its own: on this
    // one, ReleaseCard below would never be reached.
    std::thread second([&] {
        other.ConnectCard();
        connected = true;
        other.ReleaseCard();
    });
    // A passing run always spends the full 500 ms here, since the second connection must not come
    // through.
    EXPECT_FALSE(WaitUntil([&] { return connected.load(); }, 500));
    reader->ReleaseCard();
    EXPECT_TRUE(WaitUntil([&] { return connected.load(); }, 5000));
    // The lambda holds references to other and connected, so the thread has to end before they go
    // out of scope.
    second.join();
}

TEST_F(PcscBusTest, TheTraceHoldsStatusWordsAndNoKey) {
    wchar_t path[MAX_PATH];
    swprintf(path, MAX_PATH, L"%ls\\pcsc-trace.txt", folder.Path().c_str());
    reader->SetTraceFile(path);
    ConnectTo(kPcscPort, L"card1k");
    reader->ConnectCard();
    const BYTE key[6] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    reader->SetKey(FALSE, 0x60, 0, key);
    EXPECT_EQ(DriverCodeOf([&] { reader->Login(1, FALSE, 0x60, 0); }), -4011);
    std::vector<BYTE> bytes;
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    const std::string trace(bytes.begin(), bytes.end());
    EXPECT_NE(trace.find("SCardTransmit(FF 82 00 00 06 ** ** ** ** ** **) = 00000000 SW 90 00"),
              std::string::npos)
        << trace;
    EXPECT_NE(trace.find("SCardTransmit(FF 86 00 00 05 01 00 04 60 00) = 00000000 SW 63 00"),
              std::string::npos)
        << "a login shows its block, key type and slot: " << trace;
    for (const char* call : {"SCardConnect(\"ReaderSim Contactless 0\", shared) = 00000000",
                             "SCardBeginTransaction = 00000000"}) {
        EXPECT_NE(trace.find(call), std::string::npos) << call << "\n" << trace;
    }
    reader->SetKey(FALSE, 0x60, 0, kTransportKey);
    reader->Login(1, FALSE, 0x60, 0);
    reader->ReleaseCard();
    ASSERT_TRUE(ReadWholeFile(path, bytes));
    const std::string after(bytes.begin(), bytes.end());
    for (const char* call :
         {"SCardReconnect(shared, reset card) = 00000000",
          "SCardEndTransaction(leave card) = 00000000", "SCardDisconnect(leave card) = 00000000"}) {
        EXPECT_NE(after.find(call), std::string::npos) << call << "\n" << after;
    }
    EXPECT_EQ(trace.find("12 34"), std::string::npos);
    EXPECT_EQ(trace.find("123456"), std::string::npos);
}

// Each card name the kit knows, with its check byte, gives a tag type and,
// through it, a card type; a Plus in security level 1 is the Classic card of
// its size. Any other name, a wrong check byte, a short ATR or another RID
// names nothing.
TEST(PcscAtr, OnlyAStorageCardAtrNamesACard) {
    const struct {
        WORD name;
        BYTE check;
        BYTE tagType;
        CardType cardType;
    } names[] = {
        {0x0001, 0x6A, 2, CARD_TYPE_MIFARE_1K},
        {0x0002, 0x69, 3, CARD_TYPE_MIFARE_4K},
        {0x0003, 0x68, 5, CARD_TYPE_MIFARE_ULTRALIGHT},
        {0x0026, 0x4D, acr120::TAG_MIFARE_MINI, CARD_TYPE_MIFARE_MINI},
        {0x0036, 0x5D, acr120::TAG_MIFARE_2K, CARD_TYPE_MIFARE_2K},
        {0x0037, 0x5C, 3, CARD_TYPE_MIFARE_4K},
        {0x0000, 0x6B, 0, CARD_TYPE_UNKNOWN}, // no name given: a Classic 2K among others
        {0x0038, 0x53, 0, CARD_TYPE_UNKNOWN}, // a Plus in security level 2
        {0x003A, 0x51, 0, CARD_TYPE_UNKNOWN}, // UltraLight C
    };
    std::vector<BYTE> atr = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F, 0x0C, 0xA0, 0x00, 0x00,
                             0x03, 0x06, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x6A};
    for (const auto& n : names) {
        atr[13] = BYTE(n.name >> 8);
        atr[14] = BYTE(n.name);
        atr[19] = n.check;
        EXPECT_EQ(TagTypeFromAtr(atr.data(), atr.size()), n.tagType) << std::hex << n.name;
        EXPECT_EQ(CardTypeFromTag(TagTypeFromAtr(atr.data(), atr.size())), n.cardType)
            << std::hex << n.name;
        atr[19] ^= 0x01;
        EXPECT_EQ(TagTypeFromAtr(atr.data(), atr.size()), 0) << "a wrong check byte";
    }
    atr[14] = 0x01;
    atr[19] = 0x6A;
    EXPECT_EQ(TagTypeFromAtr(atr.data(), atr.size() - 1), 0) << "cut short";
    atr[8] = 0x01;
    EXPECT_EQ(TagTypeFromAtr(atr.data(), atr.size()), 0) << "not the PC/SC RID";
}

// A program with no ACR120 driver beside it: PC/SC readers work, and an
// ACR120 port is kit error 6 when it is connected.
TEST(ReaderWithoutAcr120Drivers, UsesPcscReadersAndRefusesAcr120PortsAtConnect) {
    if (IsChildRun()) {
        SimStateFolder folder;
        LoadedDriver service(L"winscard.dll");
        CSimControl& sim = service.Control();
        ASSERT_TRUE(sim.SetReader(kPcscPort, TRUE));
        ASSERT_TRUE(sim.CreateCard(L"card1k", 1, kUid1K));
        ASSERT_TRUE(sim.PutCard(kPcscPort, L"card1k"));
        CACR120Mifare reader;
        reader.SetPort(kPcscPort);
        reader.Connect();
        reader.ConnectCard();
        reader.SetKey(FALSE, 0x60, 0, kTransportKey);
        reader.Login(0, FALSE, 0x60, 0);
        reader.ReadBlock(1);
        reader.Disconnect();
        for (const wchar_t* port : {L"COM1", L"USB1"}) {
            reader.SetPort(port);
            EXPECT_KIT_ERROR(reader.Connect(),
                             L"Requested operation requires additional DLL that is missing or "
                             L"cannot be loaded",
                             L"ACR120Base");
        }
        return;
    }
    EXPECT_EQ(RunCopyOfThisProgram({}, L"ReaderWithoutAcr120Drivers.*"), 0);
    EXPECT_EQ(RunCopyOfThisProgram({L"ACR120U.dll"}, L"ReaderWithoutAcr120Drivers.*"), 0)
        << "both ACR120 drivers are needed, as before";
}

// A winscard.dll put beside a program is never loaded: the kit takes the
// system folder's. The one planted here is no service at all (the serial
// driver under the service's name).
TEST(PlantedWinscard, IsNotLoadedBesideTheProgram) {
    if (IsChildRun()) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring folder(self);
        folder.erase(folder.find_last_of(L'\\') + 1);
        ASSERT_TRUE(
            MoveFileW((folder + L"ACR120.dll").c_str(), (folder + L"winscard.dll").c_str()));
        SimStateFolder state;
        // The kit loads the service first: its reader keeps it while it lives.
        CACR120Base reader;
        reader.SetPort(kPcscPort);
        try {
            reader.Connect();
            ADD_FAILURE() << "no reader of that name yet";
        } catch (const CCodedException& error) {
            EXPECT_EQ(error.GetKitCode(), KERR_READER_UNAVAILABLE) << "no reader of that name yet";
        }
        wchar_t loaded[MAX_PATH] = {};
        GetModuleFileNameW(GetModuleHandleW(L"winscard.dll"), loaded, MAX_PATH);
        wchar_t system[MAX_PATH] = {};
        GetSystemDirectoryW(system, MAX_PATH);
        EXPECT_EQ(_wcsnicmp(loaded, system, wcslen(system)), 0)
            << "the system folder's, not " << std::string(loaded, loaded + wcslen(loaded));
        LoadedDriver service(L"winscard.dll");
        CSimControl& sim = service.Control();
        ASSERT_TRUE(sim.SetReader(kPcscPort, TRUE));
        ASSERT_TRUE(sim.CreateCard(L"card1k", 1, kUid1K));
        ASSERT_TRUE(sim.PutCard(kPcscPort, L"card1k"));
        reader.Connect();
        reader.ConnectCard();
        reader.ReleaseCard();
        reader.Disconnect();
        return;
    }
    EXPECT_EQ(RunCopyOfThisProgram({L"ACR120.dll"}, L"PlantedWinscard.*"), 0);
}

} // namespace
