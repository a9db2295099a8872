#include "cardtool/AccessText.h"

namespace {

const wchar_t* Keys(MifareKeys keys) {
    switch (keys) {
    case MIFARE_KEYS_A:
        return L"A";
    case MIFARE_KEYS_B:
        return L"B";
    case MIFARE_KEYS_AB:
        return L"A|B";
    default:
        return L"never";
    }
}

} // namespace

std::wstring DescribeTrailerAccess(BYTE condition) {
    const CMifareTrailerRights rights = MifareTrailerRights(condition);
    std::wstring text = std::wstring(L"key A write ") + Keys(rights.keyAWrite) +
                        L", access bits read " + Keys(rights.accessRead) + L" write " +
                        Keys(rights.accessWrite) + L", key B ";
    if (rights.keyBRead != MIFARE_KEYS_NONE) {
        text += std::wstring(L"read ") + Keys(rights.keyBRead) + L" ";
    }
    return text + L"write " + Keys(rights.keyBWrite);
}

std::wstring DescribeDataAccess(BYTE condition) {
    const CMifareDataRights rights = MifareDataRights(condition);
    return std::wstring(L"read ") + Keys(rights.read) + L", write " + Keys(rights.write);
}

std::wstring DescribeAccess(const BYTE bits[3]) {
    BYTE conditions[4];
    if (!MifareDecodeAccessBits(bits, conditions)) {
        return L"inconsistent access bits: the sector is locked";
    }
    std::wstring text;
    if (conditions[0] == conditions[1] && conditions[1] == conditions[2]) {
        text = L"data: " + DescribeDataAccess(conditions[0]);
    } else {
        for (int area = 0; area < 3; ++area) {
            text += std::wstring(area ? L"; " : L"") + L"data " + std::to_wstring(area) + L": " +
                    DescribeDataAccess(conditions[area]);
        }
    }
    return text + L"; trailer: " + DescribeTrailerAccess(conditions[3]);
}
