/*
 * Turns message bytes into CNdefRecord lists and back, builds and reads single record kinds, and
 * renders a record as lines of text. Decoding has two levels: ReadRecord parses one record, checks
 * its lengths and moves a shared cursor, while DecodeNdefMessage loops over it, enforces the rules
 * between records and joins chunks. Describe tries the URI and Text decoders first and goes back
 * through DecodeNdefMessage for the records inside a Smart Poster. Nothing is kept between calls.
 * When a message decode or encode returns false, the output may still hold the records or bytes
 * finished before the failure.
 */
#include "readerkit/ndef/NdefRecord.h"

#include <cstdio>

namespace {

const BYTE kMessageBegin = 0x80;
const BYTE kMessageEnd = 0x40;
const BYTE kChunk = 0x20;
const BYTE kShortRecord = 0x10;
const BYTE kIdLength = 0x08;
// Bounds the recursion of Describe, whose input can nest posters as deep as its size allows.
// Depths 0 to 3 are shown.
const int kMostDepth = 4;

// The index in this table is the code byte stored in a URI record, so the order is part of the
// format: an entry inserted or moved changes the meaning of every code after it.
const char* const kUriPrefixes[] = {"",
                                    "http://www.",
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
const size_t kUriPrefixCount = sizeof kUriPrefixes / sizeof kUriPrefixes[0];

// One record as it stands in the message, before chunks are joined.
struct CRawRecord {
    // Kept beside the record because the MB, ME, CF and IL flags are judged by DecodeNdefMessage,
    // which knows what came before; only the TNF goes into the record.
    BYTE header = 0;
    CNdefRecord record;
};

// Needs at to be no greater than bytes.size(), since the subtraction below is unsigned. On success
// at stands on the byte after the record; on failure it may have stopped midway, and the decode
// must end there.
bool ReadRecord(const std::vector<BYTE>& bytes, size_t& at, CRawRecord& raw, std::wstring& why) {
    // Saved because at moves on during parsing, while the error texts name the byte where the
    // record starts.
    const size_t start = at;
    const auto fail = [&](const wchar_t* what) {
        why = L"the record at byte " + std::to_wstring(start) + L" of the NDEF message " + what;
        return false;
    };
    const size_t left = bytes.size() - at;
    // Three bytes are the least a record can have: header, type length and a one-byte payload
    // length. This check also covers the unchecked reads of all three below.
    if (left < 3) {
        return fail(L"is cut short in its header");
    }
    raw.header = bytes[at];
    const BYTE tnf = raw.header & 0x07;
    if (tnf == 7) {
        return fail(L"has the reserved TNF 7");
    }
    const size_t typeLength = bytes[at + 1];
    at += 2;
    size_t payloadLength = 0;
    if (raw.header & kShortRecord) {
        payloadLength = bytes[at++];
    } else {
        if (bytes.size() - at < 4) {
            return fail(L"is cut short in its payload length");
        }
        // Big-endian: 00 00 01 2C gives 300.
        for (int i = 0; i < 4; ++i) {
            payloadLength = payloadLength << 8 | bytes[at++];
        }
    }
    size_t idLength = 0;
    if (raw.header & kIdLength) {
        // After a one-byte payload length the cursor can already be at the end of the bytes, so
        // the ID length needs its own check.
        if (at >= bytes.size()) {
            return fail(L"is cut short in its ID length");
        }
        idLength = bytes[at++];
    }
    const size_t rest = bytes.size() - at;
    // Each length is compared with what the earlier ones leave, rather than adding all three up.
    // The sum could wrap where size_t has 32 bits, and the order of the tests keeps each
    // subtraction from going below zero.
    if (typeLength > rest || idLength > rest - typeLength ||
        payloadLength > rest - typeLength - idLength) {
        return fail(L"is longer than the bytes there");
    }
    // An empty record carries nothing at all, unknown and unchanged records carry no type, and TNF
    // 1 to 4 must have one. The range test relies on the numeric order of the enum.
    if ((tnf == NDEF_TNF_EMPTY && (typeLength || idLength || payloadLength)) ||
        ((tnf == NDEF_TNF_UNKNOWN || tnf == NDEF_TNF_UNCHANGED) && typeLength) ||
        (tnf >= NDEF_TNF_WELL_KNOWN && tnf <= NDEF_TNF_EXTERNAL && typeLength == 0)) {
        return fail(L"has a type that does not match its TNF");
    }
    raw.record.tnf = tnf;
    raw.record.type.assign(bytes.begin() + long(at), bytes.begin() + long(at + typeLength));
    at += typeLength;
    raw.record.id.assign(bytes.begin() + long(at), bytes.begin() + long(at + idLength));
    at += idLength;
    raw.record.payload.assign(bytes.begin() + long(at), bytes.begin() + long(at + payloadLength));
    at += payloadLength;
    return true;
}

// Writes the shortest UTF-8 form, six bits to each continuation byte. U+20AC takes the three-byte
// branch and becomes E2 82 AC. Surrogates are not filtered here; Utf16ToUtf8 replaces them before
// the call.
void AppendUtf8(unsigned long codePoint, std::string& text) {
    if (codePoint < 0x80) {
        text += char(codePoint);
    } else if (codePoint < 0x800) {
        text += char(0xC0 | codePoint >> 6);
        text += char(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        text += char(0xE0 | codePoint >> 12);
        text += char(0x80 | (codePoint >> 6 & 0x3F));
        text += char(0x80 | (codePoint & 0x3F));
    } else {
        text += char(0xF0 | codePoint >> 18);
        text += char(0x80 | (codePoint >> 12 & 0x3F));
        text += char(0x80 | (codePoint >> 6 & 0x3F));
        text += char(0x80 | (codePoint & 0x3F));
    }
}

// UTF-16 into UTF-8: a byte order mark decides, big-endian without one; a
// lone surrogate becomes U+FFFD.
std::string Utf16ToUtf8(const BYTE* bytes, size_t size) {
    bool bigEndian = true;
    size_t at = 0;
    if (size >= 2 &&
        ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
        bigEndian = bytes[0] == 0xFE;
        // The mark is consumed, so it does not show up as a character in the text.
        at = 2;
    }
    const auto unit = [&](size_t i) {
        return unsigned(bigEndian ? bytes[i] << 8 | bytes[i + 1] : bytes[i + 1] << 8 | bytes[i]);
    };
    std::string text;
    // Stops when fewer than two bytes remain, so an odd last byte is dropped.
    for (; at + 1 < size; at += 2) {
        const unsigned first = unit(at);
        // The second unit is read only if both of its bytes are there; a high surrogate at the
        // very end falls through to the replacement below.
        if (first >= 0xD800 && first < 0xDC00 && at + 3 < size) {
            const unsigned second = unit(at + 2);
            if (second >= 0xDC00 && second < 0xE000) {
                // Each half carries ten bits: D83D DE00 gives 10000 + F400 + 200 = 1F600 (hex).
                AppendUtf8(0x10000 + ((first - 0xD800) << 10) + (second - 0xDC00), text);
                // With the step of the loop this moves four bytes, past both halves. After an
                // unpaired high surrogate only two are passed, so the unit behind it is still read
                // in its own right.
                at += 2;
                continue;
            }
        }
        AppendUtf8(first >= 0xD800 && first < 0xE000 ? 0xFFFD : first, text);
    }
    return text;
}

// Replaces control bytes by a question mark, so that card content cannot break a line or send
// control codes to whatever shows it. Bytes from 80 up pass unchanged, which keeps UTF-8 sequences
// whole; the cast matters because a signed char would make them negative and thus less than 20.
std::string Printable(const std::string& text) {
    std::string shown;
    for (char c : text) {
        shown += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
    }
    return shown;
}

// Appends to lines and never clears them, which lets the recursive calls add to the same list. The
// first matching branch wins, and a U or T record that its decoder refuses ends up in the generic
// line at the bottom.
void Describe(const CNdefRecord& record, int depth, std::vector<std::string>& lines) {
    const std::string indent(size_t(depth) * 2, ' ');
    std::string uri, language, text;
    bool utf16 = false;
    const std::string bytes = std::to_string(record.payload.size()) + " bytes";
    if (DecodeNdefUri(record, uri)) {
        lines.push_back(indent + "URI " + Printable(uri));
    } else if (DecodeNdefText(record, language, text, utf16)) {
        lines.push_back(indent + "Text (" + Printable(language) + (utf16 ? ", UTF-16" : "") +
                        "): " + Printable(text));
    } else if (record.tnf == NDEF_TNF_WELL_KNOWN && record.type == "Sp") {
        std::vector<CNdefRecord> inner;
        std::wstring why;
        // A poster at depth 3 is named but not opened, because its records would be at depth 4.
        if (depth + 1 >= kMostDepth) {
            lines.push_back(indent + "Smart Poster, nested too deep to show");
        } else if (!DecodeNdefMessage(record.payload, inner, why)) {
            // The reason in why is dropped; the line gives only the payload size.
            lines.push_back(indent + "Smart Poster, malformed, " + bytes);
        } else {
            lines.push_back(indent + "Smart Poster");
            for (const CNdefRecord& each : inner) {
                Describe(each, depth + 1, lines);
            }
        }
    } else if (record.tnf == NDEF_TNF_WELL_KNOWN && record.type == "act" &&
               record.payload.size() == 1) {
        const char* actions[] = {"do", "save", "open for editing"};
        lines.push_back(
            indent + "Action: " + (record.payload[0] < 3 ? actions[record.payload[0]] : "unknown"));
    } else if (record.tnf == NDEF_TNF_WELL_KNOWN && record.type == "s" &&
               record.payload.size() == 4) {
        unsigned long size = 0;
        for (BYTE byte : record.payload) {
            // The size is big-endian: 00 00 04 00 shows as 1024 bytes.
            size = size << 8 | byte;
        }
        lines.push_back(indent + "Size: " + std::to_string(size) + " bytes");
    } else if (record.tnf == NDEF_TNF_WELL_KNOWN && record.type == "t") {
        lines.push_back(indent + "Type: " +
                        Printable(std::string(record.payload.begin(), record.payload.end())));
    } else {
        // Indexed by the TNF, so the names must stay in the order of NdefTnf and the TNF must be 0
        // to 6. ReadRecord refuses 7, so decoded records keep to this.
        const char* kinds[] = {"Empty",         "Well-known type", "MIME",     "Absolute URI",
                               "External type", "Unknown type",    "Unchanged"};
        std::string line = indent + kinds[record.tnf];
        if (!record.type.empty()) {
            line += " " + Printable(record.type);
        }
        lines.push_back(line + ", " + bytes);
    }
}

} // namespace

// The loop carries two facts from record to record: inChunk, that the next one must continue a
// payload, and ended, that none may follow. Empty input is a valid message with no records.
bool DecodeNdefMessage(const std::vector<BYTE>& bytes, std::vector<CNdefRecord>& records,
                       std::wstring& why) {
    records.clear();
    size_t at = 0;
    bool inChunk = false;
    bool ended = false;
    while (at < bytes.size()) {
        // Tested at the top of the next turn, so ME on the final record passes and any byte behind
        // it fails.
        if (ended) {
            why = L"the NDEF message has bytes after its last record (ME)";
            return false;
        }
        const size_t start = at;
        CRawRecord raw;
        if (!ReadRecord(bytes, at, raw, why)) {
            return false;
        }
        const bool first = start == 0;
        const bool chunk = (raw.header & kChunk) != 0;
        ended = (raw.header & kMessageEnd) != 0;
        const auto fail = [&](const wchar_t* what) {
            why = L"the record at byte " + std::to_wstring(start) + L" of the NDEF message " + what;
            return false;
        };
        // The flag must equal the position, which catches both a first record without MB and a
        // later one with it.
        if (((raw.header & kMessageBegin) != 0) != first) {
            return fail(first ? L"is the first without MB" : L"has MB but is not the first");
        }
        if (inChunk) {
            // A middle or the last chunk: no type, no ID, TNF unchanged.
            if (raw.record.tnf != NDEF_TNF_UNCHANGED || !raw.record.type.empty() ||
                (raw.header & kIdLength)) {
                return fail(L"continues a chunked payload but is no chunk");
            }
            // The first chunk was pushed as an ordinary record and keeps its TNF, type and ID;
            // later chunks add payload only. The list cannot be empty here, because inChunk is set
            // only after a push.
            CNdefRecord& joined = records.back();
            joined.payload.insert(joined.payload.end(), raw.record.payload.begin(),
                                  raw.record.payload.end());
            // The last chunk has CF clear, which closes the run and lets the next record start
            // afresh.
            inChunk = chunk;
        } else {
            if (raw.record.tnf == NDEF_TNF_UNCHANGED) {
                return fail(L"has TNF 6 (unchanged) but continues no chunked payload");
            }
            records.push_back(raw.record);
            inChunk = chunk;
        }
        // Since ME may not come with CF set, a message cut off within a chunk run can only leave
        // the loop without ME, and the check below catches it.
        if (inChunk && ended) {
            return fail(L"ends the message (ME) inside a chunked payload");
        }
    }
    if (!bytes.empty() && !ended) {
        why = L"the NDEF message's last record has no ME";
        return false;
    }
    return true;
}

// Writes the fields in the order ReadRecord takes them. No records give no bytes and true, which
// DecodeNdefMessage reads back as an empty message.
bool EncodeNdefMessage(const std::vector<CNdefRecord>& records, std::vector<BYTE>& bytes,
                       std::wstring& why) {
    bytes.clear();
    for (size_t i = 0; i < records.size(); ++i) {
        const CNdefRecord& record = records[i];
        // Checked before anything of this record is written, as the lengths are narrowed to one or
        // four bytes further down. TNF 6 is refused because records are written whole, never as
        // chunks.
        if (record.type.size() > 255 || record.id.size() > 255 ||
            record.payload.size() > 0xFFFFFFFFul || record.tnf > NDEF_TNF_UNKNOWN) {
            why = L"record " + std::to_wstring(i + 1) +
                  L" cannot be encoded: a type or ID over 255 bytes, or a TNF over 5";
            return false;
        }
        const bool shortRecord = record.payload.size() < 256;
        BYTE header = BYTE(record.tnf & 0x07);
        // A single record gets both MB and ME: a short well-known record without an ID has the
        // header 01 + 80 + 40 + 10 = D1.
        header |= i == 0 ? kMessageBegin : 0;
        header |= i + 1 == records.size() ? kMessageEnd : 0;
        header |= shortRecord ? kShortRecord : 0;
        header |= record.id.empty() ? 0 : kIdLength;
        bytes.push_back(header);
        bytes.push_back(BYTE(record.type.size()));
        const size_t length = record.payload.size();
        if (shortRecord) {
            bytes.push_back(BYTE(length));
        } else {
            // Highest byte first: a payload of 300 bytes is written as 00 00 01 2C.
            for (int shift = 24; shift >= 0; shift -= 8) {
                bytes.push_back(BYTE(length >> shift & 0xFF));
            }
        }
        // The length byte must be present exactly when the IL flag is set above, or a reader would
        // take the type for it.
        if (!record.id.empty()) {
            bytes.push_back(BYTE(record.id.size()));
        }
        bytes.insert(bytes.end(), record.type.begin(), record.type.end());
        bytes.insert(bytes.end(), record.id.begin(), record.id.end());
        bytes.insert(bytes.end(), record.payload.begin(), record.payload.end());
    }
    return true;
}

CNdefRecord NdefUriRecord(const std::string& uri) {
    size_t code = 0;
    for (size_t i = 1; i < kUriPrefixCount; ++i) {
        const std::string prefix = kUriPrefixes[i];
        if (uri.compare(0, prefix.size(), prefix) == 0 &&
            prefix.size() > std::string(kUriPrefixes[code]).size()) {
            code = i;
        }
    }
    CNdefRecord record;
    record.tnf = NDEF_TNF_WELL_KNOWN;
    record.type = "U";
    record.payload.push_back(BYTE(code));
    const size_t skip = std::string(kUriPrefixes[code]).size();
    record.payload.insert(record.payload.end(), uri.begin() + long(skip), uri.end());
    return record;
}

bool DecodeNdefUri(const CNdefRecord& record, std::string& uri) {
    // An absolute URI record holds the URI in its type field, so the payload is not looked at.
    if (record.tnf == NDEF_TNF_ABSOLUTE_URI) {
        uri = record.type;
        return true;
    }
    if (record.tnf != NDEF_TNF_WELL_KNOWN || record.type != "U" || record.payload.empty()) {
        return false;
    }
    const BYTE code = record.payload[0];
    uri = std::string(code < kUriPrefixCount ? kUriPrefixes[code] : "") +
          std::string(record.payload.begin() + 1, record.payload.end());
    return true;
}

// The first payload byte holds the language length in its low six bits, and its clear top bit
// marks UTF-8. For en the payload starts 02 65 6E, then the text.
CNdefRecord NdefTextRecord(const std::string& text, const std::string& language) {
    CNdefRecord record;
    record.tnf = NDEF_TNF_WELL_KNOWN;
    record.type = "T";
    record.payload.push_back(BYTE(language.size() & 0x3F));
    record.payload.insert(record.payload.end(), language.begin(), language.end());
    record.payload.insert(record.payload.end(), text.begin(), text.end());
    return record;
}

bool DecodeNdefText(const CNdefRecord& record, std::string& language, std::string& text,
                    bool& utf16) {
    if (record.tnf != NDEF_TNF_WELL_KNOWN || record.type != "T" || record.payload.empty()) {
        return false;
    }
    const BYTE status = record.payload[0];
    const size_t languageLength = status & 0x3F;
    // Equality passes: a record that ends right after its language has an empty text. The outputs
    // are set only after this check, so a false return leaves them as they were.
    if (1 + languageLength > record.payload.size()) {
        return false;
    }
    utf16 = (status & 0x80) != 0;
    language.assign(record.payload.begin() + 1, record.payload.begin() + long(1 + languageLength));
    const BYTE* body = record.payload.data() + 1 + languageLength;
    const size_t size = record.payload.size() - 1 - languageLength;
    text = utf16 ? Utf16ToUtf8(body, size) : std::string(body, body + size);
    return true;
}

// The type is taken as it stands; one over 255 bytes is refused later, by EncodeNdefMessage.
CNdefRecord NdefMimeRecord(const std::string& mimeType, const std::vector<BYTE>& data) {
    CNdefRecord record;
    record.tnf = NDEF_TNF_MEDIA;
    record.type = mimeType;
    record.payload = data;
    return record;
}

std::vector<std::string> DescribeNdefRecord(const CNdefRecord& record) {
    std::vector<std::string> lines;
    Describe(record, 0, lines);
    return lines;
}
