#include "readerkit/ndef/NdefTlv.h"

namespace {

CNdefTlvFind Malformed(const std::wstring& why) {
    CNdefTlvFind find;
    find.result = NDEF_TLV_MALFORMED;
    find.why = why;
    return find;
}

CNdefTlvFind NeedMore(size_t needed) {
    CNdefTlvFind find;
    find.result = NDEF_TLV_NEED_MORE;
    find.needed = needed;
    return find;
}

} // namespace

CNdefTlvFind FindNdefMessage(const BYTE* area, size_t available, size_t areaSize) {
    // Bytes past the area are ignored, even if the caller has them.
    if (available > areaSize) {
        available = areaSize;
    }
    size_t at = 0;
    while (at < areaSize) {
        if (at >= available) {
            return NeedMore(at + 1);
        }
        const BYTE type = area[at];
        if (type == NDEF_TLV_NULL) {
            ++at;
            continue;
        }
        if (type == NDEF_TLV_TERMINATOR) {
            break;
        }
        // A length of one byte, or FF and two bytes.
        if (at + 2 > areaSize) {
            // At each step the end of the area is tested before the available bytes. The other way
            // round, the caller would be asked for bytes the area does not have.
            return Malformed(L"a TLV at byte " + std::to_wstring(at) +
                             L" of the NDEF area has no room for its length");
        }
        if (at + 2 > available) {
            return NeedMore(at + 2);
        }
        size_t length = area[at + 1];
        size_t value = at + 2;
        if (length == 0xFF) {
            if (at + 4 > areaSize) {
                return Malformed(L"a TLV at byte " + std::to_wstring(at) +
                                 L" of the NDEF area has no room for its length");
            }
            if (at + 4 > available) {
                return NeedMore(at + 4);
            }
            length = size_t(area[at + 2]) << 8 | area[at + 3];
            value = at + 4;
            if (length == 0xFFFF) {
                return Malformed(L"a TLV at byte " + std::to_wstring(at) +
                                 L" of the NDEF area has the reserved length FFFF");
            }
        }
        if (value + length > areaSize) {
            return Malformed(L"a TLV at byte " + std::to_wstring(at) + L" of the NDEF area runs " +
                             std::to_wstring(value + length - areaSize) + L" byte(s) past its end");
        }
        // Only the message itself must be fully available. Other blocks are stepped over by
        // length, so at can land past the available bytes, and the next turn asks for just the
        // byte there.
        if (type == NDEF_TLV_MESSAGE) {
            if (value + length > available) {
                return NeedMore(value + length);
            }
            CNdefTlvFind find;
            find.result = NDEF_TLV_FOUND;
            find.offset = value;
            find.length = length;
            return find;
        }
        at = value + length; // Lock Control, Memory Control, Proprietary, others
    }
    CNdefTlvFind find;
    find.result = NDEF_TLV_ABSENT;
    return find;
}

std::vector<BYTE> NdefMessageTlv(const std::vector<BYTE>& message) {
    std::vector<BYTE> tlv = {NDEF_TLV_MESSAGE};
    // FF in the length byte announces the long form, so 254 is the short limit. A message of 300
    // bytes starts 03 FF 01 2C.
    if (message.size() < 0xFF) {
        tlv.push_back(BYTE(message.size()));
    } else {
        tlv.push_back(0xFF);
        tlv.push_back(BYTE(message.size() >> 8));
        tlv.push_back(BYTE(message.size() & 0xFF));
    }
    tlv.insert(tlv.end(), message.begin(), message.end());
    tlv.push_back(NDEF_TLV_TERMINATOR);
    return tlv;
}

size_t NdefCapacity(size_t areaSize) {
    if (areaSize < 2) {
        return 0;
    }
    const size_t shortForm = areaSize - 2 < 0xFF ? areaSize - 2 : 0xFE;
    const size_t longForm = areaSize >= 4 ? areaSize - 4 : 0;
    const size_t most = longForm > shortForm ? longForm : shortForm;
    return most < NDEF_MESSAGE_MAX ? most : NDEF_MESSAGE_MAX;
}
