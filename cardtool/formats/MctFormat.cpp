// MIFARE Classic Tool (.mct): "+Sector: N" lines, each followed by its
// blocks as 32 hex digits. A "-" stands for an unknown hex digit; a sector no
// key opened is the one line "*No keys found or dead sector".
#include "cardtool/formats/CardFormat.h"
#include "cardtool/formats/CardText.h"

#include <algorithm>

namespace {

// ReadMct compares a trimmed line with this text in full and WriteMct emits it, so a changed
// wording would stop older files from loading.
const char kDeadSector[] = "*No keys found or dead sector";

bool DetectMct(const std::string& content) {
    return StartsWith(FirstMeaningfulLine(content), "+Sector:");
}

bool ReadMct(const std::string& content, CCardImage& image, std::wstring& why) {
    std::vector<std::pair<int, std::vector<std::string>>> sectors;
    CLineReader lines(content);
    std::string line;
    size_t number = 0;
    while (lines.Next(line, number)) {
        line = Trim(line);
        if (line.empty()) {
            continue;
        }
        if (StartsWith(line, "+Sector:")) {
            int sector = 0;
            // The 8 characters of "+Sector:" are cut off and the rest is the number: "+Sector: 5"
            // leaves " 5".
            if (!ReadWholeNumber(line.substr(8), 39, sector)) {
                why = L"line " + std::to_wstring(number) +
                      L": \"+Sector:\" takes a sector number from 0 to 39";
                return false;
            }
            if (std::any_of(sectors.begin(), sectors.end(),
                            [&](const auto& seen) { return seen.first == sector; })) {
                why = L"line " + std::to_wstring(number) + L": a sector twice";
                return false;
            }
            sectors.push_back({sector, {}});
        } else if (sectors.empty()) {
            why = L"line " + std::to_wstring(number) + L" comes before any \"+Sector:\" line";
            return false;
        } else if (sectors.back().second.size() > 16) {
            // This limit only bounds what is collected. The test runs before the line is added, so
            // a 17th line still gets in and fails the exact count below; an 18th is refused here.
            why = L"sector " + std::to_wstring(sectors.back().first) + L" has more than " +
                  std::to_wstring(CardSectorBlockCount(sectors.back().first)) + L" block lines";
            return false;
        } else {
            sectors.back().second.push_back(line);
        }
    }
    int highest = -1;
    for (const auto& sector : sectors) {
        highest = std::max(highest, sector.first);
    }
    // The highest sector named decides the card size: 4 gives 320 bytes, 15 gives 1024, 16 gives
    // 2048 and 32 gives 4096. A file that lists sector 3 alone therefore becomes a 320-byte image.
    const size_t size = highest < 5 ? 320 : highest < 16 ? 1024 : highest < 32 ? 2048 : 4096;
    // Every byte starts as unknown, so sectors the file leaves out and dead sectors need no
    // further work.
    CCardImage result = CCardImage::Unknown(size);
    for (const auto& sector : sectors) {
        const int first = CardSectorFirstBlock(sector.first);
        const int count = CardSectorBlockCount(sector.first);
        // The dead-sector line counts only when it stands alone; next to block lines it is taken
        // for a block and the file is refused.
        if (sector.second.size() == 1 && sector.second[0] == kDeadSector) {
            continue;
        }
        if (int(sector.second.size()) != count) {
            why = L"sector " + std::to_wstring(sector.first) + L" has " +
                  std::to_wstring(sector.second.size()) + L" block lines, not " +
                  std::to_wstring(count);
            return false;
        }
        for (int i = 0; i < count; ++i) {
            // Block numbers run through the whole card: the third line of sector 1 is block 4 + 2
            // = 6, at byte 96.
            const size_t offset = size_t(first + i) * 16;
            if (!ParseHexBlock(sector.second[size_t(i)], true, &result.bytes[offset], result.known,
                               offset)) {
                why = L"block " + std::to_wstring(first + i) + L" is not 32 hex digits or dashes";
                return false;
            }
        }
    }
    // The caller's image is replaced only once every line has parsed, so a refused file leaves it
    // as it was.
    image = result;
    return true;
}

bool WriteMct(const CCardImage& image, std::string& content, std::wstring&) {
    content.clear();
    for (int sector = 0; sector < CardSectorCount(image.bytes.size()); ++sector) {
        const size_t first = size_t(CardSectorFirstBlock(sector));
        const size_t count = size_t(CardSectorBlockCount(sector));
        // The line break goes in front of every line but the first, so the text ends without one.
        content += (sector ? "\n+Sector: " : "+Sector: ") + std::to_string(sector);
        // One known byte is enough to have the whole sector written out block by block.
        if (image.NoneKnown(first * 16, count * 16)) {
            content += std::string("\n") + kDeadSector;
            continue;
        }
        for (size_t block = first; block < first + count; ++block) {
            content += "\n" + BlockHex(image, block, true);
        }
    }
    return true;
}

} // namespace

const CCardFormat& MctCardFormat() {
    static const CCardFormat format = {CARD_FILE_MCT, L"MCT", DetectMct, ReadMct, WriteMct};
    return format;
}
