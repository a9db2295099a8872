// Login, block I/O, trailers and long data against the simulated drivers.
#include "support/ReaderFixture.h"

#include "cardmemo/NoteCard.h"
#include "readersim/MifareCard.h"

#include <cstring>
#include <functional>

namespace {

// Opens the login state and CheckNotTrailer of the reader class to the tests. A using declaration
// is enough for the method; the fields get read-only accessors, so a test can compare the state
// but not change it.
class CMifareProbe : public CACR120Mifare {
public:
    WORD LoginSector() const { return m_loginSector; }
    BYTE LoginKeyType() const { return m_loginKeyType; }
    BYTE LoginKeySlot() const { return m_loginKeySlot; }
    BOOL LoginStoredKey() const { return m_loginStoredKey; }
    using CACR120Mifare::CheckNotTrailer;
};

// The class, source and text of what the call throws.
std::string ErrorOf(const std::function<void()>& call) {
    // Each wide character is cut down to one char, which keeps the text intact only while sources
    // and messages are plain ASCII.
    auto describe = [](const char* kind, const ICOMSrvException& e) {
        std::string text = kind;
        for (const std::wstring& part : {e.GetSource().str(), e.GetDescription().str()}) {
            text += " : " + std::string(part.begin(), part.end());
        }
        return text;
    };
    // The specific classes come before ICOMSrvException, because the first matching handler wins
    // and the general one would hide which class was thrown. An exception from outside the kit is
    // not caught and fails the test.
    try {
        call();
    } catch (const CCodedException& e) {
        return describe("CCodedException", e);
    } catch (const CMifareException& e) {
        return describe("CMifareException", e);
    } catch (const CACR120Exception& e) {
        return describe("CACR120Exception", e);
    } catch (const ICOMSrvException& e) {
        return describe("another kit exception", e);
    }
    return "nothing";
}

// Each test gets a reader of the probe type and simulated serial and USB drivers. The usual
// pattern is to act through the reader, then compare the driver calls in the journal and the
// card's dump in the folder.
class MifareTest : public ReaderFixture<CMifareProbe> {
protected:
    // Connects the card and logs in to sector 0 with the transport key.
    void StartSession(const wchar_t* port, const wchar_t* card) {
        ConnectTo(port, card);
        reader->ConnectCard();
        reader->SetKey(FALSE, 0x60, 0, kTransportKey);
        reader->Login(0, FALSE, 0x60, 0);
        // Clearing comes last, so the journal a test looks at holds only the calls made after the
        // login to sector 0.
        SimFor(port).ClearJournal();
    }
    // Takes the 16 bytes from the card's dump and not through the reader, so a wrong read in the
    // kit cannot hide a wrong write. Block 3 covers bytes 48 to 63.
    std::vector<BYTE> Block(const wchar_t* card, int block) {
        const std::vector<BYTE> dump = folder.CardDump(card);
        return std::vector<BYTE>(dump.begin() + block * 16, dump.begin() + block * 16 + 16);
    }
    // Collects one numeric argument from every call of an entry, in call order. With ACR120_Login
    // the same index gives sectors instead of blocks. Index 2 is right for the serial drivers,
    // where the station number stands before it.
    std::vector<int> BlocksOf(CSimControl& sim, const char* entry, size_t blockArgument) {
        std::vector<int> blocks;
        for (const auto& call : sim.Calls(entry)) {
            blocks.push_back(std::stoi(call.arguments[blockArgument]));
        }
        return blocks;
    }
};

const wchar_t kInvalid[] = L"Invalid parameter";
const wchar_t kDenied[] = L"Token access denied";

// Every refusal of the Mifare layer with its exception class and source.
TEST_F(MifareTest, ErrorsOfTheMifareLayer) {
    StartSession(L"COM1", L"card1k");
    BYTE key[6];
    const BYTE data[16] = {};
    // Block 7 is the trailer of sector 1, which a list of data blocks may not contain.
    const BYTE trailers[1] = {7};
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* error;
    };
    const std::string kit = "CCodedException : PCSCCard_Mifare : ";
    // The login is to sector 0 while these run, so block 4, the first of sector 1, is denied.
    // Offset 752 is the first byte past the 47 * 16 bytes of long data.
    const Case cases[] = {
        {"key type", [&] { reader->Login(1, FALSE, 0x62, 0); }, "Invalid parameter"},
        {"key slot", [&] { reader->Login(1, FALSE, 0x60, 16); }, "Invalid parameter"},
        {"sector 40", [&] { CACR120Mifare::FirstBlockOf(40); }, "Invalid parameter"},
        {"no keys", [&] { reader->WriteTrailer(0, nullptr, key, 0, 0, 0, 1); },
         "Invalid parameter"},
        {"trailer in a list", [&] { reader->WriteData(trailers, 1, 0, data, 1); },
         "Invalid parameter"},
        {"beyond the data", [&] { reader->ReadData(nullptr, 0, 752, 1); }, "Invalid parameter"},
        {"other sector", [&] { reader->ReadBlock(4); }, "Token access denied"},
        {"other sector", [&] { reader->WriteBlock(4, data); }, "Token access denied"},
        {"key text", [&] { AccessKeyToKey(L"1234567", key); }, "Access code is too long"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ErrorOf(c.call), kit + c.error) << c.what;
    }
    // This check has its own exception class, unlike the coded errors above, so a caller that
    // catches only CCodedException would miss it.
    EXPECT_EQ(ErrorOf([&] { reader->CheckNotTrailer(7); }),
              "CMifareException : PCSCCard_Mifare : Direct writes to T-blocks disallowed for "
              "safety reasons");
    EXPECT_EQ(ErrorOf([&] { reader->CheckNotTrailer(6); }), "nothing");
    // Without a card the connection check answers first, and with the base class as its source.
    reader->ReleaseCard();
    EXPECT_EQ(ErrorOf([&] { reader->ReadData(nullptr, 0, 0, 1); }),
              "CCodedException : ACR120Base : Card was not connected");
    // A new card session does not inherit the login of the one before, although the same card is
    // still in the field.
    reader->ConnectCard();
    EXPECT_EQ(ErrorOf([&] { reader->WriteData(nullptr, 0, 0, data, 1); }),
              kit + "Token access denied")
        << "no login yet in this card session";
    // The reader still counts the card as connected here, so the refusal comes from the driver and
    // carries its source and text.
    serialSim.TakeCard(L"COM1", nullptr);
    EXPECT_EQ(ErrorOf([&] { reader->Login(0, FALSE, 0x60, 0); }),
              "CACR120Exception : ACR120 : No card in reachable range or card is not selected");
    // Connecting to an unsupported card must not leave the reader in the connected state.
    serialSim.PutCard(L"COM1", L"cardul");
    EXPECT_EQ(ErrorOf([&] { reader->ConnectCard(); }), kit + "Unsupported token type");
    EXPECT_FALSE(reader->IsCardConnected());
}

