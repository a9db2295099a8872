// Proxmark3 JSON (.json, "mfc v2"): the blocks as "N": "32 hex digits" in a
// "blocks" object; the card's identity, keys and access conditions beside
// them are informative. An unknown byte is 00.
#include "cardtool/AccessText.h"
#include "cardtool/formats/CardFormat.h"
#include "cardtool/formats/CardText.h"

#include <algorithm>
#include <cctype>

namespace {

bool DetectJson(const std::string& content) {
    // An empty content gives an empty line, which simply compares unequal.
    return FirstMeaningfulLine(content).compare(0, 1, "{") == 0;
}

// Just enough of JSON for a card file, in one pass: the top-level object's
// members, every value skipped but that of "blocks". Each character is looked
// at once, whatever the input.
class CJsonCursor {
public:
    // The cursor keeps a reference, so the text must outlive it. A byte order mark is stepped
    // over, as CLineReader does.
    explicit CJsonCursor(const std::string& text)
        : m_text(text), m_at(StartsWith(text, "\xEF\xBB\xBF") ? 3 : 0) {}

    // Takes the character after any blanks when it is c.
    bool Take(char c) {
        // Blanks are consumed even when c does not follow, but the other character stays, so a
        // caller can try for "," and then for "}".
        SkipBlanks();
        if (m_at < m_text.size() && m_text[m_at] == c) {
            ++m_at;
            return true;
        }
        return false;
    }

    bool AtEnd() {
        SkipBlanks();
        return m_at == m_text.size();
    }

    // A string after any blanks, its escapes left as they stand.
    bool String(std::string& value) {
        if (!Take('"')) {
            return false;
        }
        const size_t start = m_at;
        while (m_at < m_text.size() && m_text[m_at] != '"') {
            // A backslash takes the next character with it, so an escaped quote does not end the
            // string. If the backslash is the last character, the position ends up one past the
            // size, which is why the next test uses >=.
            m_at += m_text[m_at] == '\\' ? 2 : 1;
        }
        if (m_at >= m_text.size()) {
            return false;
        }
        // The value excludes the quotes. As escapes are not decoded, a name matches only if it is
        // spelled out plainly.
        value.assign(m_text, start, m_at - start);
        ++m_at;
        return true;
    }

    // Any value after any blanks: a string, a scalar, or an object or array
    // whose brackets match, whatever it holds.
    bool SkipValue() {
        SkipBlanks();
        if (m_at >= m_text.size()) {
            return false;
        }
        std::string ignored;
        const char first = m_text[m_at];
        if (first == '"') {
            return String(ignored);
        }
        if (first != '{' && first != '[') {
            const size_t start = m_at;
            // Numbers, true, false and null are taken as one run of characters without checking
            // their form. The cast is needed because isalnum is undefined for negative char
            // values.
            while (m_at < m_text.size() &&
                   (std::isalnum(static_cast<unsigned char>(m_text[m_at])) || m_text[m_at] == '-' ||
                    m_text[m_at] == '+' || m_text[m_at] == '.')) {
                ++m_at;
            }
            // At least one character must have been taken, so a stray "," or ":" is not accepted
            // as a value.
            return m_at > start;
        }
        // A stack in a string instead of recursion, so deep nesting cannot exhaust the call stack.
        // For {"a": [1]} it goes "{", "{[", "{" and then empty, which ends the value.
        std::string open; // the brackets not yet closed
        while (m_at < m_text.size()) {
            const char c = m_text[m_at];
            // Strings are taken whole, so brackets inside them do not count.
            if (c == '"') {
                if (!String(ignored)) {
                    return false;
                }
                continue;
            }
            ++m_at;
            if (c == '{' || c == '[') {
                open += c;
            } else if (c == '}' || c == ']') {
                // back() has something to look at: the first character is an opening bracket, and
                // the function returns as soon as the stack is empty.
                if (open.back() != (c == '}' ? '{' : '[')) {
                    return false;
                }
                open.pop_back();
                if (open.empty()) {
                    return true;
                }
            }
        }
        // The text ended with brackets still open.
        return false;
    }

    size_t Offset() const { return m_at; }

private:
    void SkipBlanks() {
        while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' ||
                                        m_text[m_at] == '\r' || m_text[m_at] == '\n')) {
            ++m_at;
        }
    }

    const std::string& m_text;
    size_t m_at;
};

