#include "cardtool/formats/CardText.h"

namespace {

const char kHexDigits[] = "0123456789ABCDEF";

} // namespace

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The high four bits come first: 0xA5 gives index 10, "A", then index 5, "5".
std::string HexByte(std::uint8_t byte) {
    return {kHexDigits[byte >> 4], kHexDigits[byte & 15]};
}

std::string Trim(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r\n");
    const size_t last = text.find_last_not_of(" \t\r\n");
    // For a text of blanks alone both searches return npos, so that case is settled before the
    // subtraction is used.
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

bool StartsWith(const std::string& text, const char* prefix) {
    // A text shorter than the prefix compares unequal, so no length check is needed.
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

CLineReader::CLineReader(const std::string& text)
    : m_text(text), m_start(StartsWith(text, "\xEF\xBB\xBF") ? 3 : 0) {}

bool CLineReader::Next(std::string& line, size_t& number) {
    // The test is > and not >=, so a text ending in a line feed yields one last empty line, and an
    // empty text yields one empty line too.
    if (m_start > m_text.size()) {
        return false;
    }
    size_t end = m_text.find('\n', m_start);
    if (end == std::string::npos) {
        end = m_text.size();
    }
    line.assign(m_text, m_start, end - m_start);
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    // Without a line feed, end is the text's size, so this moves past it and the next call returns
    // false.
    m_start = end + 1;
    number = ++m_number;
    return true;
}

std::string FirstMeaningfulLine(const std::string& content) {
    CLineReader lines(content);
    std::string line;
    size_t number = 0;
    while (lines.Next(line, number)) {
        const std::string trimmed = Trim(line);
        if (!trimmed.empty() && trimmed[0] != '#') {
            return trimmed;
        }
    }
    return std::string();
}

bool ParseHexBlock(const std::string& text, bool dashes, std::uint8_t* bytes,
                   std::vector<bool>& known, size_t offset) {
    const size_t blockSize = 16;
    if (text.size() != 2 * blockSize) {
        return false;
    }
    for (size_t i = 0; i < blockSize; ++i) {
        const char high = text[2 * i], low = text[2 * i + 1];
        // A byte with an unknown digit is unknown; its known digit is kept.
        const bool unknown = dashes && (high == '-' || low == '-');
        // An unknown digit counts as 0 in the value: "A-" stores 0xA0 and marks the byte unknown.
        // Without dashes a "-" is no hex digit and fails the whole block.
        const int highValue = dashes && high == '-' ? 0 : HexValue(high);
        const int lowValue = dashes && low == '-' ? 0 : HexValue(low);
        if (highValue < 0 || lowValue < 0) {
            return false;
        }
        // bytes points at the block itself, while known is indexed from the start of the card. A
        // failure at a later digit leaves earlier bytes written, so the callers drop their
        // buffers.
        bytes[i] = std::uint8_t(highValue << 4 | lowValue);
        known[offset + i] = !unknown;
    }
    return true;
}

bool ReadWholeNumber(const std::string& text, int maximum, int& number) {
    const std::string digits = Trim(text);
    // Nine digits, at most 999999999, fit an int, so the sum below cannot overflow. Leading zeros
    // count towards the nine.
    if (digits.empty() || digits.size() > 9) {
        return false;
    }
    number = 0;
    for (char c : digits) {
        if (c < '0' || c > '9') {
            return false;
        }
        number = number * 10 + (c - '0');
    }
    // number is set even when it exceeds maximum, so it is meaningful only if the result is true.
    return number <= maximum;
}

std::string BlockHex(const CCardImage& image, size_t block, bool dashes) {
    std::string text;
    for (size_t i = block * 16; i < (block + 1) * 16; ++i) {
        // Without dashes an unknown byte is written as 0 whatever value the image stores for it.
        text += dashes && !image.known[i] ? std::string("--")
                                          : HexByte(image.known[i] ? image.bytes[i] : 0);
    }
    return text;
}

bool CheckCardSize(size_t size, std::wstring& why) {
    if (!IsCardSize(size)) {
        why = L"holds " + std::to_wstring(size) +
              L" bytes of card memory, the size of no card (320, 1024, 2048 or 4096)";
        return false;
    }
    return true;
}

bool HoldsIdentity(const CCardImage& image, const wchar_t* format, const wchar_t* fields,
                   std::wstring& why) {
    const CBlock0Layout layout = Block0LayoutOf(image);
    if (image.AllKnown(0, layout.uidLength) && image.AllKnown(layout.sak, 3)) {
        return true;
    }
    why = std::wstring(L"the ") + format + L" format's " + fields +
          L" need the card's UID, ATQA and SAK, and block 0 of this dump does not hold them "
          L"(.mct, .eml and raw dumps need no identity)";
    return false;
}
