// The simulated drivers, called directly as the vendor's drivers would be.
#include "support/ChildProcess.h"
#include "support/SimFixture.h"

#include "readerkit/reader/ACR120Api.h"
#include "readersim/MifareCard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace {

using namespace acr120;

// The two lists differ in the listing calls: GetID and ListTag belong to the serial driver,
// ListTags to the USB one. The Exports test also checks that these names are absent on the other
// side.
const char* const kSerialEntries[] = {"ACR120_Open",
                                      "ACR120_Close",
                                      "ACR120_GetID",
                                      "ACR120_ListTag",
                                      "ACR120_Select",
                                      "ACR120_MultiTagSelect",
                                      "ACR120_WriteMasterKey",
                                      "ACR120_Login",
                                      "ACR120_Read",
                                      "ACR120_Write",
                                      "ACR120_ReadValue",
                                      "ACR120_WriteValue",
                                      "ACR120_Inc",
                                      "ACR120_Dec",
                                      "ACR120_ReadEEPROM",
                                      "ACR120_WriteEEPROM"};
const char* const kUsbEntries[] = {
    "ACR120_Open",   "ACR120_Close",          "ACR120_ListTags",   "ACR120_MultiTagSelect",
    "ACR120_Select", "ACR120_WriteMasterKey", "ACR120_Login",      "ACR120_Read",
    "ACR120_Write",  "ACR120_ReadValue",      "ACR120_WriteValue", "ACR120_Inc",
    "ACR120_Dec",    "ACR120_ReadEEPROM",     "ACR120_WriteEEPROM"};

// Differs from the transport key, so a login shows which of the two keys a sector holds.
const BYTE kNewKey[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};

// A trailer with key A, conditions c0-c3 and key B.
std::vector<BYTE> Trailer(const BYTE* keyA, int c0, int c1, int c2, int c3, const BYTE* keyB) {
    // The block is built in its stored order: key A in bytes 0-5, access bits in 6-8, one free
    // byte at 9 and key B in 10-15. Both key pointers must give six readable bytes.
    std::vector<BYTE> trailer(keyA, keyA + 6);
    const auto bits = readersim::ComposeAccessBits(c0, c1, c2, c3);
    trailer.insert(trailer.end(), bits.begin(), bits.end());
    trailer.push_back(0);
    trailer.insert(trailer.end(), keyB, keyB + 6);
    return trailer;
}

// The members depend on their order: the state folder comes first, then the driver, then its
// control and the entry points taken from it. Destruction runs the other way, so the driver is
// gone before its folder. Each test starts with card1k on COM1 and no port open.
class SerialDriverTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(sim.CreateCard(L"card1k", 1, kUid1K));
        ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    }

    // Opens COM1, selects the one card; returns the handle.
    INT16 OpenAndSelect() {
        const INT16 handle = open(0, 0);
        // A function that returns a value cannot use ASSERT, so a failure here is recorded and the
        // test goes on.
        EXPECT_EQ(handle, 0);
        UINT8 count = 0, types[16] = {}, serials[160] = {};
        UINT32 haveType = 0;
        EXPECT_EQ(listTag(handle, 1, &count, &haveType, types, serials), 0);
        Reselect(handle);
        return handle;
    }
    // After a refusal the card answers nothing but a new selection.
    void Reselect(INT16 handle) {
        UINT8 serial[10] = {}, type = 0, selected[10] = {};
        // The serial number field is ten bytes wide: four from the card, the rest zero, just as
        // the list reports it.
        std::memcpy(serial, kUid1K, 4);
        UINT32 one = 1;
        EXPECT_EQ(select(handle, 1, serial, &one, &type, selected), 0);
    }

    SimStateFolder folder;
    LoadedDriver driver{L"ACR120.dll"};
    CSimControl& sim = driver.Control();
    // The transport key, writable as the driver's key argument is.
    BYTE key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    OpenFn open = driver.Get<OpenFn>("ACR120_Open");
    CloseFn close = driver.Get<CloseFn>("ACR120_Close");
    GetIDFn getId = driver.Get<GetIDFn>("ACR120_GetID");
    ListTagFn listTag = driver.Get<ListTagFn>("ACR120_ListTag");
    MultiTagSelectFn select = driver.Get<MultiTagSelectFn>("ACR120_MultiTagSelect");
    WriteMasterKeyFn writeMasterKey = driver.Get<WriteMasterKeyFn>("ACR120_WriteMasterKey");
    LoginFn login = driver.Get<LoginFn>("ACR120_Login");
    ReadFn read = driver.Get<ReadFn>("ACR120_Read");
    WriteFn write = driver.Get<WriteFn>("ACR120_Write");
    ReadEEPROMFn readEeprom = driver.Get<ReadEEPROMFn>("ACR120_ReadEEPROM");
    WriteEEPROMFn writeEeprom = driver.Get<WriteEEPROMFn>("ACR120_WriteEEPROM");
};

TEST(Exports, EveryEntryPointOfBothDriversResolvesByName) {
    SimStateFolder folder;
    // Both drivers stay loaded together, although most of their entry points share the same names.
    LoadedDriver serial(L"ACR120.dll");
    LoadedDriver usb(L"ACR120U.dll");
    for (const char* name : kSerialEntries) {
        EXPECT_NE(GetProcAddress(serial.Module(), name), nullptr) << name;
    }
    for (const char* name : kUsbEntries) {
        EXPECT_NE(GetProcAddress(usb.Module(), name), nullptr) << name;
    }
    EXPECT_EQ(GetProcAddress(usb.Module(), "ACR120_GetID"), nullptr);
    EXPECT_EQ(GetProcAddress(usb.Module(), "ACR120_ListTag"), nullptr);
    EXPECT_EQ(GetProcAddress(serial.Module(), "ACR120_ListTags"), nullptr);
}