const size_t kMostBlocks = 256; // a 4K card

std::wstring AtOffset(const CJsonCursor& json, const wchar_t* what) {
    return std::wstring(what) + L" at byte " + std::to_wstring(json.Offset());
}

// The block number a member name of "blocks" stands for, or -1 when it is
// none (the tools' other members are skipped).
int BlockNumber(const std::string& name) {
    // Leading zeros are refused so that each block has one spelling: "7" is a block, "07" is not.
    // Three digits are enough for 255.
    if (name.empty() || name.size() > 3 || (name.size() > 1 && name[0] == '0')) {
        return -1;
    }
    int number = 0;
    for (char c : name) {
        if (c < '0' || c > '9') {
            return -1;
        }
        number = number * 10 + (c - '0');
    }
    // "256" to "999" pass the checks above but are no block of any card, so they are skipped like
    // other names.
    return size_t(number) < kMostBlocks ? number : -1;
}

// The members of the "blocks" object into the blocks they name.
bool ReadBlocks(CJsonCursor& json, std::vector<std::uint8_t>& bytes, std::vector<bool>& known,
                std::vector<bool>& present, std::wstring& why) {
    // The three vectors must already have room for kMostBlocks blocks, since the blocks are stored
    // by index in whatever order they come.
    if (!json.Take('{')) {
        why = AtOffset(json, L"\"blocks\" is not an object");
        return false;
    }
    // An empty object is settled here because the loop below demands a member. For the same reason
    // a comma just before the closing brace is an error.
    if (json.Take('}')) {
        return true;
    }
    do {
        std::string name, value;
        if (!json.String(name) || !json.Take(':')) {
            why = AtOffset(json, L"a member of \"blocks\" expected");
            return false;
        }
        const int block = BlockNumber(name);
        if (block < 0) {
            if (!json.SkipValue()) {
                why = AtOffset(json, L"a value expected");
                return false;
            }
            // In a do-while loop continue goes to the condition, so the comma after the skipped
            // member is still taken.
            continue;
        }
        // A repeated number is refused, as it would be unclear which of the two contents counts.
        if (present[size_t(block)]) {
            why = L"block " + std::to_wstring(block) + L" is given twice";
            return false;
        }
        const size_t offset = size_t(block) * 16;
        // The digits are parsed straight into place: block 5 fills bytes 80 to 95 and the same
        // entries of known.
        if (!json.String(value) || !ParseHexBlock(value, false, &bytes[offset], known, offset)) {
            why = L"block " + std::to_wstring(block) + L" is not 32 hex digits";
            return false;
        }
        present[size_t(block)] = true;
    } while (json.Take(','));
    if (!json.Take('}')) {
        why = AtOffset(json, L"\",\" or \"}\" expected in \"blocks\"");
        return false;
    }
    return true;
}

// The "blocks" object of the top-level object: "0": "hex", "1": ... up to
// the first missing number.
bool ReadJson(const std::string& content, CCardImage& image, std::wstring& why) {
    CJsonCursor json(content);
    // Room for the largest card from the start, as the card's size is known only when all blocks
    // have been read.
    std::vector<std::uint8_t> bytes(kMostBlocks * 16);
    std::vector<bool> known(kMostBlocks * 16), present(kMostBlocks);
    bool blocksSeen = false;
    if (!json.Take('{')) {
        why = L"is not a JSON object";
        return false;
    }
    if (!json.Take('}')) {
        do {
            std::string name;
            if (!json.String(name) || !json.Take(':')) {
                why = AtOffset(json, L"a member name expected");
                return false;
            }
            // Only a member of the top-level object gets here; a "blocks" nested in some other
            // value is passed over by SkipValue.
            if (name == "blocks") {
                if (blocksSeen) {
                    why = L"\"blocks\" is given twice";
                    return false;
                }
                blocksSeen = true;
                if (!ReadBlocks(json, bytes, known, present, why)) {
                    return false;
                }
            } else if (!json.SkipValue()) {
                why = AtOffset(json, L"a value expected");
                return false;
            }
        } while (json.Take(','));
        if (!json.Take('}')) {
            why = AtOffset(json, L"\",\" or \"}\" expected");
            return false;
        }
    }
    // Blanks may follow the object, but nothing else.
    if (!json.AtEnd()) {
        why = AtOffset(json, L"more after the JSON object");
        return false;
    }
    if (!blocksSeen) {
        why = L"no \"blocks\" object";
        return false;
    }
    // The count is the index of the first missing block, or 256 if none is missing. Blocks 0 to 63
    // give 64 and so 1024 bytes; if block 10 is missing, the count is 10, and 160 bytes is no card
    // size.
    const size_t count = size_t(std::find(present.begin(), present.end(), false) - present.begin());
    if (!CheckCardSize(count * 16, why)) {
        return false;
    }
    // Cuts off the unused room, along with any block beyond the first gap.
    bytes.resize(count * 16);
    known.resize(count * 16);
    image.bytes = bytes;
    image.known = known;
    return true;
}

