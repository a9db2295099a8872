// NDEF read from cards laid out as the NFC Forum mapping lays them out: as
// the formatters write them, as a peer lays out a 4K card, and broken ones.
#include "support/NdefCards.h"
#include "support/ReaderFixture.h"

#include "readerkit/ndef/MifareDirectory.h"
#include "readerkit/ndef/NdefCard.h"
#include "readerkit/ndef/NdefTlv.h"

#include <algorithm>
#include <string>

namespace {

class NdefCardTest : public ReaderFixture<CACR120Mifare> {
protected:
    std::vector<BYTE> Read() {
        CCardSession session(*reader);
        return ReadNdefMessage(*reader);
    }
    void Write(const std::vector<BYTE>& message) {
        CCardSession session(*reader);
        WriteNdefMessage(*reader, message);
    }
    // The card with this memory on the reader again.
    void Reset(const wchar_t* card, const std::vector<BYTE>& memory) {
        serialSim.TakeCard(L"COM1", nullptr);
        ASSERT_TRUE(folder.WriteCardDump(card, memory));
        ASSERT_TRUE(serialSim.PutCard(L"COM1", card));
    }
    // The data of each block write, in order.
    std::vector<std::vector<BYTE>> Writes() const {
        std::vector<std::vector<BYTE>> writes;
        for (const SimJournalEntry& call : serialSim.Calls("ACR120_Write")) {
            const std::string& hex = call.arguments.back();
            std::vector<BYTE> data;
            for (size_t i = 0; i + 1 < hex.size(); i += 2) {
                data.push_back(BYTE(std::stoul(hex.substr(i, 2), nullptr, 16)));
            }
            writes.push_back(data);
        }
        return writes;
    }
    void Lay(const wchar_t* card, const CCardMemory& memory) {
        ASSERT_TRUE(folder.WriteCardDump(card, memory.bytes));
    }
    size_t Calls(const char* entry) const {
        const std::vector<SimJournalEntry> journal = serialSim.Journal();
        return size_t(
            std::count_if(journal.begin(), journal.end(),
                          [&](const SimJournalEntry& call) { return call.entry == entry; }));
    }
};

// The worked 1K card: the message is read with one login to the directory
// and one to sector 1, and only the blocks up to its terminator.
TEST_F(NdefCardTest, ReadsTheWorkedCardAndOnlyTheBlocksItNeeds) {
    const std::vector<BYTE> message(kUriMessage, kUriMessage + sizeof kUriMessage);
    Lay(L"card1k", Formatted(1024, Range(1, 15), "787788", 0x01, NdefMessageTlv(message)));
    ConnectTo(L"COM1", L"card1k");
    CCardSession session(*reader);
    serialSim.ClearJournal();
    EXPECT_EQ(ReadNdefMessage(*reader), message);
    EXPECT_EQ(Calls("ACR120_Login"), 2u);
    EXPECT_EQ(Calls("ACR120_Read"), 3u + 2u) << "directory blocks 1-3, message blocks 4-5";
    EXPECT_EQ(NdefMessageCapacity(*reader), 716u);
}

// A 4K card laid out as a peer lays it out: the other access bits of the
// directory, info byte 00, sector 16's GPB 00, NDEF in sectors 1-4 then
// 32-35 (the last one read-only), NULL TLVs before a message that runs from
// sector 4 into sector 32.
TEST_F(NdefCardTest, ReadsAPeersGappedFourKLayout) {
    std::vector<BYTE> message = {0xD1, 0x01, 0xC4, 0x54, 0x02, 'e', 'n'};
    for (int i = 0; i < 194; ++i) {
        message.push_back(BYTE('a' + i % 26));
    }
    std::vector<BYTE> area = {0x00, 0x00};
    const std::vector<BYTE> tlv = NdefMessageTlv(message);
    area.insert(area.end(), tlv.begin(), tlv.end());
    std::vector<BYTE> sectors = Range(1, 4);
    for (BYTE sector : Range(32, 35)) {
        sectors.push_back(sector);
    }
    CCardMemory card = Formatted(4096, sectors, "796788", 0x00, area);
    card.Trailer(35, NDEF_KEY_A, "078F0F", NDEF_GPB_READ_ONLY);
    Lay(L"card4k", card);
    ConnectTo(L"COM1", L"card4k");
    CCardSession session(*reader);
    EXPECT_EQ(ReadNdefMessage(*reader), message);
    CSectorLogin login(*reader);
    EXPECT_EQ(ReadNdefArea(login).sectors, sectors);
}

// The worked 4K card, every sector NDEF: the message crosses from sector 15
// to sector 17, over the directory's sector 16.
TEST_F(NdefCardTest, ReadsAcrossSectorSixteen) {
    std::vector<BYTE> message = {0xD2, 0x0A, 0xFF, 't', 'e', 'x', 't',
                                 '/',  'p',  'l',  'a', 'i', 'n'};
    message.resize(13 + 255, 'x');
    std::vector<BYTE> sectors = Range(1, 15);
    for (BYTE sector : Range(17, 39)) {
        sectors.push_back(sector);
    }
    std::vector<BYTE> area(14 * 48, 0x00); // NULL TLVs up to sector 15
    const std::vector<BYTE> tlv = NdefMessageTlv(message);
    area.insert(area.end(), tlv.begin(), tlv.end());
    Lay(L"card4k", Formatted(4096, sectors, "787788", 0x01, area));
    ConnectTo(L"COM1", L"card4k");
    CCardSession session(*reader);
    EXPECT_EQ(ReadNdefMessage(*reader), message);
    EXPECT_EQ(NdefMessageCapacity(*reader), 3356u);
}

TEST_F(NdefCardTest, BrokenAndUnformattedCardsAreKitErrors) {
    const std::vector<BYTE> message(kUriMessage, kUriMessage + sizeof kUriMessage);
    CCardMemory wrongCrc = Formatted(1024, Range(1, 15), "787788", 0x01, NdefMessageTlv(message));
    wrongCrc.Block(1)[0] ^= 0x01;
    CCardMemory pastTheEnd = Formatted(1024, Range(1, 1), "787788", 0x01, {0x03, 0x40, 0xD1});
    CCardMemory noNdefSector = Formatted(1024, {}, "787788", 0x01, {});
    const std::vector<BYTE> transport = folder.CardDump(L"card1k");
    const struct {
        const char* what;
        std::vector<BYTE> memory;
        const wchar_t* error;
    } cases[] = {
        {"a card in its transport configuration", transport,
         L"The card is not formatted for NDEF: no application directory lists an NDEF sector"},
        {"a wrong CRC", wrongCrc.bytes,
         L"The card's NDEF data is malformed: the application directory's CRC in sector 0 does "
         L"not match its bytes (the card holds 15, the bytes give 14)"},
        {"a message past the area", pastTheEnd.bytes,
         L"The card's NDEF data is malformed: a TLV at byte 0 of the NDEF area runs 18 byte(s) "
         L"past its end"},
        {"no NDEF sector", noNdefSector.bytes,
         L"The card is not formatted for NDEF: no application directory lists an NDEF sector"},
    };
    ConnectTo(L"COM1");
    for (const auto& c : cases) {
        serialSim.TakeCard(L"COM1", nullptr);
        ASSERT_TRUE(folder.WriteCardDump(L"card1k", c.memory));
        ASSERT_TRUE(serialSim.PutCard(L"COM1", L"card1k"));
        CCardSession session(*reader);
        EXPECT_KIT_ERROR(ReadNdefMessage(*reader), c.error, L"PCSCCard_Mifare");
    }
}

std::vector<BYTE> Message(size_t length, char fill) {
    std::vector<BYTE> message = {0xD1, 0x01, 0x00, 0x54, 0x02, 'e', 'n'};
    if (length < 255) {
        message[2] = BYTE(length - 4);
        message.resize(length, BYTE(fill));
        return message;
    }
    message = {0xC1, 0x01, 0x00, 0x00, BYTE((length - 7) >> 8), BYTE((length - 7) & 0xFF),
               0x54, 0x02, 'e',  'n'};
    message.resize(length, BYTE(fill));
    return message;
}

// Written as the worked card shows it, and read back; on a 4K card across
// sector 16; the largest message that fits, without its terminator.
TEST_F(NdefCardTest, WritesWhatReadsBack) {
    for (const wchar_t* port : kBusPorts) {
        Lay(L"card1k", Formatted(1024, Range(1, 15), "787788", 0x01, NdefMessageTlv({})));
        ConnectTo(port, L"card1k");
        const std::vector<BYTE> uri(kUriMessage, kUriMessage + sizeof kUriMessage);
        Write(uri);
        EXPECT_EQ(Read(), uri);
        const std::vector<BYTE> memory = folder.CardDump(L"card1k");
        const std::vector<BYTE> tlv = NdefMessageTlv(uri);
        EXPECT_TRUE(std::equal(tlv.begin(), tlv.end(), memory.begin() + 64)) << "blocks 4 and 5";
        const std::vector<BYTE> largest = Message(716, 'L');
        Write(largest);
        EXPECT_EQ(Read(), largest);

        std::vector<BYTE> sectors = Range(1, 15);
        for (BYTE sector : Range(17, 39)) {
            sectors.push_back(sector);
        }
        Lay(L"card4k", Formatted(4096, sectors, "787788", 0x01, NdefMessageTlv({})));
        SimFor(port).TakeCard(port, nullptr);
        ASSERT_TRUE(SimFor(port).PutCard(port, L"card4k"));
        const std::vector<BYTE> laid = folder.CardDump(L"card4k");
        const std::vector<BYTE> sector16Before(laid.begin() + 64 * 16, laid.begin() + 68 * 16);
        const std::vector<BYTE> across = Message(1000, 'x');
        Write(across);
        EXPECT_EQ(Read(), across);
        const std::vector<BYTE> after = folder.CardDump(L"card4k");
        EXPECT_EQ(std::vector<BYTE>(after.begin() + 64 * 16, after.begin() + 68 * 16),
                  sector16Before)
            << "sector 16 is not written";
        reader->Disconnect();
        SimFor(port).TakeCard(port, nullptr);
    }
}

TEST_F(NdefCardTest, AMessageThatDoesNotFitIsRefusedBeforeAnyWrite) {
    Lay(L"card1k", Formatted(1024, Range(1, 15), "787788", 0x01, NdefMessageTlv({})));
    ConnectTo(L"COM1", L"card1k");
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    serialSim.ClearJournal();
    EXPECT_KIT_ERROR(Write(Message(717, 'x')), L"The NDEF message does not fit on the card",
                     L"PCSCCard_Mifare");
    EXPECT_TRUE(Writes().empty());

    // A read-only sector among those the message needs: nothing is written.
    CCardMemory card = Formatted(1024, Range(1, 15), "787788", 0x01, NdefMessageTlv({}));
    card.Trailer(2, NDEF_KEY_A, "078F0F", NDEF_GPB_READ_ONLY);
    Reset(L"card1k", card.bytes);
    serialSim.ClearJournal();
    EXPECT_KIT_ERROR(Write(Message(100, 'x')),
                     L"The card's NDEF data is read-only: sector 2's general purpose byte 43 "
                     L"grants no write access",
                     L"PCSCCard_Mifare");
    EXPECT_TRUE(Writes().empty());
    EXPECT_TRUE(Read().empty());
}

// Bytes that are no NDEF message never reach the card, which phones would
// then read as a broken message; the empty message is one (an erase).
TEST_F(NdefCardTest, BytesThatAreNoMessageAreRefusedBeforeAnyCall) {
    const std::vector<BYTE> uri(kUriMessage, kUriMessage + sizeof kUriMessage);
    Lay(L"card1k", Formatted(1024, Range(1, 15), "787788", 0x01, NdefMessageTlv(uri)));
    ConnectTo(L"COM1", L"card1k");
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    std::vector<BYTE> lastRecordWithoutEnd = uri;
    lastRecordWithoutEnd[0] = 0x91; // MB and SR, no ME
    const struct {
        const char* what;
        std::vector<BYTE> bytes;
        const wchar_t* error;
    } cases[] = {
        {"three bytes",
         {0x01, 0x02, 0x03},
         L"The NDEF message given is malformed: the record at byte 0 of the NDEF message is "
         L"cut short in its payload length"},
        {"text",
         {'h', 'e', 'l', 'l', 'o'},
         L"The NDEF message given is malformed: the record at byte 0 of the NDEF message is "
         L"cut short in its payload length"},
        {"a record longer than the bytes",
         {0xD1, 0x01, 0x20, 0x55, 0x04},
         L"The NDEF message given is malformed: the record at byte 0 of the NDEF message is "
         L"longer than the bytes there"},
        {"no ME", lastRecordWithoutEnd,
         L"The NDEF message given is malformed: the NDEF message's last record has no ME"},
    };
    for (const auto& c : cases) {
        serialSim.ClearJournal();
        EXPECT_KIT_ERROR(Write(c.bytes), c.error, L"PCSCCard_Mifare");
        EXPECT_EQ(Calls("ACR120_Login") + Calls("ACR120_Read") + Calls("ACR120_Write"), 0u)
            << c.what << ": the card is not touched";
    }
    EXPECT_EQ(folder.CardDump(L"card1k"), before);
    Write({});
    EXPECT_TRUE(Read().empty()) << "the empty message erases";
}

// A writer respects what each NDEF sector's general purpose byte says: the
// write access a read-only conversion takes away, and the mapping's version.
// Reading stays as it was.
TEST_F(NdefCardTest, WritersRespectEachSectorsGeneralPurposeByte) {
    const std::vector<BYTE> uri(kUriMessage, kUriMessage + sizeof kUriMessage);
    const struct {
        BYTE gpb;
        const wchar_t* error; // none: written
    } cases[] = {
        {0x43,
         L"The card's NDEF data is read-only: sector 1's general purpose byte 43 grants no write "
         L"access"},
        {0x41,
         L"The card's NDEF data is read-only: sector 1's general purpose byte 41 grants no write "
         L"access"},
        {0x00,
         L"The card's NDEF data is malformed: sector 1's general purpose byte 00 gives mapping "
         L"version 0.0, and only version 1 is known"},
        {0x80,
         L"The card's NDEF data is malformed: sector 1's general purpose byte 80 gives mapping "
         L"version 2.0, and only version 1 is known"},
        {0x50, nullptr}, // version 1.1, read and write granted
        {0x40, nullptr},
    };
    ConnectTo(L"COM1", L"card1k");
    for (const auto& c : cases) {
        // The access bits let key A write: only the byte forbids it.
        CCardMemory card = Formatted(1024, Range(1, 15), "787788", 0x01, NdefMessageTlv(uri));
        card.Trailer(1, NDEF_KEY_A, "7F0788", c.gpb);
        Reset(L"card1k", card.bytes);
        serialSim.ClearJournal();
        const std::vector<BYTE> message = Message(20, 'g');
        if (c.error == nullptr) {
            Write(message);
            EXPECT_EQ(Read(), message) << int(c.gpb);
            continue;
        }
        EXPECT_KIT_ERROR(Write(message), c.error, L"PCSCCard_Mifare");
        EXPECT_KIT_ERROR(Write({}), c.error, L"PCSCCard_Mifare");
        EXPECT_TRUE(Writes().empty()) << int(c.gpb);
        EXPECT_EQ(folder.CardDump(L"card1k"), card.bytes) << int(c.gpb);
        EXPECT_EQ(Read(), uri) << int(c.gpb) << ": it still reads";
    }
}

// Only the blocks that change: one block alone; more than one with the
// length 0 first and the real length last.
TEST_F(NdefCardTest, WritesOnlyTheBlocksThatChangeInASafeOrder) {
    Lay(L"card1k", Formatted(1024, Range(1, 15), "787788", 0x01, NdefMessageTlv({})));
    ConnectTo(L"COM1", L"card1k");
    std::vector<BYTE> message = Message(100, 'a');
    Write(message);
    message[50] = 'b'; // block 7 of the area is its fourth: block 8
    serialSim.ClearJournal();
    Write(message);
    ASSERT_EQ(Writes().size(), 1u);
    EXPECT_EQ(Read(), message);

    message[20] = 'c';
    message[90] = 'c';
    serialSim.ClearJournal();
    Write(message);
    const std::vector<std::vector<BYTE>> writes = Writes();
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes.front()[0], 0x03);
    EXPECT_EQ(writes.front()[1], 0x00) << "the length 0 first";
    EXPECT_EQ(writes.back()[1], 100) << "the real length last";
    EXPECT_EQ(Read(), message);
}

