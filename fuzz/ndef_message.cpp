// Any bytes as an NDEF message: its records, or a reason, never a crash or an
// endless loop; each record described; what decodes encodes to a message
// that decodes to the same records.
#include "readerkit/ndef/NdefRecord.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::vector<BYTE> bytes(data, data + size);
    std::vector<CNdefRecord> records;
    std::wstring why;
    if (!DecodeNdefMessage(bytes, records, why)) {
        if (why.empty()) {
            std::abort();
        }
        return 0;
    }
    for (const CNdefRecord& record : records) {
        if (DescribeNdefRecord(record).empty()) {
            std::abort();
        }
    }
    std::vector<BYTE> encoded;
    if (!EncodeNdefMessage(records, encoded, why)) {
        std::abort();
    }
    std::vector<CNdefRecord> again;
    if (!DecodeNdefMessage(encoded, again, why) || again.size() != records.size()) {
        std::abort();
    }
    for (size_t i = 0; i < records.size(); ++i) {
        if (again[i].tnf != records[i].tnf || again[i].type != records[i].type ||
            again[i].id != records[i].id || again[i].payload != records[i].payload) {
            std::abort();
        }
    }
    return 0;
}