// Who may do what to the block, in words; ASCII, as JSON takes it here.
std::string AccessWords(const std::uint8_t bits[3], std::uint8_t block, bool trailer) {
    std::uint8_t condition = 0;
    // The access bits are stored twice, once inverted; if the copies disagree there is no
    // condition to describe.
    if (!MifareBlockCondition(bits, block, condition)) {
        return "inconsistent access bits";
    }
    // The same condition number means different rights for a sector trailer than for a data block,
    // so each has its own wording.
    const std::wstring words =
        trailer ? DescribeTrailerAccess(condition) : DescribeDataAccess(condition);
    // Narrowing character by character is right only while the descriptions stay ASCII.
    return std::string(words.begin(), words.end());
}

std::string JsonString(const std::string& text) {
    // Nothing is escaped, so callers may pass only text without quotes, backslashes or control
    // characters, such as hex digits, numbers and the access wording.
    return "\"" + text + "\"";
}

bool WriteJson(const CCardImage& image, std::string& content, std::wstring& why) {
    if (!HoldsIdentity(image, L"JSON", L"\"Card\" object", why)) {
        return false;
    }
    const std::vector<std::uint8_t>& b = image.bytes;
    content = "{\n  \"Created\": \"cardtool\",\n  \"FileType\": \"mfc v2\",\n";
    const CBlock0Layout layout = Block0LayoutOf(image);
    std::string uid;
    for (size_t i = 0; i < layout.uidLength; ++i) {
        uid += HexByte(b[i]);
    }
    content +=
        "  \"Card\": {\n    \"UID\": " + JsonString(uid) +
        ",\n    \"ATQA\": " + JsonString(HexByte(b[layout.sak + 1]) + HexByte(b[layout.sak + 2])) +
        ",\n    \"SAK\": " + JsonString(HexByte(b[layout.sak])) + "\n  },\n  \"blocks\": {\n";
    for (size_t block = 0; block < image.BlockCount(); ++block) {
        content += "    " + JsonString(std::to_string(block)) + ": " +
                   JsonString(BlockHex(image, block, false)) +
                   (block + 1 < image.BlockCount() ? ",\n" : "\n");
    }
    content += "  },\n  \"SectorKeys\": {\n";
    const int sectors = CardSectorCount(b.size());
    for (int sector = 0; sector < sectors; ++sector) {
        const size_t trailer =
            size_t(CardSectorFirstBlock(sector) + CardSectorBlockCount(sector) - 1) * 16;
        const std::string hex = BlockHex(image, trailer / 16, false);
        content += "    " + JsonString(std::to_string(sector)) +
                   ": {\n      \"KeyA\": " + JsonString(hex.substr(0, 12)) +
                   ",\n      \"KeyB\": " + JsonString(hex.substr(20, 12)) +
                   ",\n      \"AccessConditions\": " + JsonString(hex.substr(12, 8)) +
                   ",\n      \"AccessConditionsText\": {\n";
        const int blocks = CardSectorBlockCount(sector);
        for (int i = 0; i < blocks; ++i) {
            const std::uint8_t block = std::uint8_t(CardSectorFirstBlock(sector) + i);
            content += "        " + JsonString("block" + std::to_string(block)) + ": " +
                       JsonString(AccessWords(&b[trailer + 6], block, i + 1 == blocks)) + ",\n";
        }
        content += "        \"UserData\": " + JsonString(hex.substr(18, 2)) + "\n      }\n    }" +
                   (sector + 1 < sectors ? ",\n" : "\n");
    }
    content += "  }\n}\n";
    return true;
}

} // namespace

const CCardFormat& JsonCardFormat() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const CCardFormat format = {CARD_FILE_JSON, L"JSON", DetectJson, ReadJson, WriteJson};
    return format;
}
