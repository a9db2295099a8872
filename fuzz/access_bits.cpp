// Any three access bytes and any value block: the access rules decode them or
// say they contradict themselves; what decodes composes back to the same
// bytes; a value block that decodes composes back to itself.
#include "cardtool/AccessText.h"

#include <cstdlib>
#include <cstring>

namespace {

void Check(bool holds) {
    if (!holds) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 3) {
        return 0;
    }
    BYTE conditions[4];
    const bool valid = MifareDecodeAccessBits(data, conditions);
    const std::wstring words = DescribeAccess(data);
    Check(!words.empty());
    if (valid) {
        const std::array<BYTE, 3> bits =
            MifareAccessBits(conditions[0], conditions[1], conditions[2], conditions[3]);
        Check(std::memcmp(bits.data(), data, 3) == 0);
        for (int block = 0; block < 256; ++block) {
            BYTE condition = 0;
            Check(MifareBlockCondition(data, BYTE(block), condition));
            Check(condition == conditions[MifareAccessGroupOf(BYTE(block))]);
        }
        MifareTrailerRights(conditions[3]);
        MifareDataRights(conditions[0]);
    }
    if (size >= 3 + 16) {
        LONG value = 0;
        BYTE address = 0;
        if (MifareDecodeValueBlock(data + 3, value, address)) {
            BYTE block[16];
            MifareComposeValueBlock(value, address, block);
            Check(std::memcmp(block, data + 3, 16) == 0);
        }
    }
    return 0;
}
