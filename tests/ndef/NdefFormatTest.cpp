// The NFC Forum mapping's pure parts against their worked examples: the
// application directory and its CRC, the TLVs of an NDEF area, and NDEF
// records and messages.
#include "readerkit/ndef/MifareDirectory.h"
#include "readerkit/ndef/NdefRecord.h"
#include "readerkit/ndef/NdefTlv.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Turns spaced hex into bytes, two digits at a time. A space may stand between pairs but not
// inside one: "A B" would give 0A and drop the B. A lone last digit is dropped without an error,
// and a pair that starts with no hex digit makes std::stoul throw.
std::vector<BYTE> Bytes(const std::string& hex) {
    std::vector<BYTE> bytes;
    for (size_t i = 0; i + 1 < hex.size();) {
        if (hex[i] == ' ') {
            ++i;
            continue;
        }
        bytes.push_back(BYTE(std::stoul(hex.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

std::vector<BYTE> Ascii(const std::string& text) {
    return std::vector<BYTE>(text.begin(), text.end());
}

// Cuts each wchar_t down to a char, so it suits ASCII text. It is used to put the library's wide
// reasons into gtest failure messages.
std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// The directory bytes after the CRC: an info byte and AIDs as the card holds them.
std::vector<BYTE> DirectoryBytes(BYTE info, const std::vector<std::string>& aids) {
    std::vector<BYTE> bytes = {info};
    for (const std::string& aid : aids) {
        const std::vector<BYTE> two = Bytes(aid);
        bytes.insert(bytes.end(), two.begin(), two.end());
    }
    return bytes;
}

std::vector<std::string> Repeat(const std::string& aid, size_t count) {
    return std::vector<std::string>(count, aid);
}

std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(MifareDirectory, CrcOfTheWorkedVectors) {
    // Rows that differ in the info byte alone, such as 14 against 0F, show that the info byte is
    // part of the CRC and not just the AIDs.
    const struct {
        const char* what;
        std::vector<BYTE> data;
        BYTE crc;
    } cases[] = {
        {"check string", Ascii("123456789"), 0x99},
        {"the application note's table",
         DirectoryBytes(0x01, Join(Join(Join(Repeat("0108", 3), Repeat("0000", 3)), {"0400"}),
                                   Join(Join(Repeat("0310", 2), Repeat("0210", 2)),
                                        Join(Repeat("0000", 3), {"1130"})))),
         0x89},
        {"sector 0, info 01, sectors 1-15 NDEF", DirectoryBytes(0x01, Repeat("03E1", 15)), 0x14},
        {"sector 0, info 00, sectors 1-15 NDEF", DirectoryBytes(0x00, Repeat("03E1", 15)), 0x0F},
        {"sector 16, info 01, sectors 17-39 NDEF", DirectoryBytes(0x01, Repeat("03E1", 23)), 0xE8},
        {"sector 16, info 00, sectors 17-39 NDEF", DirectoryBytes(0x00, Repeat("03E1", 23)), 0x9E},
        {"sectors 1-5 NDEF", DirectoryBytes(0x01, Join(Repeat("03E1", 5), Repeat("0000", 10))),
         0xC4},
        {"sectors 1-6 NDEF", DirectoryBytes(0x01, Join(Repeat("03E1", 6), Repeat("0000", 9))),
         0xAB},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MifareDirectoryCrc(c.data.data(), c.data.size()), c.crc) << c.what;
    }
}

TEST(MifareDirectory, DecodesTheNoteTableAndRefusesAWrongCrc) {
    std::vector<BYTE> blocks = Bytes("89 01 01 08 01 08 01 08 00 00 00 00 00 00 04 00"
                                     "03 10 03 10 02 10 02 10 00 00 00 00 00 00 11 30");
    CMifareDirectory directory;
    std::wstring why;
    ASSERT_TRUE(DecodeDirectorySector0(blocks.data(), directory, why)) << Narrow(why);
    EXPECT_EQ(directory.info, 0x01);
    EXPECT_EQ(directory.aids[1], 0x0801);
    EXPECT_EQ(directory.aids[4], MAD_AID_FREE);
    EXPECT_EQ(directory.aids[7], 0x0004);
    EXPECT_EQ(directory.aids[8], 0x1003);
    EXPECT_EQ(directory.aids[15], 0x3011);
    EXPECT_TRUE(DirectoryNdefSectors(directory, 16).empty());
    blocks[0] = 0x88;
    EXPECT_FALSE(DecodeDirectorySector0(blocks.data(), directory, why));
    EXPECT_NE(
        why.find(
            L"CRC in sector 0 does not match its bytes (the card holds 88, the bytes give 89)"),
        std::wstring::npos)
        << Narrow(why);
}

// Encoded as the formatters write it, and read back; on 4K with sector 16.
TEST(MifareDirectory, EncodesTheFormattedCards) {
    CMifareDirectory directory;
    directory.info = 0x01;
    for (int sector = 1; sector < 40; ++sector) {
        // Sector 16 holds the second half of the directory on a 4K card, so it is not given to
        // NDEF.
        directory.aids[sector] = sector == 16 ? MAD_AID_FREE : MAD_AID_NDEF;
    }
    BYTE sector0[32];
    EncodeDirectorySector0(directory, sector0);
    // The first byte is the CRC that the encoder worked out itself. It equals the 14 of the worked
    // vector for info 01 with sectors 1-15 NDEF.
    EXPECT_EQ(std::vector<BYTE>(sector0, sector0 + 32),
              Bytes("14 01 03 E1 03 E1 03 E1 03 E1 03 E1 03 E1 03 E1"
                    "03 E1 03 E1 03 E1 03 E1 03 E1 03 E1 03 E1 03 E1"));
    directory.version = 2;
    // Sector 16 has an info byte of its own, separate from the one in sector 0. It comes back as
    // byte 1 below and is covered by that sector's CRC, E8.
    directory.info2 = 0x01;
    BYTE sector16[48];
    EncodeDirectorySector16(directory, sector16);
    EXPECT_EQ(sector16[0], 0xE8);
    EXPECT_EQ(sector16[1], 0x01);
    EXPECT_EQ(sector16[2], 0x03);
    EXPECT_EQ(sector16[3], 0xE1);

    CMifareDirectory read;
    std::wstring why;
    ASSERT_TRUE(DecodeDirectorySector0(sector0, read, why));
    EXPECT_EQ(DirectoryNdefSectors(read, 16).size(), 15u) << "version 1: sectors 1-15";
    // Decodes into the same object, so the AIDs of sectors 17-39 join those already read from
    // sector 0: 15 + 23 = 38 NDEF sectors.
    ASSERT_TRUE(DecodeDirectorySector16(sector16, read, why));
    const std::vector<BYTE> sectors = DirectoryNdefSectors(read, 40);
    ASSERT_EQ(sectors.size(), 38u);
    // The list is in ascending sector order and holds sector numbers, not offsets. Index 14 is
    // sector 15, and index 15 jumps to 17.
    EXPECT_EQ(sectors[14], 15);
    EXPECT_EQ(sectors[15], 17) << "sector 16 is the directory's own";
    EXPECT_EQ(sectors.back(), 39);
}

// A 4K card laid out by a peer: info 00, NDEF in sectors 1-4 and 32-35, a
// sector it could not open marked FF FF.
TEST(MifareDirectory, ReadsAPeersGappedLayout) {
    // The info byte is left at its default, which the check on sector0[1] pins to 00. AIDs that
    // are not set here must not read back as NDEF either.
    CMifareDirectory directory;
    for (int sector : {1, 2, 3, 4, 32, 33, 34, 35}) {
        directory.aids[sector] = MAD_AID_NDEF;
    }
    // FF FF is neither free nor NDEF, so sector 5 must be missing from the list without ending it:
    // the sectors after the gap still count.
    directory.aids[5] = 0xFFFF;
    BYTE sector0[32], sector16[48];
    EncodeDirectorySector0(directory, sector0);
    EncodeDirectorySector16(directory, sector16);
    EXPECT_EQ(sector0[1], 0x00);
    CMifareDirectory read;
    std::wstring why;
    ASSERT_TRUE(DecodeDirectorySector0(sector0, read, why));
    ASSERT_TRUE(DecodeDirectorySector16(sector16, read, why));
    EXPECT_EQ(DirectoryNdefSectors(read, 40), (std::vector<BYTE>{1, 2, 3, 4, 32, 33, 34, 35}));
    // Same decoded directory, smaller card: the sector count cuts the list off, even though the
    // AIDs for 32-35 are still in the object.
    EXPECT_EQ(DirectoryNdefSectors(read, 16), (std::vector<BYTE>{1, 2, 3, 4}))
        << "a 1K card has no sectors past 15";
}

TEST(MifareDirectory, GeneralPurposeBytes) {
    const CDirectoryGpb one = DecodeDirectoryGpb(MAD_GPB_VERSION_1);
    EXPECT_TRUE(one.available && one.multiApplication);
    EXPECT_EQ(one.version, 1);
    EXPECT_EQ(DecodeDirectoryGpb(MAD_GPB_VERSION_2).version, 2);
    EXPECT_FALSE(DecodeDirectoryGpb(0x69).available) << "the transport GPB";
}

TEST(NdefTlv, FindsTheMessageAfterOtherTlvs) {
    const std::vector<BYTE> uriTlv =
        Bytes("03 11 D1 01 0D 55 02 65 78 61 6D 70 6C 65 2E 63 6F 6D 2F FE");
    std::vector<BYTE> longMessage(300, 0x41);
    // Offset and length describe the message itself, not its TLV. In the lock and memory control
    // row the TLVs before it take 5 + 5 + 3 = 13 bytes and its own tag and length two more, which
    // gives offset 15. That row also has no FE, so a message is found without a terminator.
    const struct {
        const char* what;
        std::vector<BYTE> area;
        NdefTlvSearch result;
        size_t offset, length;
    } cases[] = {
        {"the worked URI", uriTlv, NDEF_TLV_FOUND, 2, 17},
        {"empty", Bytes("03 00 FE"), NDEF_TLV_FOUND, 2, 0},
        {"NULL TLVs first", Bytes("00 00 03 01 AA FE"), NDEF_TLV_FOUND, 4, 1},
        {"lock and memory control, proprietary",
         Bytes("01 03 A0 10 44 02 03 00 00 00 FD 01 77 03 02 BB CC"), NDEF_TLV_FOUND, 15, 2},
        {"a 3-byte length",
         [&] {
             // A length byte of FF announces two more length bytes, high byte first: 01 2C is 300.
             // The header is then four bytes long, hence offset 4.
             std::vector<BYTE> tlv = Bytes("03 FF 01 2C");
             tlv.insert(tlv.end(), longMessage.begin(), longMessage.end());
             return tlv;
         }(),
         NDEF_TLV_FOUND, 4, 300},
        {"a terminator first", Bytes("FE 03 01 AA"), NDEF_TLV_ABSENT, 0, 0},
        {"nothing but NULL", Bytes("00 00 00"), NDEF_TLV_ABSENT, 0, 0},
        {"a message past the area", Bytes("03 09 AA BB"), NDEF_TLV_MALFORMED, 0, 0},
        {"the reserved length", Bytes("03 FF FF FF 00"), NDEF_TLV_MALFORMED, 0, 0},
        {"a length cut off", Bytes("00 03"), NDEF_TLV_MALFORMED, 0, 0},
    };
    for (const auto& c : cases) {
        // The whole area counts as already read, so a TLV that runs past the end is malformed here
        // and not a request for more bytes.
        const CNdefTlvFind find = FindNdefMessage(c.area.data(), c.area.size(), c.area.size());
        EXPECT_EQ(find.result, c.result) << c.what;
        if (c.result == NDEF_TLV_FOUND) {
            EXPECT_EQ(find.offset, c.offset) << c.what;
            EXPECT_EQ(find.length, c.length) << c.what;
        }
        // A reason is given exactly when the area is malformed. An area without a message is a
        // normal result and leaves it empty.
        EXPECT_EQ(find.result == NDEF_TLV_MALFORMED, !find.why.empty()) << c.what;
    }
}

// Read block by block: it asks for just the bytes it needs.
TEST(NdefTlv, AsksForTheBytesItNeeds) {
    // A NULL TLV at 0, the message tag at 1, and the long length 00 20 = 32 in bytes 3 and 4, so
    // the message starts at offset 5. The resize fills the rest with zeros.
    std::vector<BYTE> area = Bytes("00 03 FF 00 20");
    area.resize(720);
    CNdefTlvFind find = FindNdefMessage(area.data(), 0, area.size());
    EXPECT_EQ(find.result, NDEF_TLV_NEED_MORE);
    // Three bytes end right at the FF, before the two length bytes that follow it. The count
    // needed runs from the start of the area, so it is 5 and not 2.
    find = FindNdefMessage(area.data(), 3, area.size());
    ASSERT_EQ(find.result, NDEF_TLV_NEED_MORE);
    EXPECT_EQ(find.needed, 5u);
    find = FindNdefMessage(area.data(), 16, area.size());
    ASSERT_EQ(find.result, NDEF_TLV_NEED_MORE);
    // Now the length is known, and the search asks for header and message together, 37 bytes. With
    // 16-byte blocks that means reading 48, the next call.
    EXPECT_EQ(find.needed, 5u + 32);
    find = FindNdefMessage(area.data(), 48, area.size());
    ASSERT_EQ(find.result, NDEF_TLV_FOUND);
    EXPECT_EQ(find.length, 32u);
}

TEST(NdefTlv, EncodesAndSizes) {
    EXPECT_EQ(NdefMessageTlv(Bytes("D1 01 00 54")), Bytes("03 04 D1 01 00 54 FE"));
    const std::vector<BYTE> tlv = NdefMessageTlv(std::vector<BYTE>(300, 0x41));
    EXPECT_EQ(std::vector<BYTE>(tlv.begin(), tlv.begin() + 4), Bytes("03 FF 01 2C"));
    // Four header bytes, 300 of message and the FE terminator.
    EXPECT_EQ(tlv.size(), 305u);
    // The capacity leaves off the tag and length but not the terminator. 192 - 2 = 190 still fits
    // a one-byte length, while 720 needs the long form: 720 - 4 = 716.
    EXPECT_EQ(NdefCapacity(192), 190u) << "a Mini: the short length";
    EXPECT_EQ(NdefCapacity(720), 716u) << "a 1K: the long length";
    EXPECT_EQ(NdefCapacity(3360), 3356u);
    // An area too small for even the short header gives 0. A plain unsigned subtraction would wrap
    // round to a huge capacity.
    EXPECT_EQ(NdefCapacity(1), 0u);
}

TEST(NdefRecord, TheWorkedRecords) {
    std::wstring why;
    std::vector<BYTE> bytes;
    ASSERT_TRUE(EncodeNdefMessage({NdefUriRecord("https://www.example.com/")}, bytes, why));
    EXPECT_EQ(bytes, Bytes("D1 01 0D 55 02 65 78 61 6D 70 6C 65 2E 63 6F 6D 2F"));
    ASSERT_TRUE(EncodeNdefMessage({NdefTextRecord("Hello", "en")}, bytes, why));
    // The encoder replaces what the vector held: the URI record from before is gone. In the
    // payload 02 is the length of the language code "en".
    EXPECT_EQ(bytes, Bytes("D1 01 08 54 02 65 6E 48 65 6C 6C 6F"));

    std::vector<CNdefRecord> records;
    // In the status byte 82 the top bit means UTF-16 and the low bits give the language length, 2.
    // FF FE is a byte order mark for little-endian; it is used up in decoding and does not appear
    // in the text.
    ASSERT_TRUE(DecodeNdefMessage(Bytes("D1 01 09 54 82 65 6E FF FE 48 00 69 00"), records, why));
    ASSERT_EQ(records.size(), 1u);
    std::string language, text;
    bool utf16 = false;
    ASSERT_TRUE(DecodeNdefText(records[0], language, text, utf16));
    EXPECT_EQ(language, "en");
    EXPECT_EQ(text, "Hi");
    EXPECT_TRUE(utf16);
    EXPECT_EQ(DescribeNdefRecord(records[0]), std::vector<std::string>{"Text (en, UTF-16): Hi"});

    // The payload is a complete NDEF message with MB and ME of its own: records of 16, 9 and 7
    // bytes make the 20 hex = 32 in the outer header. The description indents them by two spaces
    // under the poster.
    const std::vector<BYTE> poster = Bytes("D1 02 20 53 70"
                                           "91 01 0C 55 04 65 78 61 6D 70 6C 65 2E 63 6F 6D"
                                           "11 01 05 54 02 65 6E 45 78"
                                           "51 03 01 61 63 74 00");
    ASSERT_TRUE(DecodeNdefMessage(poster, records, why)) << Narrow(why);
    EXPECT_EQ(DescribeNdefRecord(records[0]),
              (std::vector<std::string>{"Smart Poster", "  URI https://example.com",
                                        "  Text (en): Ex", "  Action: do"}));
}

TEST(NdefRecord, EveryUriPrefixRoundTrips) {
    // The order is the test data: each prefix must stand at the place of its code, starting from
    // 1. Adding or moving an entry shifts the expected code of all that follow.
    const char* prefixes[] = {"http://www.",
                              "https://www.",
                              "http://",
                              "https://",
                              "tel:",
                              "mailto:",
                              "ftp://anonymous:anonymous@",
                              "ftp://ftp.",
                              "ftps://",
                              "sftp://",
                              "smb://",
                              "nfs://",
                              "ftp://",
                              "dav://",
                              "news:",
                              "telnet://",
                              "imap:",
                              "rtsp://",
                              "urn:",
                              "pop:",
                              "sip:",
                              "sips:",
                              "tftp:",
                              "btspp://",
                              "btl2cap://",
                              "btgoep://",
                              "tcpobex://",
                              "irdaobex://",
                              "file://",
                              "urn:epc:id:",
                              "urn:epc:tag:",
                              "urn:epc:pat:",
                              "urn:epc:raw:",
                              "urn:epc:",
                              "urn:nfc:"};
    BYTE code = 1;
    for (const char* prefix : prefixes) {
        const std::string uri = std::string(prefix) + "x";
        const CNdefRecord record = NdefUriRecord(uri);
        // Two bytes mean the longest prefix was taken. Matching "urn:" (19) for "urn:epc:id:x"
        // would also round-trip, but would leave "epc:id:x" in the payload in place of the single
        // x.
        ASSERT_EQ(record.payload.size(), 2u) << prefix;
        EXPECT_EQ(record.payload[0], code) << prefix;
        std::string back;
        ASSERT_TRUE(DecodeNdefUri(record, back));
        EXPECT_EQ(back, uri);
        ++code;
    }
    // Code 0 means that nothing was shortened and the URI follows in full.
    EXPECT_EQ(NdefUriRecord("geo:1,2").payload[0], 0) << "no prefix";
}

// A chunked payload comes back as one record; MIME, absolute URI and
// external types are shown with their type.
TEST(NdefRecord, ChunksAndOtherTypes) {
    std::vector<CNdefRecord> records;
    std::wstring why;
    // B2 opens the message with the chunk flag set and carries the type. 36 and 56 have TNF 6,
    // "unchanged", and no type. 56 clears the chunk flag and sets ME, which ends both the payload
    // and the message: AB + C + DE.
    ASSERT_TRUE(DecodeNdefMessage(Bytes("B2 0A 02 74 65 78 74 2F 70 6C 61 69 6E 41 42"
                                        "36 00 01 43"
                                        "56 00 02 44 45"),
                                  records, why))
        << Narrow(why);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].type, "text/plain");
    EXPECT_EQ(records[0].payload, Ascii("ABCDE"));
    EXPECT_EQ(DescribeNdefRecord(records[0]), std::vector<std::string>{"MIME text/plain, 5 bytes"});

    std::vector<BYTE> bytes;
    CNdefRecord absolute;
    absolute.tnf = NDEF_TNF_ABSOLUTE_URI;
    // With this TNF the URI is the type field itself and the payload stays empty.
    absolute.type = "https://example.org/a";
    CNdefRecord external;
    external.tnf = NDEF_TNF_EXTERNAL;
    external.type = "example.com:kind";
    external.id = Ascii("#1");
    // More than 255 bytes do not fit the one-byte payload length, so this record must be written
    // with the four-byte one.
    external.payload = std::vector<BYTE>(300, 7);
    ASSERT_TRUE(EncodeNdefMessage(
        {absolute, external, NdefMimeRecord("text/vcard", Ascii("BEGIN"))}, bytes, why));
    ASSERT_TRUE(DecodeNdefMessage(bytes, records, why)) << Narrow(why);
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].payload.size(), 300u) << "a long record";
    EXPECT_EQ(records[1].id, Ascii("#1"));
    EXPECT_EQ(DescribeNdefRecord(records[0]),
              std::vector<std::string>{"URI https://example.org/a"});
    EXPECT_EQ(DescribeNdefRecord(records[1]),
              std::vector<std::string>{"External type example.com:kind, 300 bytes"});
    EXPECT_EQ(DescribeNdefRecord(records[2]), std::vector<std::string>{"MIME text/vcard, 5 bytes"});
}