// Sector and block numbers past the connected card would reach the driver as
// others (a login's sector argument wraps: sector 88 is sector 0's 256):
// every call that takes one refuses them before any driver call, and the
// login stays as it was.
TEST_F(MifareTest, SectorsAndBlocksBeyondTheCardAreRefusedBeforeAnyCall) {
    const BYTE data[16] = {};
    ASSERT_TRUE(pcscSim.CreateCard(L"mini", 4, kUid1K));
    ASSERT_TRUE(pcscSim.CreateCard(L"plus2k", 6, kUid1K));
    const struct {
        const wchar_t* port;
        const wchar_t* card;
        BYTE sectors;
    } cards[] = {{L"USB1", L"card1k", 16},
                 {L"USB1", L"card4k", 40},
                 {kPcscPort, L"mini", 5},
                 {kPcscPort, L"plus2k", 32}};
    for (const auto& card : cards) {
        CSimControl& sim = SimFor(card.port);
        StartSession(card.port, card.card);
        std::vector<std::pair<std::string, std::function<void()>>> calls = {
            {"Login past the last sector", [&] { reader->Login(card.sectors, FALSE, 0x60, 0); }},
            {"Login of sector 88", [&] { reader->Login(88, FALSE, 0x60, 0); }},
            {"Login of sector 255", [&] { reader->Login(255, FALSE, 0x61, 0); }},
            {"LoginSelected", [&] { reader->LoginSelected(card.sectors, FALSE, 0x60, 0); }},
        };
        if (card.sectors < 40) {
            // The first block past the card, and others further on (the calls
            // run after this scope: they take it by value).
            const BYTE past = BYTE(MifareBytesOfSectors(card.sectors) / 16);
            const std::vector<std::pair<std::string, std::function<void()>>> blocks = {
                {"ReadBlock past the card", [&, past] { reader->ReadBlock(past); }},
                {"WriteBlock 200", [&] { reader->WriteBlock(200, data); }},
                {"WriteTrailer of the sector past the card",
                 [&] {
                     reader->WriteTrailer(card.sectors, kTransportKey, kTransportKey, 0, 0, 0, 1);
                 }},
                {"ReadValue past the card", [&, past] { reader->ReadValue(past); }},
                {"WriteValue further on", [&, past] { reader->WriteValue(BYTE(past + 36), 1); }},
                {"IncrementValue 254", [&] { reader->IncrementValue(254, 1); }},
                {"DecrementValue after the first past the card",
                 [&, past] { reader->DecrementValue(BYTE(past + 1), 1); }},
            };
            calls.insert(calls.end(), blocks.begin(), blocks.end());
        }
        for (const auto& call : calls) {
            EXPECT_KIT_ERROR(call.second(), kInvalid, L"PCSCCard_Mifare");
            EXPECT_TRUE(sim.Journal().empty()) << call.first << ": no driver call";
            EXPECT_EQ(reader->LoginSector(), 0) << call.first;
        }
        EXPECT_NO_THROW(reader->Login(BYTE(card.sectors - 1), FALSE, 0x60, 0)) << "the last sector";
        reader->Disconnect();
        sim.TakeCard(card.port, nullptr);
    }
}

TEST_F(MifareTest, ConnectCardAcceptsOnlyClassicCards) {
    ConnectTo(L"COM1", L"cardul");
    EXPECT_KIT_ERROR(reader->ConnectCard(), L"Unsupported token type", L"PCSCCard_Mifare");
    EXPECT_FALSE(reader->IsCardConnected());
    EXPECT_KIT_ERROR(reader->GetSectorCount(), L"Card was not connected", L"ACR120Base");
    serialSim.TakeCard(L"COM1", nullptr);
    serialSim.PutCard(L"COM1", L"card4k");
    reader->ConnectCard();
    EXPECT_EQ(reader->GetSectorCount(), 40);
    EXPECT_EQ(reader->GetDataBlockCount(), 215);
    EXPECT_EQ(reader->LoginSector(), 0xFFFF);
    reader->Disconnect();
    // A Classic 2K has no PC/SC card name: to the kit it is another card.
    ASSERT_TRUE(pcscSim.CreateCard(L"classic2k", 5, kUid1K));
    ConnectTo(kPcscPort, L"classic2k");
    EXPECT_KIT_ERROR(reader->ConnectCard(), L"Unsupported token type", L"PCSCCard_Mifare");
    EXPECT_FALSE(reader->IsCardConnected());
}

