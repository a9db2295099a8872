// The driver call log on every bus: what each call was given and gave back,
// keys masked everywhere, and the field listing it sits beside.
#include "support/CallRecorder.h"
#include "support/ReaderFixture.h"

#include <algorithm>

namespace {

const BYTE kSecretA[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
const BYTE kSecretB[6] = {0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6};

class CallLogTest : public ReaderFixture<CACR120Mifare> {
protected:
    // The card on the port, connected under the log, with key A in slot 0.
    void StartSession(const wchar_t* port, CCallRecorder& log, const BYTE keyA[6]) {
        reader->SetCallLog(&log);
        ConnectTo(port, L"card1k");
        reader->ConnectCard();
        reader->SetKey(FALSE, 0x60, 0, keyA);
    }
};

// Every text the call carries, arguments and what it returned.
std::string AllText(const CDriverCall& call) {
    std::string text;
    for (const std::string& argument : call.arguments) {
        text += argument + " ";
    }
    for (const CDriverCallOutput& output : call.returned) {
        text += output.name + "=" + output.text + " ";
    }
    return text;
}

std::vector<std::string> Entries(const std::vector<CDriverCall>& calls) {
    std::vector<std::string> entries;
    for (const CDriverCall& call : calls) {
        entries.push_back(call.entry);
    }
    return entries;
}

// A session with key A of a sector whose keys are secrets, key B shown by
// the card (trailer condition 000): no key leaves the kit past its first
// byte, neither as an argument nor in a trailer the card returns.
TEST_F(CallLogTest, EveryCallOfASessionWithItsArgumentsAndResultsAndNoKey) {
    SetSector(1, kSecretA, kSecretB, 0, 0, 0, 0);
    for (const wchar_t* port : kBusPorts) {
        CCallRecorder log;
        StartSession(port, log, kSecretA);
        reader->Login(1, FALSE, 0x60, 0);
        reader->ReadBlock(7);
        const BYTE data[16] = {0xDA, 0x7A, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14};
        reader->WriteBlock(5, data);
        reader->ReleaseCard();
        reader->Disconnect();
        SimFor(port).TakeCard(port, nullptr);
        reader->SetCallLog(nullptr);

        const std::vector<CDriverCall> calls = log.Calls();
        ASSERT_FALSE(calls.empty()) << port;
        for (const CDriverCall& call : calls) {
            const std::string text = AllText(call);
            for (const char* secret : {"2233445566", "B2C3D4E5F6"}) {
                EXPECT_EQ(text.find(secret), std::string::npos) << port << ": " << text;
            }
        }
        if (IsPcscPort(port)) {
            const std::vector<CDriverCall> commands = log.Calls("SCardTransmit");
            const std::vector<std::string> expected = {
                "FFCA000000",             // GET DATA: the UID
                "FF8200000611**********", // LOAD KEYS, key masked
                "FF860000050100046000",   // GENERAL AUTHENTICATE block 4, key A
                "FFB0000710",             // READ BINARY of the trailer
                "FFD6000510DA7A0102030405060708090A0B0C0D0E"}; // UPDATE BINARY block 5
            ASSERT_EQ(commands.size(), expected.size());
            for (size_t i = 0; i < expected.size(); ++i) {
                ASSERT_EQ(commands[i].arguments.size(), 1u);
                EXPECT_EQ(commands[i].arguments[0], expected[i]) << i;
                EXPECT_TRUE(commands[i].hasStatusWord) << i;
                EXPECT_EQ(commands[i].statusWord, 0x9000) << i;
            }
            EXPECT_EQ(Returned(commands[0], "data"), "11223344");
            EXPECT_EQ(Returned(commands[3], "data"), "00**********FF0F0069A1**********");
            const std::vector<CDriverCall> status = log.Calls("SCardStatusW");
            ASSERT_FALSE(status.empty());
            EXPECT_EQ(Returned(status[0], "atr"), "3B8F8001804F0CA000000306030001000000006A");
            continue;
        }
        const bool serial = port[0] == L'C';
        const std::vector<std::string> opening =
            serial ? std::vector<std::string>{"ACR120_Open", "ACR120_GetID", "ACR120_ReadEEPROM"}
                   : std::vector<std::string>{"ACR120_Open"};
        const std::vector<std::string> entries = Entries(calls);
        ASSERT_GE(entries.size(), opening.size());
        EXPECT_EQ(std::vector<std::string>(entries.begin(), entries.begin() + opening.size()),
                  opening)
            << port;
        EXPECT_EQ(calls.front().arguments[0], "0") << "the port index of COM1 or USB1";
        EXPECT_EQ(entries.back(), "ACR120_Close") << port;
        if (serial) {
            EXPECT_EQ(Returned(calls[1], "stationCount"), "1");
            EXPECT_EQ(Returned(calls[2], "value"), "42") << "register 5 as the reader had it";
            EXPECT_EQ(calls[3].entry, "ACR120_WriteEEPROM");
        }
        const std::vector<CDriverCall> listings =
            log.Calls(serial ? "ACR120_ListTag" : "ACR120_ListTags");
        ASSERT_EQ(listings.size(), 1u) << port;
        EXPECT_EQ(Returned(listings[0], "tagCount"), "1");
        EXPECT_EQ(Returned(listings[0], "serialNumbers"), "11223344000000000000");
        const std::vector<CDriverCall> logins = log.Calls("ACR120_Login");
        ASSERT_EQ(logins.size(), 1u) << port;
        EXPECT_EQ(logins[0].arguments.back(), "11**********") << port;
        EXPECT_EQ(logins[0].result, 0);
        const std::vector<CDriverCall> reads = log.Calls("ACR120_Read");
        ASSERT_EQ(reads.size(), 1u) << port;
        EXPECT_EQ(Returned(reads[0], "data"), "00**********FF0F0069A1**********") << port;
        const std::vector<CDriverCall> writes = log.Calls("ACR120_Write");
        ASSERT_EQ(writes.size(), 1u) << port;
        EXPECT_EQ(writes[0].arguments.back(), "DA7A0102030405060708090A0B0C0D0E") << port;
        for (const CDriverCall& call : calls) {
            EXPECT_FALSE(call.stackMeasured) << call.entry << ": not a guarded call";
        }
    }
}

TEST_F(CallLogTest, ARefusalIsLoggedWithItsCodeAndNothingWithoutALog) {
    for (const wchar_t* port : kBusPorts) {
        CCallRecorder log;
        StartSession(port, log, kSecretA);
        EXPECT_THROW(reader->Login(1, FALSE, 0x60, 0), CACR120Exception);
        const std::vector<CDriverCall> calls = log.Calls();
        ASSERT_FALSE(calls.empty());
        if (IsPcscPort(port)) {
            EXPECT_EQ(calls.back().statusWord & 0xFF00, 0x6300) << "GENERAL AUTHENTICATE refused";
        } else {
            EXPECT_EQ(calls.back().entry, "ACR120_Login");
            EXPECT_EQ(calls.back().result, -4011);
        }
        reader->SetCallLog(nullptr);
        log.Clear();
        reader->ReleaseCard();
        reader->Disconnect();
        EXPECT_TRUE(log.Calls().empty()) << port;
        SimFor(port).TakeCard(port, nullptr);
    }
}

TEST_F(CallLogTest, ListCardsNamesEveryCardInTheFieldAndEndsACardSession) {
    for (const wchar_t* port : kBusPorts) {
        ConnectTo(port);
        EXPECT_TRUE(reader->ListCards().empty()) << port;
        ASSERT_TRUE(SimFor(port).PutCard(port, L"card1k"));
        const bool several = !IsPcscPort(port);
        if (several) {
            ASSERT_TRUE(SimFor(port).PutCard(port, L"cardul"));
        }
        reader->ConnectCard();
        const std::vector<CFieldCard> cards = reader->ListCards();
        EXPECT_FALSE(reader->IsCardConnected()) << port;
        ASSERT_EQ(cards.size(), several ? 2u : 1u) << port;
        EXPECT_EQ(cards[0].cardType, CARD_TYPE_MIFARE_1K);
        EXPECT_EQ(cards[0].serialNumber, std::vector<BYTE>(kUid1K, kUid1K + 4)) << port;
        if (several) {
            EXPECT_EQ(cards[1].cardType, CARD_TYPE_MIFARE_ULTRALIGHT);
            EXPECT_EQ(cards[1].serialNumber, std::vector<BYTE>(kUidUltraLight, kUidUltraLight + 7))
                << port;
        }
        reader->Disconnect();
        SimFor(port).TakeCard(port, nullptr);
    }
    EXPECT_KIT_ERROR(reader->ListCards(), L"Reader was not connected", L"ACR120Base");
}

TEST(DriverEntryPointsTest, TheTablesOfBothDriversWithTheGuardedCalls) {
    const std::vector<CDriverEntryPoint> serial = DriverEntryPoints(READER_KIND_SERIAL);
    const std::vector<CDriverEntryPoint> usb = DriverEntryPoints(READER_KIND_USB);
    EXPECT_EQ(serial.size(), 16u);
    EXPECT_EQ(usb.size(), 15u);
    EXPECT_TRUE(DriverEntryPoints(READER_KIND_PCSC).empty());
    std::vector<std::string> guarded;
    for (const CDriverEntryPoint& entry : serial) {
        if (entry.guarded) {
            guarded.push_back(entry.name);
        }
    }
    EXPECT_EQ(guarded, (std::vector<std::string>{"ACR120_ReadValue", "ACR120_WriteValue",
                                                 "ACR120_Inc", "ACR120_Dec"}));
    EXPECT_STREQ(serial[10].name, "ACR120_ReadValue");
    EXPECT_STREQ(serial[10].parameters, "(INT16 handle, UINT8 station, UINT8 block, INT32* value)");
}

} // namespace
