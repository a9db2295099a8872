// Any bytes as an NDEF area, read whole and a block at a time: the message
// found lies inside the area, asking for more always asks for more than was
// given, and both ways give the same answer.
#include "readerkit/ndef/NdefTlv.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    // The largest NDEF area of a card is 3360 bytes; block by block, each
    // step starts again from the first byte.
    if (size > 4096) {
        return 0;
    }
    const CNdefTlvFind whole = FindNdefMessage(data, size, size);
    if (whole.result == NDEF_TLV_NEED_MORE ||
        (whole.result == NDEF_TLV_FOUND && whole.offset + whole.length > size) ||
        (whole.result == NDEF_TLV_MALFORMED && whole.why.empty())) {
        std::abort();
    }
    size_t available = 0;
    CNdefTlvFind step = FindNdefMessage(data, available, size);
    while (step.result == NDEF_TLV_NEED_MORE) {
        if (step.needed <= available || step.needed > size) {
            std::abort();
        }
        available = (step.needed + 15) / 16 * 16; // whole blocks
        step = FindNdefMessage(data, available < size ? available : size, size);
    }
    if (step.result != whole.result || step.offset != whole.offset || step.length != whole.length) {
        std::abort();
    }
    if (whole.result == NDEF_TLV_FOUND) {
        const std::vector<BYTE> message(data + whole.offset, data + whole.offset + whole.length);
        const std::vector<BYTE> tlv = NdefMessageTlv(message);
        const CNdefTlvFind again = FindNdefMessage(tlv.data(), tlv.size(), tlv.size());
        if (again.result != NDEF_TLV_FOUND || again.length != message.size()) {
            std::abort();
        }
    }
    return 0;
}
