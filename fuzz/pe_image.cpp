// Any bytes as a driver library: doctor reads its header and export names or
// says why not, never past the bytes given, with bounded names.
#include "cardtool/PeImage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::vector<uint8_t> file(data, data + size);
    CPeImage image;
    std::string why;
    const bool read = ReadPeImage(file, image, why);
    if (read != why.empty()) {
        std::abort();
    }
    if (image.bits != 0 && image.bits != 32 && image.bits != 64) {
        std::abort();
    }
    for (const std::string& name : image.exports) {
        if (name.size() > 512) {
            std::abort();
        }
    }
    return 0;
}
