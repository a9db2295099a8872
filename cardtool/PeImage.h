// What doctor reads of a driver library without loading it: the word size
// its PE header gives, and the names its export table lists. Pure: it works
// on the file's bytes, every offset checked against what is there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CPeImage {
    // 32 (i386) or 64 (x86-64); 0 for another machine.
    int bits = 0;
    uint16_t machine = 0;
    std::vector<std::string> exports;
};

// False, saying why, for a file that is no PE image or whose export table
// points outside it. A library with no export table has no exports.
bool ReadPeImage(const std::vector<uint8_t>& file, CPeImage& image, std::string& why);