// Whatever write the card leaves at, the message reads as the old one, an
// empty one or the new one.
TEST_F(NdefCardTest, ATornUpdateLeavesTheOldMessageAnEmptyOneOrTheNew) {
    Lay(L"card1k", Formatted(1024, Range(1, 15), "787788", 0x01, NdefMessageTlv({})));
    ConnectTo(L"COM1", L"card1k");
    const std::vector<BYTE> oldMessage = Message(300, 'o'), newMessage = Message(200, 'n');
    Write(oldMessage);
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    serialSim.ClearJournal();
    Write(newMessage);
    const std::vector<SimJournalEntry> calls = serialSim.Journal();
    bool sawEmpty = false;
    for (size_t call = 0; call < calls.size(); ++call) {
        for (bool afterEffect : {false, true}) {
            if (afterEffect && calls[call].entry != "ACR120_Write") {
                continue;
            }
            Reset(L"card1k", before);
            if (afterEffect) {
                serialSim.LeaveFieldDuring(int(call));
            } else {
                serialSim.LeaveFieldAfter(int(call));
            }
            bool done = false;
            try {
                Write(newMessage);
                done = true;
            } catch (const ICOMSrvException&) {
            }
            serialSim.LeaveFieldAfter(-1);
            serialSim.TakeCard(L"COM1", nullptr);
            ASSERT_TRUE(serialSim.PutCard(L"COM1", L"card1k"));
            const std::vector<BYTE> read = Read();
            EXPECT_TRUE(read == oldMessage || read.empty() || read == newMessage)
                << "card leaving at call " << call << (afterEffect ? " after its effect" : "")
                << ": " << read.size() << " bytes";
            if (done) {
                EXPECT_EQ(read, newMessage) << "call " << call;
            }
            sawEmpty |= read.empty();
        }
    }
    EXPECT_TRUE(sawEmpty) << "a message over several blocks reads as empty while it is written";
}