TEST_F(SerialDriverTest, PortsAndHandles) {
    // The port argument counts from 0, so 0 is COM1 and 1 is COM2.
    EXPECT_EQ(open(1, 0), ERR_PORT_INVALID) << "no reader on COM2";
    EXPECT_EQ(open(8, 0), ERR_PORT_INVALID);
    EXPECT_EQ(open(0, 0), 0);
    // The port counts as occupied even for the process that already holds it; the first handle
    // goes on working, as the GetID call below shows.
    EXPECT_EQ(open(0, 0), ERR_PORT_OCCUPIED);
    EXPECT_EQ(close(5), ERR_HANDLE_INVALID);
    UINT8 count = 0, stations[256] = {};
    EXPECT_EQ(getId(3, &count, stations), ERR_HANDLE_INVALID);
    EXPECT_EQ(getId(0, &count, stations), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(stations[0], 1);
    EXPECT_EQ(close(0), 0);
    // Closing gives the handle up, so a second close is refused like that of a handle never
    // opened.
    EXPECT_EQ(close(0), ERR_HANDLE_INVALID);
}

TEST_F(SerialDriverTest, EepromRegister5StartsAt0x42) {
    // The register belongs to the reader: it is read and written here without selecting a card.
    const INT16 handle = open(0, 0);
    UINT8 value = 0;
    EXPECT_EQ(readEeprom(handle, 1, 5, &value), 0);
    EXPECT_EQ(value, 0x42);
    EXPECT_EQ(writeEeprom(handle, 1, 5, 0x46), 0);
    EXPECT_EQ(readEeprom(handle, 1, 5, &value), 0);
    EXPECT_EQ(value, 0x46);
    // The control interface reads the register past the driver's calls and finds the written
    // value.
    EXPECT_EQ(sim.GetEeprom(0), 0x46);
}

TEST_F(SerialDriverTest, ListAndSelectDescribeTheCard) {
    const INT16 handle = open(0, 0);
    UINT8 count = 0, types[16] = {}, serials[160] = {};
    UINT32 haveType = 0;
    ASSERT_EQ(listTag(handle, 1, &count, &haveType, types, serials), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(haveType, 1u);
    EXPECT_EQ(types[0], TAG_MIFARE_1K);
    EXPECT_EQ(std::memcmp(serials, kUid1K, 4), 0);
    // A list entry has ten bytes whatever the card's number needs, so the six behind a 4-byte
    // number must be zero.
    EXPECT_EQ(std::vector<BYTE>(serials + 4, serials + 10), std::vector<BYTE>(6, 0));

    UINT8 wrong[10] = {9, 9, 9, 9};
    UINT8 type = 0, selected[10] = {};
    UINT32 one = 1;
    // A serial number not in the field is refused without disturbing the right card, which the
    // next call selects from the same list.
    EXPECT_EQ(select(handle, 1, wrong, &one, &type, selected), ERR_NO_CARD);
    EXPECT_EQ(select(handle, 1, serials, &one, &type, selected), 0);
    EXPECT_EQ(type, TAG_MIFARE_1K);
    EXPECT_EQ(std::memcmp(selected, serials, 10), 0);
}

TEST_F(SerialDriverTest, LoginWithKeyAKeyBAndStoredKeyThenReadWrite) {
    const INT16 handle = OpenAndSelect();
    BYTE data[16] = {};
    // The refused read also halts the card, which is why even the right key fails on the next line
    // until the card is selected again.
    EXPECT_EQ(read(handle, 1, 1, data), ERR_NOT_AUTHORIZED) << "no login yet";
    EXPECT_EQ(login(handle, 1, 0, SERIAL_KEY_A, 0, key), ERR_LOGIN_FAILED)
        << "the refusal halted the card";
    Reselect(handle);
    EXPECT_EQ(login(handle, 1, 0, SERIAL_KEY_A, 0, key), 0);
    BYTE written[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    EXPECT_EQ(write(handle, 1, 1, written), 0);
    EXPECT_EQ(read(handle, 1, 1, data), 0);
    EXPECT_EQ(std::memcmp(data, written, 16), 0);
    // The login opened sector 0, blocks 0-3; block 4 is the first of sector 1.
    EXPECT_EQ(read(handle, 1, 4, data), ERR_NOT_AUTHORIZED) << "outside the sector";
    Reselect(handle);

    // Key B of the transport configuration can be read, so it serves for nothing.
    EXPECT_EQ(login(handle, 1, 1, SERIAL_KEY_B, 0, key), 0);
    EXPECT_EQ(read(handle, 1, 4, data), ERR_NOT_AUTHORIZED);
    Reselect(handle);

    // Stores the transport key under number 7. A login with a stored key names that number and
    // passes no key bytes, and block 8 is the first of sector 2.
    EXPECT_EQ(writeMasterKey(handle, 1, 7, key), 0);
    EXPECT_EQ(login(handle, 1, 2, SERIAL_STORED_KEY_A, 7, nullptr), 0);
    EXPECT_EQ(read(handle, 1, 8, data), 0);
    EXPECT_EQ(login(handle, 1, 2, SERIAL_STORED_KEY_A, 6, nullptr), ERR_LOGIN_FAILED)
        << "stored key 6 is all zero";
    EXPECT_EQ(read(handle, 1, 8, data), ERR_NOT_AUTHORIZED) << "a failed login ends access";
}

TEST_F(SerialDriverTest, TrailerWriteIsStoredAndAnsweredWithReadBackError) {
    const INT16 handle = OpenAndSelect();
    ASSERT_EQ(login(handle, 1, 3, SERIAL_KEY_A, 0, key), 0);
    // Conditions 0 for the three data blocks and 1 for the trailer. Only key A changes, so the
    // logins below can tell the old key from the new.
    std::vector<BYTE> trailer = Trailer(kNewKey, 0, 0, 0, 1, kTransportKey);
    // Block 15 is the trailer of sector 3 (3 * 4 + 3). The code is an error although the bytes are
    // stored: key A reads back as zeros, so it cannot match what was written. A caller has to
    // expect this answer after a trailer write.
    EXPECT_EQ(write(handle, 1, 15, trailer.data()), ERR_READ_AFTER_OPERATION);
    const std::vector<BYTE> dump = folder.CardDump(L"card1k");
    ASSERT_EQ(dump.size(), 1024u);
    // Byte 240 (15 * 16) starts the block in the dump. The file holds key A as written, unlike a
    // read through the driver.
    EXPECT_EQ(std::vector<BYTE>(dump.begin() + 15 * 16, dump.begin() + 16 * 16), trailer);

    // Key A reads back as zeros, access bits and the readable key B as stored.
    BYTE data[16];
    // The new key is needed from here on. The cast is there because the entry point takes a
    // writable pointer.
    ASSERT_EQ(login(handle, 1, 3, SERIAL_KEY_A, 0, const_cast<BYTE*>(kNewKey)), 0);
    ASSERT_EQ(read(handle, 1, 15, data), 0);
    EXPECT_EQ(std::vector<BYTE>(data, data + 6), std::vector<BYTE>(6, 0));
    EXPECT_EQ(std::vector<BYTE>(data + 6, data + 16),
              std::vector<BYTE>(trailer.begin() + 6, trailer.end()));

    EXPECT_EQ(login(handle, 1, 3, SERIAL_KEY_A, 0, key), ERR_LOGIN_FAILED) << "old key";
    Reselect(handle);
    EXPECT_EQ(login(handle, 1, 2, SERIAL_KEY_A, 0, key), 0) << "other sectors keep theirs";
}

TEST_F(SerialDriverTest, AccessConditionsAreEnforced) {
    const INT16 handle = OpenAndSelect();
    ASSERT_EQ(login(handle, 1, 1, SERIAL_KEY_A, 0, key), 0);
    // Data area 0 read-only (condition 2), area 1 key B only (condition 3), trailer 3.
    std::vector<BYTE> trailer = Trailer(kTransportKey, 2, 3, 0, 3, kNewKey);
    ASSERT_EQ(write(handle, 1, 7, trailer.data()), ERR_READ_AFTER_OPERATION);
    BYTE data[16] = {0x55};
    EXPECT_EQ(write(handle, 1, 4, data), ERR_NOT_AUTHORIZED) << "read-only area";
    // Each refusal halts the card, so a check that follows one needs a new selection and a new
    // login. The ASSERT leaves only the lambda, not the test.
    const auto loginAgain = [&] {
        Reselect(handle);
        ASSERT_EQ(login(handle, 1, 1, SERIAL_KEY_A, 0, key), 0);
    };
    loginAgain();
    EXPECT_EQ(read(handle, 1, 4, data), 0);
    EXPECT_EQ(read(handle, 1, 5, data), ERR_NOT_AUTHORIZED) << "key B only";
    loginAgain();
    EXPECT_EQ(write(handle, 1, 6, data), 0);
    // Condition 3 on the trailer: only key B changes keys now.
    std::vector<BYTE> other = Trailer(kNewKey, 2, 3, 0, 3, kNewKey);
    EXPECT_EQ(write(handle, 1, 7, other.data()), ERR_NOT_AUTHORIZED);
    Reselect(handle);
    // Key B is hidden under this trailer condition, so it now counts as a key: it opens block 5
    // and may replace the trailer.
    ASSERT_EQ(login(handle, 1, 1, SERIAL_KEY_B, 0, const_cast<BYTE*>(kNewKey)), 0);
    EXPECT_EQ(read(handle, 1, 5, data), 0);
    EXPECT_EQ(write(handle, 1, 7, other.data()), ERR_READ_AFTER_OPERATION);
}

TEST_F(SerialDriverTest, ListNeverWritesPastTheRoom) {
    // With the fixture's card there are 21 in the field, five more than the list has room for.
    for (int i = 0; i < 20; ++i) {
        const BYTE uid[4] = {0x70, 0, 0, BYTE(i)};
        const std::wstring name = L"many" + std::to_wstring(i);
        ASSERT_TRUE(sim.CreateCard(name.c_str(), 1, uid));
        ASSERT_TRUE(sim.PutCard(L"COM1", name.c_str()));
    }
    const INT16 handle = open(0, 0);
    // Eight bytes behind each array's real room are filled with 0xEE and must come back unchanged.
    UINT8 count = 0, types[16 + 8], serials[160 + 8];
    std::memset(types, 0xEE, sizeof types);
    std::memset(serials, 0xEE, sizeof serials);
    UINT32 haveType = 0;
    ASSERT_EQ(listTag(handle, 1, &count, &haveType, types, serials), 0);
    EXPECT_EQ(count, 16);
    EXPECT_EQ(std::vector<BYTE>(types + 16, types + 24), std::vector<BYTE>(8, 0xEE));
    EXPECT_EQ(std::vector<BYTE>(serials + 160, serials + 168), std::vector<BYTE>(8, 0xEE));

    // From here on the count no longer says how many entries were filled: 40 are reported with
    // room for 16. Code that walks the list by count has to cap it at its own array size.
    sim.ReportTagCount(40);
    ASSERT_EQ(listTag(handle, 1, &count, &haveType, types, serials), 0);
    EXPECT_EQ(count, 40) << "a test can make the driver report more than it wrote";
    EXPECT_EQ(std::vector<BYTE>(serials + 160, serials + 168), std::vector<BYTE>(8, 0xEE));
}

TEST(DriverReload, MemoryPersistsAcrossAReloadOfTheDriver) {
    // Declared outside the loop: the folder outlives both driver instances and carries the card
    // from the first run to the second.
    SimStateFolder folder;
    BYTE key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    BYTE note[16] = {'k', 'e', 'p', 't'};
    UINT8 serial[10] = {0x11, 0x22, 0x33, 0x44}, type = 0, selected[10];
    UINT32 one = 1;
    for (int run = 0; run < 2; ++run) {
        LoadedDriver driver(L"ACR120.dll");
        ASSERT_EQ(GetModuleHandleW(L"ACR120.dll"), driver.Module()) << "loaded once at a time";
        // The second run creates nothing, so it can only succeed if the card and its place on COM1
        // were read back from the folder.
        if (run == 0) {
            ASSERT_TRUE(driver.Control().CreateCard(L"card1k", 1, kUid1K));
            ASSERT_TRUE(driver.Control().PutCard(L"COM1", L"card1k"));
        }
        const INT16 handle = driver.Get<OpenFn>("ACR120_Open")(0, 0);
        // The first run does not close its port. Getting handle 0 again shows that unloading
        // released it.
        ASSERT_EQ(handle, 0) << "a fresh driver instance in run " << run;
        ASSERT_EQ(driver.Get<MultiTagSelectFn>("ACR120_MultiTagSelect")(handle, 1, serial, &one,
                                                                        &type, selected),
                  0);
        ASSERT_EQ(driver.Get<LoginFn>("ACR120_Login")(handle, 1, 0, SERIAL_KEY_A, 0, key), 0);
        BYTE data[16] = {};
        if (run == 0) {
            ASSERT_EQ(driver.Get<WriteFn>("ACR120_Write")(handle, 1, 2, note), 0);
        } else {
            ASSERT_EQ(driver.Get<ReadFn>("ACR120_Read")(handle, 1, 2, data), 0);
            EXPECT_EQ(std::memcmp(data, note, 16), 0);
        }
    }
    // Had a module stayed loaded, the second run would have used the first one's memory and proved
    // nothing about the folder.
    EXPECT_EQ(GetModuleHandleW(L"ACR120.dll"), nullptr);
}

TEST_F(SerialDriverTest, InjectedResultsOnceOrAlwaysAndCardLeavingAfterCalls) {
    const INT16 handle = OpenAndSelect();
    // FALSE injects the result into one call, TRUE into every later call of that entry. The
    // injected login failure does not halt the card, so the next login works without a new
    // selection.
    sim.InjectResult("ACR120_Login", -4011, FALSE);
    EXPECT_EQ(login(handle, 1, 0, SERIAL_KEY_A, 0, key), -4011);
    EXPECT_EQ(login(handle, 1, 0, SERIAL_KEY_A, 0, key), 0);
    sim.InjectResult("ACR120_Read", -3030, TRUE);
    BYTE data[16];
    EXPECT_EQ(read(handle, 1, 1, data), -3030);
    EXPECT_EQ(read(handle, 1, 1, data), -3030);

    // One more call is answered, then the card is gone. Login is used here because the read
    // injection above is still in force.
    sim.LeaveFieldAfter(1);
    EXPECT_EQ(login(handle, 1, 0, SERIAL_KEY_A, 0, key), 0);
    EXPECT_EQ(login(handle, 1, 0, SERIAL_KEY_A, 0, key), ERR_NO_CARD);
    UINT8 count = 9, types[16], serials[160];
    UINT32 haveType = 0;
    // An empty field is no error: the list succeeds and sets the count to 0, replacing the 9 put
    // there beforehand.
    EXPECT_EQ(listTag(handle, 1, &count, &haveType, types, serials), 0);
    EXPECT_EQ(count, 0);
}

// Chaos: a session's faults come from the seed, the session and the call's
// index, so a session meets the same faults again, another session others.
TEST_F(SerialDriverTest, ChaosReplaysTheFaultsOfASession) {
    const INT16 handle = OpenAndSelect();
    ASSERT_EQ(login(handle, 1, 0, SERIAL_KEY_A, 0, key), 0);
    readersim::SimChaos chaos = {};
    chaos.seed = 42;
    // Rates are out of 10000: 3000 makes about 3 calls in 10 fail and 1000 delays about 1 in 10,
    // by at most a millisecond here.
    chaos.fail = 3000;
    chaos.delay = 1000;
    chaos.maxDelayMilliseconds = 1;
    const auto run = [&](UINT32 session) {
        chaos.session = session;
        // Setting chaos again starts the call index anew, so the second run of session 7 can
        // repeat the first.
        sim.SetChaos(&chaos);
        std::vector<int> results;
        BYTE data[16];
        for (int i = 0; i < 60; ++i) {
            results.push_back(read(handle, 1, 1, data));
        }
        sim.SetChaos(nullptr);
        return results;
    };
    const std::vector<int> first = run(7);
    EXPECT_EQ(run(7), first);
    EXPECT_NE(run(8), first);
    const auto failures = std::count_if(first.begin(), first.end(), [](int r) { return r < 0; });
    // Of 60 calls about 18 should fail (60 * 0.3); the limits on both sides leave wide room for
    // what the seed yields.
    EXPECT_GT(failures, 6);
    EXPECT_LT(failures, 36) << "about 3 in 10";
    for (int result : first) {
        EXPECT_TRUE(result == 0 || result == ERR_INTERNAL || result == ERR_NO_CARD ||
                    result == ERR_OPERATION_FAILED)
            << result;
    }
    BYTE data[16];
    // The login made before the runs still holds: these faults change the answer and leave the
    // card's state alone.
    EXPECT_EQ(read(handle, 1, 1, data), 0) << "chaos off";
}

TEST_F(SerialDriverTest, ChaosListsOddCardsAndTakesCardsAwayAfterTheEffect) {
    const INT16 handle = OpenAndSelect();
    // The serial number of blank4k, a card that a new state already has; the swap below is
    // recognised by it.
    const BYTE blank4k[4] = {0x7E, 0x21, 0x94, 0xC2};
    // A new state's other cards on another reader: none is free.
    ASSERT_TRUE(sim.PutCard(L"USB1", L"blank1k"));
    ASSERT_TRUE(sim.PutCard(L"USB1", L"blank4k"));
    readersim::SimChaos chaos = {};
    // 10000 of 10000: every list is an odd one.
    chaos.oddList = 10000;
    sim.SetChaos(&chaos);
    // With no card free, a card passing by joins the list.
    UINT8 count = 0, types[16] = {}, serials[160] = {};
    UINT32 haveType = 0;
    ASSERT_EQ(listTag(handle, 1, &count, &haveType, types, serials), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(std::memcmp(serials, kUid1K, 4), 0);
    // Byte 10 begins the second entry, so this is the first byte of the added card's serial
    // number.
    EXPECT_EQ(serials[10], 0xC4);
    // With a card free, it may take the first one's place instead.
    ASSERT_TRUE(sim.TakeCard(L"USB1", L"blank4k"));
    bool swapped = false;
    // Whether the free card takes the place varies from list to list, so several are tried.
    for (int i = 0; i < 16 && !swapped; ++i) {
        ASSERT_EQ(listTag(handle, 1, &count, &haveType, types, serials), 0);
        swapped = std::memcmp(serials, blank4k, 4) == 0;
    }
    ASSERT_TRUE(swapped);
    // The free card replaced the first one instead of joining it.
    EXPECT_EQ(count, 1);
    sim.SetChaos(nullptr);

    // A write that takes effect, then the card leaves: its answer is lost.
    UINT32 one = 1;
    UINT8 type = 0, selected[10] = {};
    // Chaos is off, yet the swapped card can be selected: it now really lies on COM1.
    ASSERT_EQ(select(handle, 1, serials, &one, &type, selected), 0);
    ASSERT_EQ(login(handle, 1, 0, SERIAL_KEY_A, 0, key), 0);
    // With odd lists off, the leaving card is the one fault left, and it strikes at every chance.
    chaos.oddList = 0;
    chaos.leaveAfter = 10000;
    sim.SetChaos(&chaos);
    BYTE data[16] = {0x5E};
    // The caller sees a failure although the block has changed, so ERR_NO_CARD after a write does
    // not prove that the card kept its old content. Byte 16 of the dump is the first byte of block
    // 1.
    EXPECT_EQ(write(handle, 1, 1, data), ERR_NO_CARD);
    sim.SetChaos(nullptr);
    EXPECT_EQ(folder.CardDump(L"blank4k")[16], 0x5E) << "written before it left";
    EXPECT_EQ(listTag(handle, 1, &count, &haveType, types, serials), 0);
    EXPECT_EQ(count, 0);

    // An Open keeps its answer: a handle lost would hold the port for good.
    ASSERT_EQ(close(handle), 0);
    sim.SetChaos(&chaos);
    EXPECT_EQ(open(0, 0), 0);
    sim.SetChaos(nullptr);
    EXPECT_EQ(close(0), 0);
    EXPECT_EQ(open(0, 0), 0) << "the port is free again";
}

TEST_F(SerialDriverTest, JournalRecordsCallsWithArgumentsAndResults) {
    const INT16 handle = open(0, 0);
    // Drops the Open call, so the login is the one record left.
    sim.ClearJournal();
    // Hides the fixture's key; six different bytes would show a wrong order in the journal.
    BYTE key[6] = {1, 2, 3, 4, 5, 6};
    login(handle, 1, 36, SERIAL_STORED_KEY_B, 9, key);
    const auto calls = sim.Journal();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].entry, "ACR120_Login");
    // Numbers are recorded in decimal and the key as hex. No card was selected, so the call fails,
    // and it is recorded all the same.
    EXPECT_EQ(calls[0].arguments,
              (std::vector<std::string>{"0", "1", "36", "4", "9", "010203040506"}));
    EXPECT_EQ(calls[0].result, ERR_NO_CARD);
}

TEST_F(SerialDriverTest, OverlapCounterSeesTwoThreadsInside) {
    const INT16 handle = open(0, 0);
    EXPECT_EQ(sim.GetOverlapCount(), 0);
    // The first call stays inside the driver for 300 ms. The 50 ms pause lets its thread get in
    // before the second call starts, so the two overlap.
    sim.SetDelay("ACR120_ReadEEPROM", 300);
    UINT8 a = 0, b = 0;
    std::thread first([&] { readEeprom(handle, 1, 5, &a); });
    Sleep(50);
    readEeprom(handle, 1, 5, &b);
    first.join();
    EXPECT_GE(sim.GetOverlapCount(), 1);
}

TEST_F(SerialDriverTest, TheToolsChangesAreSeenAtTheNextList) {
    const INT16 handle = open(0, 0);
    auto runTool = [](const std::wstring& arguments) {
        // The quotes keep a folder name with spaces in one piece. CreateProcessW may change the
        // command line it is given, so it gets the string's own writable buffer.
        std::wstring command = L"\"" + ExecutableDirectory() + L"readersim.exe\" " + arguments;
        STARTUPINFOW startup = {};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION process = {};
        if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &process)) {
            return DWORD(-1);
        }
        // After 30 seconds the wait ends in any case; a tool still running then gives a nonzero
        // code and so cannot pass for success.
        WaitForSingleObject(process.hProcess, 30000);
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        return code;
    };
    UINT8 count = 0, types[16], serials[160];
    UINT32 haveType = 0;
    // The tool is another process that works on the same state folder. The driver's handle stays
    // open throughout, so each change has to be picked up by the list call itself.
    ASSERT_EQ(runTool(L"take COM1"), 0u);
    ASSERT_EQ(listTag(handle, 1, &count, &haveType, types, serials), 0);
    EXPECT_EQ(count, 0);
    ASSERT_EQ(runTool(L"new 4k other A0A1A2A3"), 0u);
    ASSERT_EQ(runTool(L"put other com1"), 0u);
    ASSERT_EQ(listTag(handle, 1, &count, &haveType, types, serials), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(types[0], TAG_MIFARE_4K);
    EXPECT_EQ(serials[0], 0xA0);
    // An unknown card and an unknown port must both show in the exit code.
    EXPECT_NE(runTool(L"put nosuchcard COM1"), 0u);
    EXPECT_NE(runTool(L"put other LPT1"), 0u);
}

// As in the serial fixture, the folder comes before the driver and the driver before its entry
// points. The field starts empty: each test puts its own cards on USB1.
class UsbDriverTest : public testing::Test {
protected:
    SimStateFolder folder;
    LoadedDriver driver{L"ACR120U.dll"};
    CSimControl& sim = driver.Control();
    BYTE key[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    usb::OpenFn open = driver.Get<usb::OpenFn>("ACR120_Open");
    usb::ListTagsFn listTags = driver.Get<usb::ListTagsFn>("ACR120_ListTags");
    usb::MultiTagSelectFn select = driver.Get<usb::MultiTagSelectFn>("ACR120_MultiTagSelect");
    usb::LoginFn login = driver.Get<usb::LoginFn>("ACR120_Login");
    usb::ReadFn read = driver.Get<usb::ReadFn>("ACR120_Read");
    usb::WriteFn write = driver.Get<usb::WriteFn>("ACR120_Write");
    usb::WriteMasterKeyFn writeMasterKey =
        driver.Get<usb::WriteMasterKeyFn>("ACR120_WriteMasterKey");
};

TEST_F(UsbDriverTest, SessionOnA4KCardWithTrailerWrite) {
    ASSERT_TRUE(sim.CreateCard(L"card4k", 2, kUid4K));
    ASSERT_TRUE(sim.PutCard(L"USB1", L"card4k"));
    const INT16 handle = open(0);
    ASSERT_EQ(handle, 0);
    UINT8 count = 0, types[16] = {}, lengths[4] = {}, serials[40] = {};
    ASSERT_EQ(listTags(handle, &count, types, lengths, serials), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(types[0], TAG_MIFARE_4K);
    EXPECT_EQ(lengths[0], 4);
    UINT8 type = 0, length = 0, selected[10] = {};
    // A length past the serial number's 10 bytes is refused, and the journal
    // shows no more than those 10.
    EXPECT_EQ(select(handle, 200, serials, &type, &length, selected), ERR_PARAMETER_INVALID);
    const auto refused = sim.Calls("ACR120_MultiTagSelect");
    ASSERT_EQ(refused.size(), 1u);
    ASSERT_EQ(refused[0].arguments.size(), 3u);
    EXPECT_EQ(refused[0].arguments[2], "A1B2C3D4000000000000");
    ASSERT_EQ(select(handle, lengths[0], serials, &type, &length, selected), 0);
    EXPECT_EQ(std::memcmp(selected, kUid4K, 4), 0);

    // Sector 39 is the driver's sector argument 60.
    ASSERT_EQ(login(handle, 60, USB_KEY_A, 0, key), 0);
    BYTE data[16] = {0xAB};
    EXPECT_EQ(write(handle, 254, data), 0);
    EXPECT_EQ(write(handle, 127, data), ERR_NOT_AUTHORIZED);
    // The refusal halted the card: it needs a new selection.
    EXPECT_EQ(login(handle, 60, USB_KEY_A, 0, key), ERR_LOGIN_FAILED);
    ASSERT_EQ(select(handle, lengths[0], serials, &type, &length, selected), 0);
    ASSERT_EQ(login(handle, 60, USB_KEY_A, 0, key), 0);
    std::vector<BYTE> trailer = Trailer(kNewKey, 0, 0, 0, 1, kTransportKey);
    EXPECT_EQ(write(handle, 255, trailer.data()), ERR_UNKNOWN_READER_ERROR);
    EXPECT_EQ(login(handle, 60, USB_KEY_A, 0, key), ERR_LOGIN_FAILED);
    ASSERT_EQ(select(handle, lengths[0], serials, &type, &length, selected), 0);
    ASSERT_EQ(writeMasterKey(handle, 3, const_cast<BYTE*>(kNewKey)), 0);
    EXPECT_EQ(login(handle, 60, USB_STORED_KEY_A, 3, nullptr), 0);
    EXPECT_EQ(read(handle, 254, data), 0);
    EXPECT_EQ(data[0], 0xAB);
    EXPECT_EQ(folder.CardDump(L"card4k")[254 * 16], 0xAB);

    // Value operations are written through to the card's file, like writes.
    const auto writeValue = driver.Get<usb::WriteValueFn>("ACR120_WriteValue");
    const auto increment = driver.Get<usb::IncFn>("ACR120_Inc");
    const auto decrement = driver.Get<usb::DecFn>("ACR120_Dec");
    const auto readValue = driver.Get<usb::ReadValueFn>("ACR120_ReadValue");
    ASSERT_EQ(writeValue(handle, 253, 1000), 0);
    INT32 value = 0;
    EXPECT_EQ(increment(handle, 253, 234, &value), 0);
    EXPECT_EQ(value, 1234);
    EXPECT_EQ(decrement(handle, 253, 34, &value), 0);
    EXPECT_EQ(value, 1200);
    EXPECT_EQ(readValue(handle, 253, &value), 0);
    EXPECT_EQ(value, 1200);
    const std::vector<BYTE> dump = folder.CardDump(L"card4k");
    INT32 stored = 0;
    std::memcpy(&stored, &dump[253 * 16], 4);
    EXPECT_EQ(stored, 1200);
    EXPECT_EQ(decrement(handle, 253, 1201, &value), -4030) << "below zero";
    EXPECT_EQ(readValue(handle, 253, &value), ERR_NOT_AUTHORIZED) << "the refusal halted the card";
}

// The drivers' tag types: 1K, 4K (a Plus SL1 4K too) and UltraLight, and no
// type they name for a Mini or a 2K card; a 7-byte UID is listed and selected
// whole, and the sectors of a card of 7-byte UID open as any other's.
TEST_F(UsbDriverTest, TagTypesAndSerialNumbersOfEachKind) {
    const BYTE uid7[7] = {0x04, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const struct {
        int kind;
        int uidLength;
        UINT8 tagType;
        int lastSectorArgument; // -1: no sector
    } cases[] = {
        {1, 4, TAG_MIFARE_1K, 15},
        {1, 7, TAG_MIFARE_1K, 15},
        {2, 7, TAG_MIFARE_4K, 60},
        {3, 7, TAG_MIFARE_ULTRALIGHT, -1},
        {4, 4, 0, 4},
        {5, 7, 0, 31},
        {6, 4, 0, 31},
        {7, 4, TAG_MIFARE_4K, 60},
    };
    const INT16 handle = open(0);
    ASSERT_EQ(handle, 0);
    for (const auto& c : cases) {
        const std::string what =
            "kind " + std::to_string(c.kind) + ", UID of " + std::to_string(c.uidLength);
        const BYTE* uid = c.uidLength == 4 ? kUid1K : uid7;
        ASSERT_TRUE(sim.CreateCardWithUid(L"card", c.kind, uid, c.uidLength)) << what;
        ASSERT_TRUE(sim.PutCard(L"USB1", L"card")) << what;
        UINT8 count = 0, types[16] = {}, lengths[4] = {}, serials[40] = {};
        ASSERT_EQ(listTags(handle, &count, types, lengths, serials), 0) << what;
        EXPECT_EQ(count, 1) << what;
        EXPECT_EQ(types[0], c.tagType) << what;
        EXPECT_EQ(lengths[0], c.uidLength) << what;
        EXPECT_EQ(std::memcmp(serials, uid, size_t(c.uidLength)), 0) << what;
        UINT8 type = 0, length = 0, selected[10] = {};
        ASSERT_EQ(select(handle, lengths[0], serials, &type, &length, selected), 0) << what;
        EXPECT_EQ(length, c.uidLength) << what;
        if (c.lastSectorArgument >= 0) {
            EXPECT_EQ(login(handle, BYTE(c.lastSectorArgument), USB_KEY_A, 0, key), 0) << what;
        }
        sim.TakeCard(L"USB1", nullptr);
    }
    EXPECT_FALSE(sim.CreateCardWithUid(L"card", 1, uid7, 6)) << "a UID of 6 bytes";
    const BYTE readsAs4[7] = {1, 2, 4, 8, 0x0F, 5, 6};
    EXPECT_FALSE(sim.CreateCardWithUid(L"card", 1, readsAs4, 7)) << "its fifth byte is a BCC";
}

TEST_F(UsbDriverTest, ListNeverWritesPastFourEntriesAndStaleBytesOnRequest) {
    // Six cards for a list with room for four.
    for (int i = 0; i < 6; ++i) {
        const BYTE uid[4] = {0x71, 0, 0, BYTE(i)};
        const std::wstring name = L"usb" + std::to_wstring(i);
        ASSERT_TRUE(sim.CreateCard(name.c_str(), 1, uid));
        ASSERT_TRUE(sim.PutCard(L"USB1", name.c_str()));
    }
    const INT16 handle = open(0);
    // The second part of each size is a guard area that must keep its 0xEE bytes.
    UINT8 count = 0, types[16], lengths[4 + 4], serials[40 + 8];
    std::memset(lengths, 0xEE, sizeof lengths);
    std::memset(serials, 0xEE, sizeof serials);
    sim.SetStaleSerialBytes(TRUE);
    ASSERT_EQ(listTags(handle, &count, types, lengths, serials), 0);
    EXPECT_EQ(count, 4);
    EXPECT_EQ(std::vector<BYTE>(lengths + 4, lengths + 8), std::vector<BYTE>(4, 0xEE));
    EXPECT_EQ(std::vector<BYTE>(serials + 40, serials + 48), std::vector<BYTE>(8, 0xEE));
    // Byte 4 is the first one behind the first card's 4-byte number. Code that compares all ten
    // bytes would be misled here; the length tells which ones count.
    EXPECT_NE(serials[4], 0) << "bytes behind a 4-byte serial number are left stale";
}

// Another program holds the card's dump open, so the written dump cannot
// replace it: the write fails and the card keeps what the disk holds.
TEST_F(SerialDriverTest, WriteThatCannotReachTheDiskFailsAndChangesNothing) {
    const INT16 handle = OpenAndSelect();
    ASSERT_EQ(login(handle, 1, 0, SERIAL_KEY_A, 0, key), 0);
    BYTE before[16] = {0xB0};
    ASSERT_EQ(write(handle, 1, 1, before), 0);
    const std::vector<BYTE> dump = folder.CardDump(L"card1k");

    // Sharing reads alone keeps others from writing, replacing or deleting the file while it is
    // held, but still lets it be read.
    HANDLE holder = CreateFileW(folder.CardPath(L"card1k").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    BYTE after[16] = {0xA0};
    EXPECT_EQ(write(handle, 1, 1, after), ERR_OPERATION_FAILED);
    BYTE data[16] = {};
    // The failed write does not halt the card: the read works under the same login.
    EXPECT_EQ(read(handle, 1, 1, data), 0);
    EXPECT_EQ(data[0], 0xB0) << "the card in the field keeps its old content";
    // Released before the card is put back, so that the rest of the test meets no locked file.
    CloseHandle(holder);

    // Taking the card off and putting it back shows what was kept outside the field. The new stay
    // in the field needs its own selection and login.
    ASSERT_TRUE(sim.TakeCard(L"COM1", nullptr));
    ASSERT_TRUE(sim.PutCard(L"COM1", L"card1k"));
    UINT8 serial[10] = {0x11, 0x22, 0x33, 0x44}, type = 0, selected[10] = {};
    UINT32 one = 1;
    ASSERT_EQ(select(handle, 1, serial, &one, &type, selected), 0);
    ASSERT_EQ(login(handle, 1, 0, SERIAL_KEY_A, 0, key), 0);
    EXPECT_EQ(read(handle, 1, 1, data), 0);
    EXPECT_EQ(data[0], 0xB0);
    EXPECT_EQ(folder.CardDump(L"card1k"), dump);
}

TEST_F(SerialDriverTest, CardNamesAreOneCardWhateverTheirCase) {
    ASSERT_TRUE(sim.CreateCard(L"card4k", 2, kUid4K));
    EXPECT_FALSE(sim.PutCard(L"COM1", L"CARD1K")) << "it lies on COM1 already";
    EXPECT_FALSE(sim.PutCard(L"USB1", L"Card1k"));
    // The other spelling must also find the card for taking it away.
    ASSERT_TRUE(sim.TakeCard(L"COM1", L"CARD1K"));
    ASSERT_TRUE(sim.PutCard(L"COM1", L"Card4K"));
    const INT16 handle = open(0, 0);
    UINT8 count = 0, types[16] = {}, serials[160] = {};
    UINT32 haveType = 0;
    ASSERT_EQ(listTag(handle, 1, &count, &haveType, types, serials), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(types[0], TAG_MIFARE_4K);
    // Names with path parts are refused, so a card's file cannot end up outside the state folder.
    EXPECT_FALSE(sim.CreateCard(L"../card1k", 1, kUid1K)) << "not a card name";
    EXPECT_FALSE(sim.PutCard(L"COM1", L"..\\..\\outside"));
}

// An unplugged reader: its cards leave the field, and the program that has it
// open gets errors until the reader is back and opened again.
TEST_F(SerialDriverTest, UnpluggedReaderFailsUntilPluggedAndOpenedAgain) {
    const INT16 handle = OpenAndSelect();
    ASSERT_TRUE(sim.SetReader(L"COM1", FALSE));
    UINT8 count = 0, types[16] = {}, serials[160] = {};
    UINT32 haveType = 0;
    EXPECT_EQ(listTag(handle, 1, &count, &haveType, types, serials), ERR_HANDLE_INVALID);
    // While the reader is unplugged its port looks like one that has no reader.
    EXPECT_EQ(open(0, 0), ERR_PORT_INVALID);
    ASSERT_TRUE(sim.SetReader(L"COM1", TRUE));
    EXPECT_EQ(listTag(handle, 1, &count, &haveType, types, serials), ERR_HANDLE_INVALID)
        << "back, but not opened again";
    // The old handle was not closed, yet the port is not occupied: unplugging ended that claim.
    ASSERT_EQ(open(0, 0), 0);
    ASSERT_EQ(listTag(handle, 1, &count, &haveType, types, serials), 0);
    EXPECT_EQ(count, 0) << "the reader came back without its card";
}

// A port is open in one process at a time, as a real serial port. The copy
// of this program opens it in the same state folder.
TEST(PortClaim, APortOpenInOneProgramIsOccupiedForAnother) {
    const wchar_t kShared[] = L"READERKIT_SHARED_STATE";
    // The test plays both parts. The copy takes this branch and finds the parent's folder in the
    // environment variable; the parent goes on below and judges the copy by its exit code.
    if (IsChildRun()) {
        wchar_t shared[MAX_PATH] = {};
        ASSERT_GT(GetEnvironmentVariableW(kShared, shared, MAX_PATH), 0u);
        // Has to be set before the driver is loaded, so that it works on the parent's state and
        // meets the parent's claim.
        SetEnvironmentVariableW(L"READERSIM_HOME", shared);
        LoadedDriver driver(L"ACR120.dll");
        EXPECT_EQ(driver.Get<OpenFn>("ACR120_Open")(0, 0), ERR_PORT_OCCUPIED);
        // The refused attempt must not loosen the claim for a second one.
        EXPECT_EQ(driver.Get<OpenFn>("ACR120_Open")(0, 0), ERR_PORT_OCCUPIED);
        return;
    }
    SimStateFolder folder;
    LoadedDriver driver(L"ACR120.dll");
    // The port stays open here while the copy runs, as the driver lives to the end of the test.
    ASSERT_EQ(driver.Get<OpenFn>("ACR120_Open")(0, 0), 0);
    SetEnvironmentVariableW(kShared, folder.Path().c_str());
    EXPECT_EQ(RunCopyOfThisProgram({L"ACR120.dll", L"ACR120U.dll"}, L"PortClaim.*"), 0);
    // A null value removes the variable, so later tests do not inherit it.
    SetEnvironmentVariableW(kShared, nullptr);
}

TEST_F(SerialDriverTest, AFailureInsideTheDriverBecomesItsInternalError) {
    sim.InjectException("ACR120_Open");
    EXPECT_EQ(open(0, 0), ERR_INTERNAL);
    // The count of running calls must fall back to zero even when an exception ends the call.
    EXPECT_EQ(sim.GetCallsInProgress(), 0);
    EXPECT_EQ(open(0, 0), 0) << "only once";
}

TEST_F(SerialDriverTest, TheJournalKeepsTheLatestCalls) {
    const int limit = 20000;
    for (int i = 0; i < limit + 50; ++i) {
        // No such handle is open, so each call fails, but it is recorded all the same. The
        // changing argument lets the oldest record left be recognised.
        close(100 + i % 7);
    }
    open(0, 0);
    const auto calls = sim.Journal();
    ASSERT_EQ(calls.size(), size_t(limit));
    EXPECT_EQ(calls.back().entry, "ACR120_Open");
    // 20050 closes and one open make 20051 calls, so the oldest 51 are dropped. The first one kept
    // is the close with i = 51, and 100 + 51 % 7 is 102.
    EXPECT_EQ(calls.front().arguments, std::vector<std::string>{std::to_string(100 + 51 % 7)});
}

// Loading and freeing a driver gives back what it took: its memory, and the
// handles of its copy of the compiler's runtime.
TEST(DriverReload, LoadingAndFreeingLeaksNothing) {
    SimStateFolder folder;
    auto committed = [] {
        size_t total = 0;
        MEMORY_BASIC_INFORMATION region;
        // Walks the address space region by region and adds up private committed memory.
        // VirtualQuery returns 0 past the last region, which ends the loop.
        for (const char* address = nullptr; VirtualQuery(address, &region, sizeof region);
             address = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
            if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
                total += region.RegionSize;
            }
        }
        return total;
    };
    auto handles = [] {
        int count = 0;
        // Handle values are multiples of 4, so each one below 0x10000 is probed; the query
        // succeeds for open handles and fails for the rest.
        for (ULONG_PTR value = 4; value < 0x10000; value += 4) {
            DWORD flags = 0;
            count += GetHandleInformation(HANDLE(value), &flags) ? 1 : 0;
        }
        return count;
    };
    // One full round: load, open COM1, close it, and unload as the driver object leaves its scope.
    auto cycle = [] {
        LoadedDriver driver(L"ACR120.dll");
        EXPECT_EQ(driver.Get<CloseFn>("ACR120_Close")(driver.Get<OpenFn>("ACR120_Open")(0, 0)), 0);
    };
    for (int i = 0; i < 20; ++i) {
        cycle(); // the process's own first-use costs
    }
    const size_t memoryBefore = committed();
    const int handlesBefore = handles();
    const int cycles = 300;
    for (int i = 0; i < cycles; ++i) {
        cycle();
    }
    // Before, each cycle kept 73 KiB (19 KiB on x86) and 2 handles.
    EXPECT_LT(committed() - memoryBefore, size_t(cycles) * 1024) << "bytes kept";
    // A single handle kept per cycle would show up as 300, far above the one allowed.
    EXPECT_LE(handles() - handlesBefore, 1) << "handles kept";
}

} // namespace
