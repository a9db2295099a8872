#include "cardtool/AtrText.h"

#include <algorithm>
#include <iterator>

namespace {

// TS T0 TD1 TD2, then the historical bytes: category 80, the application
// identifier's tag 4F and length 0C, the PC/SC RID, standard, card name,
// four bytes for later use, and the check byte.
const size_t kStorageAtrLength = 20;
const uint8_t kStorageHeader[] = {0x3B, 0x8F, 0x80, 0x01, 0x80, 0x4F,
                                  0x0C, 0xA0, 0x00, 0x00, 0x03, 0x06};

struct CName {
    unsigned code;
    const char* text;
};

const CName kStandards[] = {
    {0x00, "no standard given"}, {0x01, "ISO 14443-1 A"}, {0x02, "ISO 14443-2 A"},
    {0x03, "ISO 14443-3 A"},     {0x05, "ISO 14443-1 B"}, {0x06, "ISO 14443-2 B"},
    {0x07, "ISO 14443-3 B"},     {0x09, "ISO 15693-1"},   {0x0A, "ISO 15693-2"},
    {0x0B, "ISO 15693-3"},       {0x0C, "ISO 15693-4"},   {0x40, "low frequency"},
};

const CName kCardNames[] = {
    {0x0000, "no card name given"},
    {0x0001, "Mifare Classic 1K"},
    {0x0002, "Mifare Classic 4K"},
    {0x0003, "Mifare UltraLight"},
    {0x0026, "Mifare Mini"},
    {0x003A, "Mifare UltraLight C"},
    {0x0036, "Mifare Plus SL1 2K"},
    {0x0037, "Mifare Plus SL1 4K"},
    {0x0038, "Mifare Plus SL2 2K"},
    {0x0039, "Mifare Plus SL2 4K"},
    {0x002F, "Jewel"},
    {0x0030, "Topaz"},
    {0x003B, "FeliCa"},
};

std::string Hex(unsigned value, int digits) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        text += kDigits[(value >> shift) & 0x0F];
    }
    return text;
}

template <size_t N> std::string NameOf(const CName (&names)[N], unsigned code, int digits) {
    for (const CName& name : names) {
        if (name.code == code) {
            return name.text;
        }
    }
    return "unknown " + Hex(code, digits);
}

} // namespace

CAtrDescription DescribeAtr(const std::vector<uint8_t>& atr) {
    CAtrDescription description;
    if (atr.empty()) {
        description.text = "no ATR";
        return description;
    }
    if (atr.size() == kStorageAtrLength &&
        std::equal(std::begin(kStorageHeader), std::end(kStorageHeader), atr.begin())) {
        uint8_t check = 0;
        for (size_t i = 1; i < atr.size(); ++i) {
            check ^= atr[i];
        }
        description.standard = atr[12];
        description.cardName = uint16_t(atr[13] << 8 | atr[14]);
        if (check != 0) {
            description.text = "a contactless storage card's ATR whose check byte is wrong";
            return description;
        }
        description.storageCard = true;
        description.text =
            "a contactless storage card (PC/SC): " + NameOf(kStandards, description.standard, 2) +
            ", " + NameOf(kCardNames, description.cardName, 4);
        return description;
    }
    if (atr.size() >= 4 && atr[0] == 0x3B && (atr[1] & 0xF0) == 0x80 && atr[2] == 0x80 &&
        atr[3] == 0x01) {
        description.text = "a contactless card of ISO 14443-4 (a smart card, not a storage card)";
        return description;
    }
    description.text = "not a contactless card's ATR";
    return description;
}