// A transport card formatted for NDEF reads as the worked card does: the
// directory, the public keys, the caller's key B, the empty message; it then
// takes a message, on 1K and across sector 16 on 4K.
TEST_F(NdefCardTest, FormatsATransportCard) {
    for (const wchar_t* card : {L"card1k", L"card4k"}) {
        const bool fourK = card[4] == L'4';
        Reset(card, folder.CardDump(card));
        if (!fourK) {
            ConnectTo(L"COM1");
        }
        {
            CCardSession session(*reader);
            FormatNdef(*reader, kUserKeyB, {MifareKeyOf(kTransportKey)});
        }
        EXPECT_TRUE(Read().empty());
        const std::vector<BYTE> memory = folder.CardDump(card);
        const auto block = [&](int number) {
            return std::vector<BYTE>(memory.begin() + number * 16,
                                     memory.begin() + number * 16 + 16);
        };
        EXPECT_EQ(block(1)[0], 0x14);
        EXPECT_EQ(block(3), (std::vector<BYTE>{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0x78, 0x77, 0x88,
                                               BYTE(fourK ? 0xC2 : 0xC1), 0xB0, 0xB1, 0xB2, 0xB3,
                                               0xB4, 0xB5}));
        EXPECT_EQ(block(7), (std::vector<BYTE>{0xD3, 0xF7, 0xD3, 0xF7, 0xD3, 0xF7, 0x7F, 0x07, 0x88,
                                               0x40, 0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5}));
        EXPECT_EQ(std::vector<BYTE>(memory.begin() + 64, memory.begin() + 67),
                  (std::vector<BYTE>{0x03, 0x00, 0xFE}));
        if (fourK) {
            EXPECT_EQ(block(64)[0], 0xE8);
        }
        CSectorLogin login(*reader);
        CCardSession session(*reader);
        EXPECT_EQ(ReadNdefArea(login).sectors.size(), fourK ? 38u : 15u);
        const std::vector<BYTE> message = Message(fourK ? 1000 : 700, 'f');
        WriteNdefMessage(*reader, message);
        EXPECT_EQ(ReadNdefMessage(*reader), message);
    }
}

