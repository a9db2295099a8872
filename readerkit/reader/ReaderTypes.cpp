#include "readerkit/reader/ReaderTypes.h"

#include "readerkit/reader/ACR120Api.h"

CardType CardTypeFromTag(BYTE tagType) {
    switch (tagType) {
    case acr120::TAG_MIFARE_1K:
        return CARD_TYPE_MIFARE_1K;
    case acr120::TAG_MIFARE_4K:
        return CARD_TYPE_MIFARE_4K;
    case acr120::TAG_MIFARE_ULTRALIGHT:
        return CARD_TYPE_MIFARE_ULTRALIGHT;
    case acr120::TAG_MIFARE_MINI:
        return CARD_TYPE_MIFARE_MINI;
    case acr120::TAG_MIFARE_2K:
        return CARD_TYPE_MIFARE_2K;
    default:
        return CARD_TYPE_UNKNOWN;
    }
}

const wchar_t* CardTypeName(WORD cardType) {
    switch (cardType) {
    case CARD_TYPE_MIFARE_1K:
        return L"Mifare 1K";
    case CARD_TYPE_MIFARE_4K:
        return L"Mifare 4K";
    case CARD_TYPE_MIFARE_ULTRALIGHT:
        return L"Mifare UltraLight";
    case CARD_TYPE_MIFARE_MINI:
        return L"Mifare Mini";
    case CARD_TYPE_MIFARE_2K:
        return L"Mifare 2K";
    default:
        return L"";
    }
}
