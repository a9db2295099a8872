// Proxmark3 JSON (.json, "mfc v2"): the blocks as "N": "32 hex digits" in a
// "blocks" object; the card's identity, keys and access conditions beside
// them are informative. An unknown byte is 00.
#include "cardtool/AccessText.h"
#include "cardtool/formats/CardFormat.h"
#include "cardtool/formats/CardText.h"

namespace {

bool DetectJson(const std::string& content) {
    return FirstMeaningfulLine(content).compare(0, 1, "{") == 0;
}

// The "blocks" object: "0": "hex", "1": ... up to the first missing number.
bool ReadJson(const std::string& content, CCardImage& image, std::wstring& why) {
    const size_t blocks = content.find("\"blocks\"");
    const size_t open = blocks == std::string::npos ? blocks : content.find('{', blocks);
    const size_t close = open == std::string::npos ? open : content.find('}', open);
    if (close == std::string::npos) {
        why = L"no \"blocks\" object";
        return false;
    }
    const std::string object = content.substr(open + 1, close - open - 1);
    std::vector<std::uint8_t> bytes;
    std::vector<bool> known;
    for (int block = 0;; ++block) {
        const std::string key = "\"" + std::to_string(block) + "\"";
        size_t at = object.find(key);
        // A key, not a value that happens to hold the same digits.
        while (at != std::string::npos &&
               Trim(object.substr(at + key.size())).compare(0, 1, ":") != 0) {
            at = object.find(key, at + 1);
        }
        if (at == std::string::npos) {
            break;
        }
        const size_t valueStart = object.find('"', object.find(':', at + key.size()) + 1);
        const size_t valueEnd =
            valueStart == std::string::npos ? valueStart : object.find('"', valueStart + 1);
        std::uint8_t data[16];
        known.resize(bytes.size() + 16);
        if (valueEnd == std::string::npos ||
            !ParseHexBlock(object.substr(valueStart + 1, valueEnd - valueStart - 1), false, data,
                           known, bytes.size())) {
            why = L"block " + std::to_wstring(block) + L" is not 32 hex digits";
            return false;
        }
        bytes.insert(bytes.end(), data, data + 16);
    }
    if (!CheckCardSize(bytes.size(), why)) {
        return false;
    }
    image.bytes = bytes;
    image.known = known;
    return true;
}

// Who may do what to the block, in words; ASCII, as JSON takes it here.
std::string AccessWords(const std::uint8_t bits[3], std::uint8_t block, bool trailer) {
    std::uint8_t condition = 0;
    if (!MifareBlockCondition(bits, block, condition)) {
        return "inconsistent access bits";
    }
    const std::wstring words =
        trailer ? DescribeTrailerAccess(condition) : DescribeDataAccess(condition);
    return std::string(words.begin(), words.end());
}

std::string JsonString(const std::string& text) {
    return "\"" + text + "\"";
}

bool WriteJson(const CCardImage& image, std::string& content, std::wstring&) {
    const std::vector<std::uint8_t>& b = image.bytes;
    content = "{\n  \"Created\": \"cardtool\",\n  \"FileType\": \"mfc v2\",\n";
    content += "  \"Card\": {\n    \"UID\": " +
               JsonString(HexByte(b[0]) + HexByte(b[1]) + HexByte(b[2]) + HexByte(b[3])) +
               ",\n    \"ATQA\": " + JsonString(HexByte(b[6]) + HexByte(b[7])) +
               ",\n    \"SAK\": " + JsonString(HexByte(b[5])) + "\n  },\n  \"blocks\": {\n";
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
    static const CCardFormat format = {CARD_FILE_JSON, DetectJson, ReadJson, WriteJson};
    return format;
}
