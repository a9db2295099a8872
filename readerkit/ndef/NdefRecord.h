/// @file
/// NDEF messages and their records (NDEF 1.0), and the record types phones
/// show: URI, Text, Smart Poster, MIME, absolute URI and external types. Pure
/// functions, no card I/O; texts are UTF-8.
///
/// @verbatim
///   header   MB ME CF SR IL TNF(3 bits)
///   then     type length, payload length (1 byte with SR, else 4), id
///            length (with IL), type, id, payload
/// @endverbatim
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <string>
#include <vector>

/// A record's type name format: what its type field names.
enum NdefTnf : BYTE {
    NDEF_TNF_EMPTY = 0,        ///< no type, no payload
    NDEF_TNF_WELL_KNOWN = 1,   ///< an NFC Forum type: "U" (URI), "T" (Text), "Sp"
    NDEF_TNF_MEDIA = 2,        ///< a MIME media type
    NDEF_TNF_ABSOLUTE_URI = 3, ///< the type is an absolute URI
    NDEF_TNF_EXTERNAL = 4,     ///< an external type: "domain:type"
    NDEF_TNF_UNKNOWN = 5,      ///< a payload of no known type
    NDEF_TNF_UNCHANGED = 6,    ///< chunks after the first only
};

/// One record of a message.
struct CNdefRecord {
    BYTE tnf = NDEF_TNF_EMPTY; ///< its NdefTnf
    std::string type;          ///< the bytes of the type field
    std::vector<BYTE> id;      ///< its id; empty without one
    std::vector<BYTE> payload; ///< its payload, chunks joined
};

/// The records of a message; a chunked payload comes back as one record. False,
/// saying why, for a message that breaks the rules: a length past the bytes
/// there, MB not on the first record alone, no ME on the last, bytes after
/// it, a chunk out of place, TNF 7.
bool DecodeNdefMessage(const std::vector<BYTE>& bytes, std::vector<CNdefRecord>& records,
                       std::wstring& why);
/// The message of the records, each whole (short when its payload is under
/// 256 bytes), MB on the first and ME on the last. False, saying why, for a
/// type or ID over 255 bytes or a TNF over 5.
bool EncodeNdefMessage(const std::vector<CNdefRecord>& records, std::vector<BYTE>& bytes,
                       std::wstring& why);

/// A URI record, with the longest prefix of the table as its code.
CNdefRecord NdefUriRecord(const std::string& uri);
/// The whole URI of a URI record ("U"); false for any other record or an
/// empty payload. A code past the table stands for no prefix.
bool DecodeNdefUri(const CNdefRecord& record, std::string& uri);
/// A Text record ("T") in UTF-8 under the language, which the caller checks
/// is 1 to 63 ASCII characters.
CNdefRecord NdefTextRecord(const std::string& text, const std::string& language);
/// The language and text of a Text record, in UTF-8 whatever it holds
/// (UTF-16 after a byte order mark, big-endian without one); false for any
/// other record or a status byte whose language runs past the payload.
bool DecodeNdefText(const CNdefRecord& record, std::string& language, std::string& text,
                    bool& utf16);
/// A media-type record (TNF 2).
CNdefRecord NdefMimeRecord(const std::string& mimeType, const std::vector<BYTE>& data);

/// The record in words, one line (a Smart Poster: a line and one indented
/// line per inner record, at most four deep): "URI https://...", "Text (en):
/// Hello", "MIME text/vcard, 120 bytes" and so on.
std::vector<std::string> DescribeNdefRecord(const CNdefRecord& record);
