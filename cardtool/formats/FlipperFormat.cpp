// Flipper Zero (.nfc): a header with the UID, ATQA and SAK and the card's
// type, then "Block N: " lines of 16 bytes one space apart; "??" is an
// unknown byte. Flipper has no Mifare 2K type.
#include "cardtool/formats/CardFormat.h"
#include "cardtool/formats/CardText.h"

namespace {

bool DetectFlipper(const std::string& content) {
    // A byte order mark, blank lines and comments before the header do not hinder detection.
    return StartsWith(FirstMeaningfulLine(content), "Filetype: Flipper NFC device");
}

bool ReadFlipper(const std::string& content, CCardImage& image, std::wstring& why) {
    // 0 means that no type line has been seen; block lines are refused until it gives the card's
    // size.
    size_t size = 0;
    CCardImage result;
    CLineReader lines(content);
    std::string line;
    size_t number = 0;
    // Lines of any other kind, the UID, ATQA and SAK among them, are passed over: the image is
    // built from the block lines alone.
    while (lines.Next(line, number)) {
        line = Trim(line);
        if (StartsWith(line, "Mifare Classic type:")) {
            if (size != 0) {
                why = L"line " + std::to_wstring(number) + L": a second \"Mifare Classic type\"";
                return false;
            }
            // 20 is the length of "Mifare Classic type:".
            const std::string type = Trim(line.substr(20));
            // 0 marks a type that is not supported, and the test below turns it into an error.
            size = type == "MINI" ? 320 : type == "1K" ? 1024 : type == "4K" ? 4096 : 0;
            if (size == 0) {
                why = L"Mifare Classic type " + Widen(type) + L" is none of MINI, 1K and 4K";
                return false;
            }
            // Blocks the file does not list keep what Unknown gave them, so a partial dump can be
            // read.
            result = CCardImage::Unknown(size);
        } else if (StartsWith(line, "Block ")) {
            const size_t colon = line.find(':');
            int block = 0;
            // The size is tested first, since the highest block number comes from it: 1024 / 16 -
            // 1 = 63 for a 1K card. The colon is tested before its position is used to cut out the
            // number, which starts after the six characters of "Block ".
            if (size == 0 || colon == std::string::npos ||
                !ReadWholeNumber(line.substr(6, colon - 6), int(size / 16) - 1, block)) {
                why =
                    L"line " + std::to_wstring(number) + L": not the number of a block of the card";
                return false;
            }
            const std::string data = Trim(line.substr(colon + 1));
            // 16 pairs of digits and the 15 spaces between them make 47 characters. With the
            // length settled here, the indexes below stay inside the string.
            if (data.size() != 3 * 16 - 1) {
                why = L"line " + std::to_wstring(number) + L": not 16 bytes";
                return false;
            }
            for (size_t i = 0; i < 16; ++i) {
                const size_t offset = size_t(block) * 16 + i;
                // Each byte takes three characters with its space: byte 2 has its digits at 6 and
                // 7 and its space at 8.
                const char high = data[3 * i], low = data[3 * i + 1];
                // The last byte has no space after it; index 47 would be past the data.
                if (i + 1 < 16 && data[3 * i + 2] != ' ') {
                    why = L"line " + std::to_wstring(number) + L": bytes not one space apart";
                    return false;
                }
                // Both digits must be unknown together. A half-known byte such as "?A" ends in the
                // error below.
                if (high == '?' && low == '?') {
                    result.bytes[offset] = 0;
                    result.known[offset] = false;
                } else if (HexValue(high) >= 0 && HexValue(low) >= 0) {
                    result.bytes[offset] = std::uint8_t(HexValue(high) << 4 | HexValue(low));
                    result.known[offset] = true;
                } else {
                    why = L"line " + std::to_wstring(number) + L": not a byte or ??";
                    return false;
                }
            }
        }
    }
    if (size == 0) {
        why = L"no \"Mifare Classic type\" line";
        return false;
    }
    // The result is built aside and handed over only now, so an error midway leaves the caller's
    // image untouched.
    image = result;
    return true;
}

// The bytes one space apart; an unknown one as "??" when marked.
std::string Bytes(const CCardImage& image, size_t offset, size_t count, bool unknownMarks) {
    std::string text;
    for (size_t i = offset; i < offset + count; ++i) {
        // An unknown byte shows its stored value when marks are off. The UID line uses that mode,
        // and only after HoldsIdentity has found those bytes known.
        text += (i > offset ? " " : "") +
                (unknownMarks && !image.known[i] ? std::string("??") : HexByte(image.bytes[i]));
    }
    return text;
}

bool WriteFlipper(const CCardImage& image, std::string& content, std::wstring& why) {
    const size_t size = image.bytes.size();
    if (size == 2048) {
        why = L"Flipper's format has no Mifare 2K type: write a 2K card as .mfd, .eml, .json "
              L"or .mct";
        return false;
    }
    if (!HoldsIdentity(image, L"Flipper", L"UID, ATQA and SAK lines", why)) {
        return false;
    }
    content = "Filetype: Flipper NFC device\nVersion: 4\n"
              "# Device type can be ISO14443-3A, ISO14443-3B, ISO14443-4A, NTAG/Ultralight, "
              "Mifare Classic, Mifare DESFire, SLIX, ST25TB\n"
              "Device type: Mifare Classic\n"
              "# UID, ATQA and SAK are common for all formats\n";
    const CBlock0Layout layout = Block0LayoutOf(image);
    content += "UID: " + Bytes(image, 0, layout.uidLength, false) + "\n";
    // ATQA high byte first here; block 0 holds it low byte first.
    content += "ATQA: " + HexByte(image.bytes[layout.sak + 2]) + " " +
               HexByte(image.bytes[layout.sak + 1]) + "\n";
    content += "SAK: " + HexByte(image.bytes[layout.sak]) + "\n";
    content += "# Mifare Classic specific data\nMifare Classic type: ";
    content += size == 320 ? "MINI" : size == 1024 ? "1K" : "4K";
    content += "\nData format version: 2\n# Mifare Classic blocks, '?"
               "?' means unknown data\n";
    for (size_t block = 0; block < image.BlockCount(); ++block) {
        content +=
            "Block " + std::to_string(block) + ": " + Bytes(image, block * 16, 16, true) + "\n";
    }
    return true;
}

} // namespace

const CCardFormat& FlipperCardFormat() {
    static const CCardFormat format = {CARD_FILE_FLIPPER, L"Flipper", DetectFlipper, ReadFlipper,
                                       WriteFlipper};
    return format;
}