// Every Classic card type the PC/SC reader names (a Plus in security level 1
// as the Classic card of its size, and a 7-byte UID as well as a 4-byte one):
// its sectors, its list of data blocks, and long data written over the whole
// list and read back, each block where the list puts it.
TEST_F(MifareTest, EveryClassicCardOnThePcscReader) {
    const struct {
        const wchar_t* card;
        int kind;
        int uidLength;
        WORD type;
        BYTE sectors, dataBlocks;
    } cases[] = {
        {L"mini", 4, 4, CARD_TYPE_MIFARE_MINI, 5, 14},
        {L"plus2k", 6, 4, CARD_TYPE_MIFARE_2K, 32, 95},
        {L"plus4k", 7, 7, CARD_TYPE_MIFARE_4K, 40, 215},
        {L"long1k", 1, 7, CARD_TYPE_MIFARE_1K, 16, 47},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(pcscSim.CreateCardWithUid(
            c.card, c.kind, c.uidLength == 4 ? kUid1K : kUidClassic7, c.uidLength));
        StartSession(kPcscPort, c.card);
        EXPECT_EQ(reader->GetCardType(), c.type) << c.card;
        EXPECT_EQ(reader->GetSectorCount(), c.sectors) << c.card;
        EXPECT_EQ(reader->GetDataBlockCount(), c.dataBlocks) << c.card;
        std::vector<BYTE> data(size_t(c.dataBlocks) * 16);
        for (size_t i = 0; i < data.size(); ++i) {
            data[i] = BYTE(i * 7 + i / 16);
        }
        reader->WriteData(nullptr, 0, 0, data.data(), DWORD(data.size()));
        reader->Login(0, FALSE, 0x60, 0);
        reader->ReadData(nullptr, 0, 0, DWORD(data.size()));
        EXPECT_EQ(reader->Data(), data) << c.card;
        BYTE count = 0;
        const BYTE* list = MifareDefaultBlockList(c.type, count);
        for (BYTE i = 0; i < count; ++i) {
            EXPECT_EQ(Block(c.card, list[i]),
                      std::vector<BYTE>(data.begin() + i * 16, data.begin() + i * 16 + 16))
                << c.card << " block " << int(list[i]);
        }
        reader->Disconnect();
        pcscSim.TakeCard(kPcscPort, nullptr);
    }
}

TEST_F(MifareTest, LoginArgumentsForBothReaderKinds) {
    struct Case {
        BYTE sector;
        BOOL stored;
        BYTE keyType;
        BYTE slot;
        const char* serial;
        const char* usb;
    };
    // serial: sector, code, key number, key; usb: the same without the station.
    const Case cases[] = {
        {32, FALSE, 0x60, 0, "32 0 0", "32 170 0"},
        {33, FALSE, 0x61, 2, "36 1 5", "36 187 5"},
        {39, TRUE, 0x60, 15, "60 3 30", "60 175 30"},
        {39, TRUE, 0x61, 15, "60 4 31", "60 191 31"},
    };
    for (const wchar_t* port : {L"COM1", L"USB1"}) {
        CSimControl& sim = SimFor(port);
        ConnectTo(port, L"card4k");
        reader->ConnectCard();
        for (const Case& c : cases) {
            sim.ClearJournal();
            // No key has been set in these slots, so the login result is forced to 0. Only the
            // arguments and the remembered state matter here, not whether the key fits.
            sim.InjectResult("ACR120_Login", 0, FALSE);
            reader->Login(c.sector, c.stored, c.keyType, c.slot);
            const auto calls = sim.Journal();
            // A login is two driver calls, a selection and then the login itself. Other tests
            // count on this pair when they work out after how many calls the card leaves.
            ASSERT_EQ(calls.size(), 2u);
            EXPECT_EQ(calls[0].entry, "ACR120_MultiTagSelect") << "re-selection first";
            const auto& args = calls[1].arguments;
            // Serial calls carry the station number at index 1, which moves the sector to index 2;
            // USB calls have the sector at index 1.
            const size_t first = port[0] == L'C' ? 2 : 1;
            EXPECT_EQ(port[0] == L'C' ? args[1] : std::string("1"), "1") << "station";
            // The key number is twice the slot, plus one for key type 0x61: slot 2 with 0x61 gives
            // 5, and slot 15 gives 30 or 31. The sector is sent in its login form, 33 as 36 and 39
            // as 60.
            EXPECT_EQ(args[first] + " " + args[first + 1] + " " + args[first + 2],
                      port[0] == L'C' ? c.serial : c.usb);
            // With a key stored in the reader no key bytes are passed; otherwise the pointer must
            // be there.
            EXPECT_EQ(args[first + 3] == "null", c.stored != FALSE) << "key pointer";
            EXPECT_EQ(reader->LoginSector(), c.sector);
            EXPECT_EQ(reader->LoginKeyType(), c.keyType);
            EXPECT_EQ(reader->LoginKeySlot(), c.slot);
            EXPECT_EQ(reader->LoginStoredKey(), c.stored);
        }
        reader->Disconnect();
        sim.TakeCard(port, nullptr);
    }
}

