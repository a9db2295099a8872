// Any bytes as a key file: its keys read without duplicates, the lines that
// hold none counted, the first few named, never a crash.
#include "cardtool/KeyText.h"

#include <cstdlib>
#include <set>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::vector<std::uint8_t> bytes(data, data + size);
    std::vector<CMifareKey> keys;
    CSkippedLines skipped;
    ReadKeyText(bytes, keys, skipped);
    std::set<std::vector<std::uint8_t>> distinct;
    for (const CMifareKey& key : keys) {
        distinct.insert(std::vector<std::uint8_t>(key.bytes, key.bytes + 6));
    }
    if (distinct.size() != keys.size() || skipped.first.size() > CSkippedLines::kNamed ||
        skipped.first.size() > skipped.count ||
        (skipped.count > skipped.first.size() && skipped.first.size() < CSkippedLines::kNamed)) {
        std::abort();
    }
    // Read again after the keys already listed: nothing new.
    const size_t count = keys.size();
    CSkippedLines again;
    ReadKeyText(bytes, keys, again);
    if (keys.size() != count || again.count != skipped.count) {
        std::abort();
    }
    return 0;
}
