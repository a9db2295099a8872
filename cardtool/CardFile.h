// Card files in the formats of the tools card owners already use: raw dumps
// (.mfd, .bin, .dump), Proxmark3 EML (.eml) and JSON "mfc v2" (.json), MIFARE
// Classic Tool (.mct) and Flipper Zero (.nfc). Pure text and bytes: no file
// or card I/O here.
//
//   sizes   Mini 320 B (5 sectors), 1K 1024 B (16), 2K 2048 B (32),
//           4K 4096 B (40: sectors 32-39 of 16 blocks)
//   unknown raw, EML and JSON cannot mark a byte unknown: they hold 00 there;
//           MCT marks a hex digit "-", Flipper a byte "??"
//
// Each format is a file of its own under formats/.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A card's memory as a file holds it: its bytes, and which of them are known.
struct CCardImage {
    std::vector<std::uint8_t> bytes;
    std::vector<bool> known; // one per byte
    // A card of the size with every byte unknown (zero).
    static CCardImage Unknown(size_t size);
    // Every byte known.
    static CCardImage Known(const std::vector<std::uint8_t>& bytes);
    size_t BlockCount() const { return bytes.size() / 16; }
    bool AllKnown(size_t offset, size_t count) const;
    bool NoneKnown(size_t offset, size_t count) const;
};

enum CardFileFormat {
    CARD_FILE_UNKNOWN,
    CARD_FILE_RAW,
    CARD_FILE_EML,
    CARD_FILE_JSON,
    CARD_FILE_MCT,
    CARD_FILE_FLIPPER,
};

// 320, 1024, 2048 or 4096 bytes.
bool IsCardSize(size_t bytes);
// The sector count of a card of that size; the first block and the block
// count of a sector.
int CardSectorCount(size_t bytes);
int CardSectorFirstBlock(int sector);
int CardSectorBlockCount(int sector);

// What is wrong with the image's block 0 (empty when nothing): the check byte
// (BCC) of a 4-byte UID, and the SAK and ATQA against the card's size. A
// 7-byte UID has no BCC; its SAK and ATQA follow the 7 UID bytes.
std::wstring CheckBlock0(const CCardImage& image);

// Where block 0 keeps the card's identity: a UID of 4 bytes followed by its
// check byte, then the SAK and the ATQA (low byte first); or a UID of 7 bytes
// followed at once by the SAK and the ATQA.
struct CBlock0Layout {
    size_t uidLength; // 4 or 7
    size_t sak;       // offset of the SAK; the ATQA follows it
};
// A 4-byte UID when its check byte is right and a 7-byte UID's SAK and ATQA
// do not name the card's size better; a 7-byte UID otherwise.
CBlock0Layout Block0LayoutOf(const CCardImage& image);

// The format a file name's extension asks for; unknown for any other.
CardFileFormat CardFileFormatOfName(const std::wstring& name);
// The format of a file's content, whatever its name; unknown when it is none.
CardFileFormat RecognizeCardFile(const std::string& content);
// False, saying why, for content of no format or of no card size. A raw
// dump may be all printable bytes and look like text: when the text format
// does not read it and its size is a card's, it is read as raw, and notice
// says so (empty otherwise).
bool ParseCardFile(const std::string& content, CCardImage& image, std::wstring& why,
                   std::wstring& notice);
// False, saying why, for an image the format cannot hold (Flipper has no 2K).
bool FormatCardFile(CardFileFormat format, const CCardImage& image, std::string& content,
                    std::wstring& why);