// The login state changes only after the driver has accepted the login. Otherwise block calls
// would be allowed in a sector that the card never opened.
TEST_F(MifareTest, LoginRefusalsAndFailuresKeepTheState) {
    StartSession(L"USB1", L"card1k");
    EXPECT_KIT_ERROR(reader->Login(1, FALSE, 0x62, 0), kInvalid, L"PCSCCard_Mifare");
    EXPECT_KIT_ERROR(reader->Login(1, FALSE, 0x60, 16), kInvalid, L"PCSCCard_Mifare");
    EXPECT_TRUE(usbSim.Journal().empty()) << "refused before any driver call";
    const BYTE wrong[6] = {1, 2, 3, 4, 5, 6};
    // The wrong key goes to slot 3 as key type 0x61, so sector, type and slot all differ from the
    // login in force, and a partial update of the state would show.
    reader->SetKey(FALSE, 0x61, 3, wrong);
    EXPECT_KIT_ERROR(reader->Login(5, FALSE, 0x61, 3), L"Login failed", L"ACR120");
    EXPECT_EQ(reader->LoginSector(), 0);
    EXPECT_EQ(reader->LoginKeyType(), 0x60);
    EXPECT_EQ(reader->LoginKeySlot(), 0);
    reader->ReleaseCard();
    EXPECT_KIT_ERROR(reader->Login(0, FALSE, 0x60, 0), L"Card was not connected", L"ACR120Base");
}

TEST_F(MifareTest, BlockIoStaysInTheLoggedInSector) {
    StartSession(L"COM1", L"card1k");
    // Block 4 belongs to sector 1. The kit compares the block's sector with the login itself and
    // does not leave the refusal to the card.
    EXPECT_KIT_ERROR(reader->ReadBlock(4), kDenied, L"PCSCCard_Mifare");
    const BYTE data[16] = {1, 2, 3};
    EXPECT_KIT_ERROR(reader->WriteBlock(4, data), kDenied, L"PCSCCard_Mifare");
    EXPECT_TRUE(serialSim.Journal().empty());
    // The initializer sets three bytes and the rest are zero, so the comparison below covers the
    // full block.
    reader->WriteBlock(2, data);
    reader->ReadBlock(2);
    EXPECT_EQ(reader->Data(), std::vector<BYTE>(data, data + 16));
}