// Whatever call the card leaves at, a format leaves a card that reads as not
// formatted for NDEF or as formatted with the empty message, and the same
// format again finishes it.
TEST_F(NdefCardTest, AFormatThatStopsReadsAsNoneAndFinishesWhenRunAgain) {
    ConnectTo(L"COM1", L"card1k");
    const std::vector<BYTE> transport = folder.CardDump(L"card1k");
    const auto format = [&] {
        CCardSession session(*reader);
        FormatNdef(*reader, kUserKeyB, {MifareKeyOf(kTransportKey)});
    };
    serialSim.ClearJournal();
    format();
    const std::vector<SimJournalEntry> calls = serialSim.Journal();
    ASSERT_EQ(calls.back().arguments[2], "3") << "sector 0's trailer last";
    for (size_t call = 0; call < calls.size(); ++call) {
        for (bool afterEffect : {false, true}) {
            if (afterEffect && calls[call].entry != "ACR120_Write") {
                continue;
            }
            Reset(L"card1k", transport);
            if (afterEffect) {
                serialSim.LeaveFieldDuring(int(call));
            } else {
                serialSim.LeaveFieldAfter(int(call));
            }
            bool done = false;
            try {
                format();
                done = true;
            } catch (const ICOMSrvException&) {
            }
            serialSim.LeaveFieldAfter(-1);
            serialSim.TakeCard(L"COM1", nullptr);
            ASSERT_TRUE(serialSim.PutCard(L"COM1", L"card1k"));
            const std::string when = "card leaving at call " + std::to_string(call) +
                                     (afterEffect ? " after its effect" : "");
            try {
                EXPECT_TRUE(Read().empty()) << when;
                EXPECT_TRUE(done || call + 1 == calls.size()) << when;
            } catch (const ICOMSrvException& error) {
                EXPECT_FALSE(done) << when;
                EXPECT_EQ(error.GetDescription().str(),
                          L"The card is not formatted for NDEF: no application directory lists "
                          L"an NDEF sector")
                    << when;
            }
            format();
            EXPECT_TRUE(Read().empty()) << when << ", formatted again";
        }
    }
}

