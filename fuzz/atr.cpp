// Any bytes as an ATR: doctor describes it, never reading past the bytes.
#include "cardtool/AtrText.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const CAtrDescription description = DescribeAtr(std::vector<uint8_t>(data, data + size));
    if (description.text.empty() || (description.storageCard && size != 20)) {
        std::abort();
    }
    return 0;
}
