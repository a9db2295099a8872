// Raw dumps (.mfd, .bin, .dump): the card's bytes in block order, nothing
// else. An unknown byte is 00.
#include "cardtool/formats/CardFormat.h"

namespace {

// Only the length is tested, so other content of exactly 1024 bytes is detected as well.
bool DetectRaw(const std::string& content) {
    return IsCardSize(content.size());
}

bool ReadRaw(const std::string& content, CCardImage& image, std::wstring& why) {
    // The size is tested here too, so a caller that skipped detection gets a reason instead of an
    // odd-sized image.
    if (!DetectRaw(content)) {
        why = L"is no raw dump: " + std::to_wstring(content.size()) +
              L" bytes, the size of no card (320, 1024, 2048 or 4096)";
        return false;
    }
    // Every byte counts as known, so a 00 that WriteRaw put in for an unknown byte comes back as a
    // real zero.
    image = CCardImage::Known(std::vector<std::uint8_t>(content.begin(), content.end()));
    return true;
}

bool WriteRaw(const CCardImage& image, std::string& content, std::wstring&) {
    content.assign(image.bytes.size(), '\0');
    for (size_t i = 0; i < content.size(); ++i) {
        content[i] = char(image.known[i] ? image.bytes[i] : 0);
    }
    return true;
}

} // namespace

const CCardFormat& RawCardFormat() {
    static const CCardFormat format = {CARD_FILE_RAW, L"raw", DetectRaw, ReadRaw, WriteRaw};
    return format;
}