// A format writes the empty message: it never erases one. A card it formatted
// already is formatted again writing nothing; one whose TLVs cannot be read
// is refused too, naming why.
TEST_F(NdefCardTest, AFormatNeverErasesAMessage) {
    const std::vector<BYTE> uri(kUriMessage, kUriMessage + sizeof kUriMessage);
    const wchar_t kNotEmpty[] =
        L"The card holds an NDEF message: erase it before formatting the card";
    const struct {
        const char* what;
        std::vector<BYTE> area;
        const wchar_t* error;
    } cases[] = {
        {"a message", NdefMessageTlv(uri), kNotEmpty},
        {"TLVs past the area",
         {0x03, 0xFF, 0x10, 0x00},
         L"The card holds an NDEF message: erase it before formatting the card: its NDEF area's "
         L"TLVs cannot be read (a TLV at byte 0 of the NDEF area runs 3380 byte(s) past its end)"},
        {"the empty message", NdefMessageTlv({}), nullptr},
        {"NULL TLVs and a terminator", {0x00, 0x00, 0xFE}, nullptr},
    };
    ConnectTo(L"COM1", L"card1k");
    for (const auto& c : cases) {
        CCardMemory card = Formatted(1024, Range(1, 15), "787788", 0x01, c.area);
        for (int sector = 0; sector < 16; ++sector) {
            card.Trailer(sector, sector == 0 ? MAD_KEY_A : NDEF_KEY_A,
                         sector == 0 ? "787788" : "7F0788",
                         sector == 0 ? MAD_GPB_VERSION_1 : NDEF_GPB_READ_WRITE);
        }
        Reset(L"card1k", card.bytes);
        serialSim.ClearJournal();
        CCardSession session(*reader);
        if (c.error != nullptr) {
            EXPECT_KIT_ERROR(FormatNdef(*reader, kUserKeyB, {MifareKeyOf(kTransportKey)}), c.error,
                             L"PCSCCard_Mifare");
            EXPECT_EQ(folder.CardDump(L"card1k"), card.bytes) << c.what;
            continue;
        }
        FormatNdef(*reader, kUserKeyB, {MifareKeyOf(kTransportKey)});
        const std::vector<std::vector<BYTE>> writes = Writes();
        EXPECT_LE(writes.size(), 1u) << c.what << ": at most the empty message's block";
        EXPECT_TRUE(ReadNdefMessage(*reader).empty()) << c.what;
    }
}