TEST_F(MifareTest, TrailerReadBackErrorsCompleteOnlyOnTrailers) {
    for (const wchar_t* port : {L"COM1", L"USB1"}) {
        StartSession(port, L"card1k");
        const BYTE newKey[6] = {6, 5, 4, 3, 2, 1};
        // Conditions 0, 0, 0, 1 become the access bytes FF 07 80, and the byte after them is
        // written as 0x00. Key A takes the first six bytes and key B the last six.
        reader->WriteTrailer(0, newKey, kTransportKey, 0, 0, 0, 1);
        EXPECT_EQ(Block(L"card1k", 3), (std::vector<BYTE>{6, 5, 4, 3, 2, 1, 0xFF, 0x07, 0x80, 0x00,
                                                          0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
        // Key A cannot be read from a Mifare Classic card, so a read-back after a trailer write
        // does not match even when the write succeeded. Each reader kind reports this with its own
        // code, and the trailer write has to accept it.
        const INT16 readBack = port[0] == L'C' ? -3010 : -3040;
        SimFor(port).InjectResult("ACR120_Write", readBack, FALSE);
        const BYTE data[16] = {};
        try {
            reader->WriteBlock(1, data);
            ADD_FAILURE() << "the read-back code on a data block is an error";
        } catch (const CACR120Exception& e) {
            EXPECT_EQ(e.GetDriverCode(), readBack);
        }
        // The codes are swapped here: what one reader kind reports as a harmless mismatch is a
        // real failure on the other.
        const INT16 other = port[0] == L'C' ? -3040 : -3010;
        SimFor(port).InjectResult("ACR120_Write", other, FALSE);
        EXPECT_THROW(reader->WriteTrailer(0, newKey, kTransportKey, 0, 0, 0, 1), CACR120Exception)
            << "only the reader kind's own code is tolerated";
        // Three separate refusals: a missing key, a sector number past the card, and a valid
        // sector that is not the one logged in to.
        EXPECT_KIT_ERROR(reader->WriteTrailer(0, nullptr, kTransportKey, 0, 0, 0, 1), kInvalid,
                         L"PCSCCard_Mifare");
        EXPECT_KIT_ERROR(reader->WriteTrailer(40, newKey, kTransportKey, 0, 0, 0, 1), kInvalid,
                         L"PCSCCard_Mifare");
        EXPECT_KIT_ERROR(reader->WriteTrailer(1, newKey, kTransportKey, 0, 0, 0, 1), kDenied,
                         L"PCSCCard_Mifare");
        reader->Disconnect();
        SimFor(port).TakeCard(port, nullptr);
        // Trailer 0 now holds the new key A, and the login of the next round uses the transport
        // key, so it needs a fresh card.
        SimFor(port).CreateCard(L"card1k", 1, kUid1K);
    }
}

// A trailer that makes its sector unchangeable for good reaches the card only
// through the overloads that take the confirmation, on every bus.
TEST_F(MifareTest, ATrailerThatLocksItsSectorNeedsTheConfirmation) {
    const wchar_t kIrreversible[] =
        L"The trailer would make the sector unchangeable for good; confirm it to write it";
    for (const wchar_t* port : kBusPorts) {
        StartSession(port, L"card1k");
        const std::vector<BYTE> before = folder.CardDump(L"card1k");
        BYTE frozen[16];
        MifareComposeTrailer(kTransportKey, 2, 2, 2, 6, 0x43, kTransportKey, frozen);
        EXPECT_KIT_ERROR(reader->WriteTrailer(0, kTransportKey, kTransportKey, 1, 1, 1, 7),
                         kIrreversible, L"PCSCCard_Mifare");
        EXPECT_KIT_ERROR(reader->WriteBlock(3, frozen), kIrreversible, L"PCSCCard_Mifare");
        EXPECT_KIT_ERROR(reader->WriteBlock(3, frozen, MifareIrreversibleWrite(1)), kInvalid,
                         L"PCSCCard_Mifare");
        EXPECT_TRUE(SimFor(port).Journal().empty()) << "no driver call";
        EXPECT_EQ(folder.CardDump(L"card1k"), before);

        reader->WriteBlock(3, frozen, MIFARE_IRREVERSIBLE_CONFIRMED);
        EXPECT_EQ(Block(L"card1k", 3)[6], 0x07);
        reader->SetKey(FALSE, 0x60, 0, kTransportKey);
        reader->Login(1, FALSE, 0x60, 0);
        reader->WriteTrailer(1, kTransportKey, kTransportKey, 1, 1, 1, 7,
                             MIFARE_IRREVERSIBLE_CONFIRMED);
        const std::array<BYTE, 3> bits = MifareAccessBits(1, 1, 1, 7);
        const std::vector<BYTE> trailer = Block(L"card1k", 7);
        EXPECT_TRUE(std::equal(bits.begin(), bits.end(), trailer.begin() + 6));
        reader->Disconnect();
        SimFor(port).TakeCard(port, nullptr);
        SimFor(port).CreateCard(L"card1k", 1, kUid1K);
    }
}

TEST_F(MifareTest, ReadDataOn1K) {
    StartSession(L"COM1", L"card1k");
    // Offset 0 is the first byte of block 1, since block 0 is not part of the long data. Block 1
    // lies in the current sector, so no login is needed.
    reader->ReadData(nullptr, 0, 0, 2);
    EXPECT_EQ(reader->Data().size(), 2u);
    EXPECT_EQ(BlocksOf(serialSim, "ACR120_Read", 2), std::vector<int>{1});
    EXPECT_TRUE(serialSim.Calls("ACR120_Login").empty());

    serialSim.ClearJournal();
    reader->ReadData(nullptr, 0, 0, 752);
    EXPECT_EQ(reader->Data().size(), 752u);
    EXPECT_EQ(BlocksOf(serialSim, "ACR120_Read", 2).size(), 47u);
    // Argument 2 of a login is the sector. Sector 0 is missing from the expected list because the
    // session is already logged in there.
    std::vector<int> sectors = BlocksOf(serialSim, "ACR120_Login", 2);
    std::vector<int> expected;
    for (int sector = 1; sector < 16; ++sector) {
        expected.push_back(sector);
    }
    EXPECT_EQ(sectors, expected) << "each sector entered once";

    EXPECT_KIT_ERROR(reader->ReadData(nullptr, 0, 0, 753), kInvalid, L"PCSCCard_Mifare");
    // Offset and length add up to 1 in 32 bits, so a check of the plain sum against 752 would let
    // this range through.
    EXPECT_KIT_ERROR(reader->ReadData(nullptr, 0, 0xFFFFFFFF, 2), kInvalid, L"PCSCCard_Mifare");
    // A zero length is valid and leaves an empty buffer, not the 752 bytes of the earlier read.
    reader->ReadData(nullptr, 0, 5, 0);
    EXPECT_TRUE(reader->Data().empty());
}

TEST_F(MifareTest, ReadDataWithoutLoginOrOnAnUnknownCard) {
    ConnectTo(L"COM1", L"card1k");
    reader->ConnectCard();
    EXPECT_KIT_ERROR(reader->ReadData(nullptr, 0, 0, 2), kDenied, L"PCSCCard_Mifare");
    // The missing login is reported even for an empty write. With a login the same call succeeds
    // and does nothing.
    EXPECT_KIT_ERROR(reader->WriteData(nullptr, 0, 0, nullptr, 0), kDenied, L"PCSCCard_Mifare");
}

TEST_F(MifareTest, LastByteOf4KLongDataIsTheLastByteOfBlock254) {
    StartSession(L"USB1", L"card4k");
    // The read below ends in sector 39, where block 254 is the last data block, and the direct
    // write needs that login first.
    reader->Login(39, FALSE, 0x60, 0);
    BYTE data[16] = {};
    data[15] = 0x5A;
    reader->WriteBlock(254, data);
    // 215 blocks of 16 bytes make 3440, so offset 3439 is byte 15 of the last block. A length of 2
    // from there runs one byte past the end.
    reader->ReadData(nullptr, 0, 3439, 1);
    EXPECT_EQ(reader->Data(), std::vector<BYTE>{0x5A});
    EXPECT_KIT_ERROR(reader->ReadData(nullptr, 0, 3439, 2), kInvalid, L"PCSCCard_Mifare");
}

TEST_F(MifareTest, WriteDataWholeAndPartialBlocks) {
    StartSession(L"COM1", L"card1k");
    BYTE whole[16];
    for (int i = 0; i < 16; ++i) {
        whole[i] = BYTE(0xB0 + i);
    }
    // Offset 16 is the start of the second block in the list, block 2.
    reader->WriteData(nullptr, 0, 16, whole, 16);
    EXPECT_TRUE(serialSim.Calls("ACR120_Read").empty()) << "a whole block is not read first";
    EXPECT_EQ(BlocksOf(serialSim, "ACR120_Write", 2), std::vector<int>{2});
    EXPECT_EQ(Block(L"card1k", 2), std::vector<BYTE>(whole, whole + 16));

    serialSim.ClearJournal();
    const BYTE three[3] = {0xC1, 0xC2, 0xC3};
    // Bytes 14 and 15 fall in block 1 and byte 16 is the first of block 2. Both blocks are touched
    // only in part, so each is read, merged and written back to keep its other bytes.
    reader->WriteData(nullptr, 0, 14, three, 3);
    EXPECT_EQ(BlocksOf(serialSim, "ACR120_Read", 2), (std::vector<int>{1, 2}));
    EXPECT_EQ(BlocksOf(serialSim, "ACR120_Write", 2), (std::vector<int>{1, 2}));
    std::vector<BYTE> block1(16, 0), block2(whole, whole + 16);
    block1[14] = 0xC1;
    block1[15] = 0xC2;
    block2[0] = 0xC3;
    EXPECT_EQ(Block(L"card1k", 1), block1);
    EXPECT_EQ(Block(L"card1k", 2), block2);
    EXPECT_EQ(reader->Data(), std::vector<BYTE>(whole, whole + 16))
        << "the buffer holds the last partial block as read, before the merge";

    serialSim.ClearJournal();
    // A null pointer is accepted only with length 0; the next call, with length 1, is refused.
    reader->WriteData(nullptr, 0, 0, nullptr, 0);
    EXPECT_TRUE(serialSim.Journal().empty());
    EXPECT_KIT_ERROR(reader->WriteData(nullptr, 0, 0, nullptr, 1), kInvalid, L"PCSCCard_Mifare");
    // 740 + 13 = 753, one byte more than the card holds. The range is checked as a whole before
    // the first block is written, so the part that would fit is not written either.
    EXPECT_KIT_ERROR(reader->WriteData(nullptr, 0, 740, whole, 13), kInvalid, L"PCSCCard_Mifare");
    EXPECT_TRUE(serialSim.Journal().empty()) << "a range beyond the data writes nothing";
}

// A long write broken before each of its calls, and after each block write
// took effect, says for every block of its range whether it holds the new
// data, the old, or either; and the card agrees.
TEST_F(MifareTest, ALongWriteThatStopsSaysHowFarItGot) {
    const std::vector<BYTE> original = folder.CardDump(L"card1k");
    // From the middle of the list's first block to the middle of its 11th.
    const DWORD offset = 8, length = 160;
    std::vector<BYTE> data(length);
    for (DWORD i = 0; i < length; ++i) {
        data[i] = BYTE(0x80 + i);
    }
    BYTE count = 0;
    const BYTE* list = MifareDefaultBlockList(CARD_TYPE_MIFARE_1K, count);
    const std::vector<BYTE> range(list, list + 11);
    std::vector<BYTE> wanted = original;
    for (DWORD i = 0; i < length; ++i) {
        wanted[list[(offset + i) / 16] * 16 + (offset + i) % 16] = data[i];
    }
    const auto blockOf = [](const std::vector<BYTE>& dump, BYTE block) {
        return std::vector<BYTE>(dump.begin() + block * 16, dump.begin() + block * 16 + 16);
    };

    StartSession(L"COM1", L"card1k");
    CDataWriteProgress progress;
    reader->WriteData(nullptr, 0, offset, data.data(), length, progress);
    EXPECT_EQ(progress.written, range);
    EXPECT_TRUE(progress.unknown.empty() && progress.notWritten.empty());
    const std::vector<SimJournalEntry> calls = serialSim.Journal();

    for (size_t call = 0; call < calls.size(); ++call) {
        for (bool afterEffect : {false, true}) {
            if (afterEffect && calls[call].entry != "ACR120_Write") {
                continue;
            }
            const std::string where = "call " + std::to_string(call) + " " + calls[call].entry +
                                      (afterEffect ? ", after its effect" : ", before it");
            serialSim.TakeCard(L"COM1", nullptr);
            ASSERT_TRUE(folder.WriteCardDump(L"card1k", original));
            reader = std::make_unique<CMifareProbe>();
            StartSession(L"COM1", L"card1k");
            if (afterEffect) {
                serialSim.LeaveFieldDuring(int(call));
            } else {
                serialSim.LeaveFieldAfter(int(call));
            }
            EXPECT_THROW(reader->WriteData(nullptr, 0, offset, data.data(), length, progress),
                         ICOMSrvException)
                << where;
            serialSim.LeaveFieldAfter(-1);
            std::vector<BYTE> reported = progress.written;
            reported.insert(reported.end(), progress.unknown.begin(), progress.unknown.end());
            reported.insert(reported.end(), progress.notWritten.begin(), progress.notWritten.end());
            EXPECT_EQ(reported, range) << where;
            // A block write the card left during may have taken effect; any
            // other call failed before a write went out.
            EXPECT_EQ(progress.unknown.size(), calls[call].entry == "ACR120_Write" ? 1u : 0u)
                << where;
            const std::vector<BYTE> card = folder.CardDump(L"card1k");
            for (BYTE block : progress.written) {
                EXPECT_EQ(blockOf(card, block), blockOf(wanted, block)) << where;
            }
            for (BYTE block : progress.notWritten) {
                EXPECT_EQ(blockOf(card, block), blockOf(original, block)) << where;
            }
            for (BYTE block : progress.unknown) {
                EXPECT_TRUE(blockOf(card, block) == blockOf(wanted, block) ||
                            blockOf(card, block) == blockOf(original, block))
                    << where;
            }
        }
    }
}

// The data to write may be the data buffer, which reading a partial block
// replaces on the way.
TEST_F(MifareTest, WriteDataFromTheDataBuffer) {
    struct Case {
        DWORD readLength;
        DWORD writeOffset;
    };
    // A partial block only, whole blocks only, and partial-whole-partial.
    const Case cases[] = {{3, 20}, {32, 64}, {20, 14}};
    for (const Case& c : cases) {
        // In the last case the 20 bytes start at offset 14: 2 bytes in block 1, 16 in block 2 and
        // 2 in block 4, as block 3 is a trailer. The first case stays inside block 2, and the
        // second fills blocks 6 and 8.
        StartSession(L"COM1", L"card1k");
        std::vector<BYTE> pattern(c.readLength);
        for (size_t i = 0; i < pattern.size(); ++i) {
            pattern[i] = BYTE(0x40 + i);
        }
        reader->WriteData(nullptr, 0, 0, pattern.data(), DWORD(pattern.size()));
        reader->ReadData(nullptr, 0, 0, c.readLength);
        // The source pointer refers to the reader's own buffer. Reading block 1 for the merge
        // replaces that buffer, so without a copy taken beforehand the remaining bytes would come
        // from the card or from freed memory.
        reader->WriteData(nullptr, 0, c.writeOffset, reader->Data().data(), c.readLength);
        reader->ReadData(nullptr, 0, c.writeOffset, c.readLength);
        EXPECT_EQ(reader->Data(), pattern)
            << "read " << c.readLength << ", written at " << c.writeOffset;
        reader->Disconnect();
        serialSim.TakeCard(L"COM1", nullptr);
        // A fresh card keeps the pattern of one round from passing for the result of the next.
        serialSim.CreateCard(L"card1k", 1, kUid1K);
    }
}

TEST_F(MifareTest, CallersBlockListsAreChecked) {
    StartSession(L"COM1", L"card1k");
    const BYTE data[32] = {0xDD};
    std::vector<BYTE> tooMany;
    // A 1K card has only 47 usable blocks, so a list of 48 must repeat one or contain a forbidden
    // one.
    for (int block = 1; tooMany.size() < 48 && block < 64; ++block) {
        tooMany.push_back(BYTE(block));
    }
    // In order: block 0, a trailer, a duplicate, a block past the 1K card, a trailer after a good
    // block, and too many entries. The good entries in front show that the whole list is checked
    // before any of it is used.
    const std::vector<std::vector<BYTE>> bad = {{0}, {7}, {1, 1}, {1, 64}, {2, 3}, tooMany};
    for (const auto& list : bad) {
        EXPECT_KIT_ERROR(reader->WriteData(list.data(), BYTE(list.size()), 0, data, 1), kInvalid,
                         L"PCSCCard_Mifare");
        EXPECT_KIT_ERROR(reader->ReadData(list.data(), BYTE(list.size()), 0, 1), kInvalid,
                         L"PCSCCard_Mifare");
    }
    // Without a list the count has to be 0, which selects the default blocks.
    EXPECT_KIT_ERROR(reader->ReadData(nullptr, 2, 0, 1), kInvalid, L"PCSCCard_Mifare");
    EXPECT_TRUE(serialSim.Journal().empty());

    // The data follows the order of the list, not of the card. Offset 8 with length 16 fills bytes
    // 8 to 15 of block 9 and then bytes 0 to 7 of block 5, so the 0xDD at data[0] lands in byte 8
    // of block 9.
    const BYTE list[2] = {9, 5};
    reader->WriteData(list, 2, 8, data, 16);
    EXPECT_EQ(BlocksOf(serialSim, "ACR120_Write", 2), (std::vector<int>{9, 5}));
    EXPECT_EQ(Block(L"card1k", 5)[7], 0x00);
    EXPECT_EQ(Block(L"card1k", 9)[8], 0xDD);
}

TEST_F(MifareTest, CardLeavingDuringALongWriteLeavesEarlierBlocksWritten) {
    StartSession(L"USB1", L"card1k");
    std::vector<BYTE> note(752, 0xEE);
    // Sector 0 takes 2 writes, then each sector a select, a login and 3 writes.
    usbSim.LeaveFieldAfter(2 + 5 + 5 + 1);
    try {
        // The write starts in sector 0 without a new login, because StartSession is already logged
        // in there.
        reader->WriteData(nullptr, 0, 0, note.data(), DWORD(note.size()));
        FAIL() << "the card left";
    } catch (const CACR120Exception& e) {
        EXPECT_EQ(e.GetDriverCode(), -3000);
    }
    const std::vector<BYTE> dump = folder.CardDump(L"card1k");
    BYTE count = 0;
    const BYTE* list = MifareDefaultBlockList(CARD_TYPE_MIFARE_1K, count);
    for (int i = 0; i < count; ++i) {
        // The 13 calls cover sectors 0, 1 and 2 and the selection for sector 3. That makes 2 + 3 +
        // 3 = 8 blocks written, the last being block 10; nothing is rolled back.
        const BYTE expected = i < 8 ? 0xEE : 0x00;
        EXPECT_EQ(dump[list[i] * 16], expected) << "block " << int(list[i]);
    }
    for (int sector = 0; sector < 16; ++sector) {
        // Byte 6 of a trailer is its first access byte, 0xFF in the transport setting. A note byte
        // written there by mistake would show as 0xEE.
        EXPECT_EQ(dump[(sector * 4 + 3) * 16 + 6], 0xFF) << "trailers untouched";
    }
}

// The three CardMemo sequences on both card types and every bus.
TEST_F(MifareTest, PersonalizationRewritesEveryTrailer) {
    const BYTE newKey[6] = {'n', 'e', 'w', 0xFF, 0xFF, 0xFF};
    for (const wchar_t* port : kBusPorts) {
        for (const wchar_t* card : {L"card1k", L"card4k"}) {
            ConnectTo(port, card);
            {
                // The inner scope ends this session before the dump is compared and a second
                // session is opened on the same reader.
                CCardSession session(*reader);
                SaveNote(*reader, kFactoryTransportKey, "before");
                PersonalizeCard(*reader, kFactoryTransportKey, newKey);
            }
            const std::vector<BYTE> dump = folder.CardDump(card);
            const int sectors = dump.size() == 4096 ? 40 : 16;
            for (int sector = 0; sector < sectors; ++sector) {
                // The trailer is found from the first block of the sector, which works for both
                // sector sizes: sector 1 gives block 7 and sector 32 gives block 143.
                const int trailer =
                    CACR120Mifare::TrailerBlockOf(CACR120Mifare::FirstBlockOf(BYTE(sector)));
                EXPECT_EQ(Block(card, trailer),
                          (std::vector<BYTE>{'n', 'e', 'w', 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x80,
                                             0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}))
                    << port << " " << card << " sector " << sector;
            }
            CCardSession session(*reader);
            EXPECT_EQ(LoadNote(*reader, newKey), "") << "the note is emptied";
            // The old key must fail now; otherwise the card would only seem to have been given a
            // new one.
            EXPECT_KIT_ERROR(LoadNote(*reader, kFactoryTransportKey), L"Login failed", L"ACR120");
            reader->Disconnect();
            SimFor(port).TakeCard(port, nullptr);
            // The fifth character of the name tells the cards apart, '1' in card1k and '4' in
            // card4k. The personalized card is replaced because the next port starts again with
            // the factory key.
            SimFor(port).CreateCard(card, card[4] == L'1' ? 1 : 2,
                                    card[4] == L'1' ? kUid1K : kUid4K);
        }
    }
}

TEST_F(MifareTest, PersonalizationWithAWrongKeyChangesNothing) {
    ConnectTo(L"COM1", L"card1k");
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    const BYTE wrong[6] = {1, 1, 1, 1, 1, 1};
    CCardSession session(*reader);
    // The checks log in with the old key before any trailer is rewritten, so a wrong key ends the
    // run at the first login.
    EXPECT_KIT_ERROR(PersonalizeCard(*reader, wrong, wrong), L"Login failed", L"ACR120");
    EXPECT_TRUE(serialSim.Calls("ACR120_Write").empty());
    EXPECT_EQ(folder.CardDump(L"card1k"), before);
}

// Sector 5's trailer is at condition 2: nothing of it may be written. The
// card is refused before anything is written, so both keys stay usable.
TEST_F(MifareTest, PersonalizationRefusesATrailerThatKeyACannotRewrite) {
    std::vector<BYTE> dump = folder.CardDump(L"card1k");
    const auto bits = readersim::ComposeAccessBits(0, 0, 0, 2);
    // Sector 5 has its trailer at block 23, and the access bytes start at byte 6 of it, so the
    // copy begins at 23 * 16 + 6 = 374. The dump has to be changed before the card is connected.
    std::copy(bits.begin(), bits.end(), dump.begin() + (5 * 4 + 3) * 16 + 6);
    ASSERT_TRUE(folder.WriteCardDump(L"card1k", dump));
    for (const wchar_t* port : kBusPorts) {
        ConnectTo(port, L"card1k");
        SimFor(port).ClearJournal();
        const BYTE newKey[6] = {7, 7, 7, 7, 7, 7};
        CCardSession session(*reader);
        EXPECT_KIT_ERROR(PersonalizeCard(*reader, kFactoryTransportKey, newKey),
                         L"Token access denied", L"PCSCCard_Mifare");
        // Sectors 0 to 4 would accept the new key, so an empty list shows that all trailers are
        // checked before the first one is rewritten.
        EXPECT_TRUE(WrittenBlocks(port).empty()) << port;
        EXPECT_EQ(folder.CardDump(L"card1k"), dump) << port;
        reader->Disconnect();
        SimFor(port).TakeCard(port, nullptr);
    }
}

TEST_F(MifareTest, PersonalizationInterruptedByTheCardLeaving) {
    ConnectTo(L"USB1", L"card1k");
    const BYTE newKey[6] = {9, 9, 9, 9, 9, 9};
    CCardSession session(*reader);
    // The checks: a selection, then a login and a trailer read per sector,
    // and the note's length read; then a login and a trailer write per sector.
    usbSim.LeaveFieldAfter(1 + 16 * 2 + 1 + 5 * 2);
    try {
        PersonalizeCard(*reader, kFactoryTransportKey, newKey);
        FAIL() << "the card left";
    } catch (const CACR120Exception& e) {
        EXPECT_EQ(e.GetDriverCode(), -3000);
    }
    for (int sector = 0; sector < 16; ++sector) {
        // 1 + 32 + 1 calls go to the checks and the next 10 to five pairs of login and trailer
        // write. Sectors 0 to 4 then open with the new key and the others with the old one, so the
        // card is left with mixed keys.
        const BYTE expected = sector < 5 ? 9 : 0xFF;
        EXPECT_EQ(Block(L"card1k", sector * 4 + 3)[0], expected) << "sector " << sector;
    }
}

TEST_F(MifareTest, NoteRoundTripAndOverlongLength) {
    ConnectTo(L"USB1", L"card4k");
    CCardSession session(*reader);
    // Two of the 3440 bytes hold the length, which leaves 3438 for the text.
    EXPECT_EQ(NoteCapacity(*reader), 3438u);
    const std::string full(3438, 'x');
    SaveNote(*reader, kFactoryTransportKey, full);
    EXPECT_EQ(LoadNote(*reader, kFactoryTransportKey), full);
    EXPECT_KIT_ERROR(SaveNote(*reader, kFactoryTransportKey, full + "y"), kInvalid,
                     L"PCSCCard_Mifare");
    // A stored length of 65535 exceeds the capacity. Loading gives an empty note and does not try
    // to read past the card.
    const BYTE overlong[2] = {0xFF, 0xFF};
    // This direct write makes no first login of its own; it relies on the one that the note calls
    // above left in force.
    reader->WriteData(nullptr, 0, 0, overlong, 2);
    EXPECT_EQ(LoadNote(*reader, kFactoryTransportKey), "");
    // The explicit length 5 carries the zero byte into the string. Loading stops at that zero, so
    // only the two characters before it come back.
    SaveNote(*reader, kFactoryTransportKey, std::string("ab\0cd", 5));
    EXPECT_EQ(LoadNote(*reader, kFactoryTransportKey), "ab");
}

} // namespace
