// Any bytes as a card file: read or refused with a reason, never a crash.
// What is read is written in every format that can hold it, and each of
// those reads back the bytes it knows.
#include "cardtool/CardFile.h"

#include <cstdlib>
#include <string>

namespace {

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

// The same bytes known, and the same values where known.
bool SameKnown(const CCardImage& a, const CCardImage& b) {
    if (a.bytes.size() != b.bytes.size() || a.known != b.known) {
        return false;
    }
    for (size_t i = 0; i < a.bytes.size(); ++i) {
        if (a.known[i] && a.bytes[i] != b.bytes[i]) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    CCardImage image;
    std::wstring why, notice;
    if (!ParseCardFile(content, image, why, notice)) {
        Check(!why.empty());
        return 0;
    }
    Check(IsCardSize(image.bytes.size()) && image.known.size() == image.bytes.size());
    CheckBlock0(image);
    for (CardFileFormat format :
         {CARD_FILE_RAW, CARD_FILE_EML, CARD_FILE_JSON, CARD_FILE_MCT, CARD_FILE_FLIPPER}) {
        std::string written;
        if (!FormatCardFile(format, image, written, why)) {
            Check(!why.empty());
            continue;
        }
        CCardImage back;
        Check(ParseCardFile(written, back, why, notice));
        Check(notice.empty() || format == CARD_FILE_RAW);
        // Formats that mark unknown bytes keep them; the others hold 00.
        if (format == CARD_FILE_MCT || format == CARD_FILE_FLIPPER) {
            Check(SameKnown(image, back));
        } else {
            Check(back.bytes.size() == image.bytes.size());
        }
    }
    return 0;
}