// A directory that does not hold together is formatted again only over a
// first NDEF block that holds no message; a read-only card stays read-only,
// and is said to be so rather than to hold a message.
TEST_F(NdefCardTest, AFormatKeepsWhatADirectoryOrAReadOnlyMarkStillGuards) {
    const std::vector<BYTE> uri(kUriMessage, kUriMessage + sizeof kUriMessage);
    const wchar_t kReadOnly[] = L"The card's NDEF data is read-only: sector 1's general purpose "
                                L"byte 43 grants no write access";
    const struct {
        const char* what;
        std::vector<BYTE> area;
        bool wrongCrc;
        BYTE sector1Gpb;
        const char* sector1Access;
        const wchar_t* error; // none: formatted
    } cases[] = {
        {"a wrong CRC over a message", NdefMessageTlv(uri), true, NDEF_GPB_READ_WRITE, "7F0788",
         L"The card holds an NDEF message: erase it before formatting the card: the application "
         L"directory's CRC in sector 0 does not match its bytes (the card holds 15, the bytes "
         L"give 14), and sector 1 may hold a message"},
        {"a wrong CRC over the empty message", NdefMessageTlv({}), true, NDEF_GPB_READ_WRITE,
         "7F0788", nullptr},
        {"read-only marked, the empty message", NdefMessageTlv({}), false, NDEF_GPB_READ_ONLY,
         "7F0788", kReadOnly},
        {"locked, with a message", NdefMessageTlv(uri), false, NDEF_GPB_READ_ONLY, "078F0F",
         kReadOnly},
    };
    ConnectTo(L"COM1", L"card1k");
    for (const auto& c : cases) {
        CCardMemory card = Formatted(1024, Range(1, 15), "787788", 0x01, c.area);
        card.Trailer(1, NDEF_KEY_A, c.sector1Access, c.sector1Gpb);
        if (c.wrongCrc) {
            card.Block(1)[0] ^= 0x01;
        }
        Reset(L"card1k", card.bytes);
        serialSim.ClearJournal();
        CCardSession session(*reader);
        const std::vector<CMifareKey> keys = {MifareKeyOf(kTransportKey), MifareKeyOf(kUserKeyB)};
        if (c.error != nullptr) {
            EXPECT_KIT_ERROR(FormatNdef(*reader, kUserKeyB, keys), c.error, L"PCSCCard_Mifare");
            EXPECT_TRUE(Writes().empty()) << c.what;
            EXPECT_EQ(folder.CardDump(L"card1k"), card.bytes) << c.what;
            continue;
        }
        FormatNdef(*reader, kUserKeyB, keys);
        EXPECT_FALSE(Writes().empty()) << c.what << ": the directory is written again";
        EXPECT_TRUE(ReadNdefMessage(*reader).empty()) << c.what;
    }
}