TEST(NdefRecord, MalformedMessagesAreRefusedWithAReason) {
    // Each message breaks one rule, and the text looked for is part of the reason, so a refusal on
    // other grounds fails the test. In the 4 GB row the short-record flag is clear and the length
    // is FFFFFFFF; adding it to a position in 32 bits would wrap and could slip past the bounds
    // check.
    const struct {
        const char* what;
        const char* hex;
        const wchar_t* why;
    } cases[] = {
        {"cut short", "D1 01", L"cut short"},
        {"a payload past the end", "D1 01 0D 55 02 65", L"longer than the bytes there"},
        {"no MB", "51 01 01 55 00", L"without MB"},
        {"MB on the second", "91 01 01 55 00 D1 01 01 55 00", L"has MB but is not the first"},
        {"no ME", "91 01 01 55 00", L"has no ME"},
        {"bytes after ME", "D1 01 01 55 00 00", L"after its last record"},
        {"TNF 7", "D7 00 00", L"reserved TNF 7"},
        {"a well-known type without a type", "D1 00 00", L"does not match its TNF"},
        {"ME inside a chunk", "F2 01 01 61 41", L"inside a chunked payload"},
        {"unchanged without a chunk", "D6 00 00", L"continues no chunked payload"},
        {"a new record inside a chunk", "B2 01 01 61 41 51 01 01 61 42", L"is no chunk"},
        {"a 4-byte length of 4 GB", "C1 01 FF FF FF FF 55", L"longer than the bytes there"},
    };
    for (const auto& c : cases) {
        std::vector<CNdefRecord> records;
        std::wstring why;
        EXPECT_FALSE(DecodeNdefMessage(Bytes(c.hex), records, why)) << c.what;
        EXPECT_NE(why.find(c.why), std::wstring::npos) << c.what << ": " << Narrow(why);
    }
}

// A Smart Poster inside Smart Posters is shown four deep, no deeper.
TEST(NdefRecord, NestingIsBounded) {
    CNdefRecord record = NdefUriRecord("https://example.com");
    std::wstring why;
    // Wraps the record from the last round in a new poster, so the outermost one is built last.
    // Once the payload grows past 255 bytes the wrappers are long records too.
    for (int depth = 0; depth < 100; ++depth) {
        CNdefRecord poster;
        poster.tnf = NDEF_TNF_WELL_KNOWN;
        poster.type = "Sp";
        ASSERT_TRUE(EncodeNdefMessage({record}, poster.payload, why));
        record = poster;
    }
    const std::vector<std::string> lines = DescribeNdefRecord(record);
    // The other levels must add no line at all. The limit keeps the recursion, whose depth the
    // message decides, from growing with what a card holds.
    ASSERT_EQ(lines.size(), 4u);
    // Six spaces are three levels at two each: the fourth poster is named but not opened.
    EXPECT_EQ(lines[3], "      Smart Poster, nested too deep to show");
}

} // namespace
