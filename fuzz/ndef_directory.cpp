// Any bytes as the application directory of sectors 0 and 16: decoded or
// refused for its CRC, never a crash; what decodes encodes back to the same
// bytes.
#include "readerkit/ndef/MifareDirectory.h"

#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    if (size < 80) {
        return 0;
    }
    CMifareDirectory directory;
    std::wstring why;
    const bool sector0 = DecodeDirectorySector0(data, directory, why);
    const bool sector16 = DecodeDirectorySector16(data + 32, directory, why);
    BYTE blocks[48];
    if (sector0) {
        EncodeDirectorySector0(directory, blocks);
        if (std::memcmp(blocks, data, 32) != 0) {
            std::abort();
        }
    }
    if (sector16) {
        EncodeDirectorySector16(directory, blocks);
        if (std::memcmp(blocks, data + 32, 48) != 0) {
            std::abort();
        }
    }
    for (BYTE sector : DirectoryNdefSectors(directory, 40)) {
        if (sector == 0 || sector == 16 || sector >= 40) {
            std::abort();
        }
    }
    DecodeDirectoryGpb(data[0]);
    return 0;
}