// On a 4K card the directory's second part (sector 16) is written before
// its first (sector 0), and sector 0's trailer last of all.
TEST_F(NdefCardTest, AFourKFormatWritesTheDirectorysSecondPartFirst) {
    ConnectTo(L"COM1", L"card4k");
    serialSim.ClearJournal();
    {
        CCardSession session(*reader);
        FormatNdef(*reader, kUserKeyB, {MifareKeyOf(kTransportKey)});
    }
    std::vector<int> blocks;
    for (const SimJournalEntry& call : serialSim.Calls("ACR120_Write")) {
        blocks.push_back(std::stoi(call.arguments[2]));
    }
    const auto at = [&](int block) {
        return std::find(blocks.begin(), blocks.end(), block) - blocks.begin();
    };
    ASSERT_FALSE(blocks.empty());
    for (int second : {64, 65, 66}) {
        EXPECT_LT(at(second), at(1)) << "block " << second << " before block 1";
    }
    EXPECT_LT(at(1), at(2));
    EXPECT_EQ(blocks.back(), 3) << "sector 0's trailer last";
    EXPECT_TRUE(Read().empty());
}

// A sector the keys given do not open stops the format before any write,
// and the plan names it.
TEST_F(NdefCardTest, AFormatThatASectorStopsWritesNothing) {
    SetSector(5, kUserKeyB, kUserKeyB, 0, 0, 0, 1);
    ConnectTo(L"COM1", L"card1k");
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    CCardSession session(*reader);
    CSectorLogin login(*reader);
    const CMifareWritePlan plan = PlanNdefFormat(login, kUserKeyB, {MifareKeyOf(kTransportKey)});
    ASSERT_EQ(plan.problems.size(), 1u);
    EXPECT_EQ(plan.problems[0].kind, MIFARE_PLAN_NO_KEY);
    EXPECT_EQ(plan.problems[0].sector, 5);
    EXPECT_TRUE(plan.writes.empty());
    serialSim.ClearJournal();
    EXPECT_THROW(FormatNdef(*reader, kUserKeyB, {MifareKeyOf(kTransportKey)}), ICOMSrvException);
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(folder.CardDump(L"card1k"), before);
}

