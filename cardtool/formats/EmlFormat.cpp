// Proxmark3 EML (.eml): one block a line, 32 hex digits. Lines starting with
// '#' are comments. An unknown byte is 00.
#include "cardtool/formats/CardFormat.h"
#include "cardtool/formats/CardText.h"

namespace {

// Accepts what ParseHexBlock takes without dashes, so a dump that marks unknown digits with "-" is
// not detected as EML.
bool IsBlockLine(const std::string& line) {
    if (line.size() != 32) {
        return false;
    }
    for (char c : line) {
        if (HexValue(c) < 0) {
            return false;
        }
    }
    return true;
}

// Every line that is not blank or a comment is a block.
bool DetectEml(const std::string& content) {
    CLineReader lines(content);
    std::string line;
    size_t number = 0;
    // Keeps an empty file, or one of comments alone, from counting as EML.
    bool any = false;
    while (lines.Next(line, number)) {
        const std::string trimmed = Trim(line);
        // Detection passes over blank lines anywhere; ReadEml is stricter and can name the line
        // that is wrong.
        if (trimmed.empty() || trimmed[0] == '#') {
            continue;
        }
        if (!IsBlockLine(trimmed)) {
            return false;
        }
        any = true;
    }
    return any;
}

bool ReadEml(const std::string& content, CCardImage& image, std::wstring& why) {
    std::vector<std::uint8_t> bytes;
    std::vector<bool> known;
    CLineReader lines(content);
    std::string line;
    size_t number = 0;
    size_t blankLine = 0; // a blank line is the end of the file, or wrong
    while (lines.Next(line, number)) {
        line = Trim(line);
        if (line.empty()) {
            // Only the first blank line is remembered, as that is the one the message names.
            blankLine = blankLine ? blankLine : number;
            continue;
        }
        if (StartsWith(line, "#")) {
            continue;
        }
        // A block after a blank line shows that the blank was not the end of the file. Comments
        // have been skipped above, so they may follow one.
        if (blankLine != 0) {
            why = L"line " + std::to_wstring(blankLine) + L" is not a block of 32 hex digits";
            return false;
        }
        // Checked before the block is added, so the 257th block is refused and a huge file cannot
        // grow the buffers further.
        if (bytes.size() >= 4096) {
            why = L"line " + std::to_wstring(number) + L": more blocks than a 4K card holds";
            return false;
        }
        std::uint8_t block[16];
        // ParseHexBlock writes known by index and does not grow it, so room is made first. bytes
        // grows only after success, so its size is still this block's offset.
        known.resize(bytes.size() + 16);
        if (!ParseHexBlock(line, false, block, known, bytes.size())) {
            why = L"line " + std::to_wstring(number) + L" is not a block of 32 hex digits";
            return false;
        }
        bytes.insert(bytes.end(), block, block + 16);
    }
    if (!CheckCardSize(bytes.size(), why)) {
        return false;
    }
    // The image is assigned only after every check, so a failed read leaves the caller's image as
    // it was.
    image.bytes = bytes;
    image.known = known;
    return true;
}

bool WriteEml(const CCardImage& image, std::string& content, std::wstring&) {
    content.clear();
    for (size_t block = 0; block < image.BlockCount(); ++block) {
        // Unknown bytes go out as 00, and ReadEml takes every byte as known, so the marks do not
        // survive a round trip.
        content += BlockHex(image, block, false) + "\n";
    }
    return true;
}

} // namespace

const CCardFormat& EmlCardFormat() {
    static const CCardFormat format = {CARD_FILE_EML, L"EML", DetectEml, ReadEml, WriteEml};
    return format;
}