// Made read-only: the NDEF trailers become 07 8F 0F with GPB 43, the message
// still reads, a write is refused before any block is written; without the
// confirmation, or with a wrong key B, nothing is written.
TEST_F(NdefCardTest, LockMakesTheMessageReadOnly) {
    const std::vector<BYTE> message(kUriMessage, kUriMessage + sizeof kUriMessage);
    Lay(L"card1k", Formatted(1024, Range(1, 15), "787788", 0x01, NdefMessageTlv(message)));
    ConnectTo(L"COM1", L"card1k");
    const std::vector<BYTE> before = folder.CardDump(L"card1k");
    {
        CCardSession session(*reader);
        EXPECT_KIT_ERROR(LockNdef(*reader, kUserKeyB, false), L"Invalid parameter",
                         L"PCSCCard_Mifare");
        const BYTE wrongKey[6] = {1, 2, 3, 4, 5, 6};
        EXPECT_THROW(LockNdef(*reader, wrongKey, true), ICOMSrvException);
    }
    EXPECT_EQ(folder.CardDump(L"card1k"), before);
    {
        CCardSession session(*reader);
        LockNdef(*reader, kUserKeyB, true);
    }
    const std::vector<BYTE> memory = folder.CardDump(L"card1k");
    EXPECT_EQ(std::vector<BYTE>(memory.begin() + 7 * 16 + 6, memory.begin() + 7 * 16 + 10),
              (std::vector<BYTE>{0x07, 0x8F, 0x0F, 0x43}));
    EXPECT_EQ(std::vector<BYTE>(memory.begin() + 3 * 16, memory.begin() + 4 * 16),
              std::vector<BYTE>(before.begin() + 3 * 16, before.begin() + 4 * 16))
        << "the directory's sector is left as it is";
    EXPECT_EQ(Read(), message);
    serialSim.ClearJournal();
    EXPECT_THROW(Write({0xD1, 0x01, 0x01, 0x55, 0x00}), ICOMSrvException);
    EXPECT_TRUE(Writes().empty());
    EXPECT_EQ(Read(), message);
}

} // namespace
