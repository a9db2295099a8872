// Types of the reader object that its users share: the reader kind a port
// name gives, and the card type a driver's tag type gives.
#pragma once

#include "readerkit/win32/SystemHeaders.h"

enum ReaderKind : LONG {
    READER_KIND_NONE = 0,
    READER_KIND_SERIAL = 1,
    READER_KIND_USB = 2,
    READER_KIND_PCSC = 3,
};

enum CardType : WORD {
    CARD_TYPE_UNKNOWN = 0,
    CARD_TYPE_MIFARE_1K = 1,
    CARD_TYPE_MIFARE_4K = 2,
    CARD_TYPE_MIFARE_ULTRALIGHT = 3,
};

// Driver tag type 2, 3, 5 -> card type 1, 2, 3; anything else -> 0.
CardType CardTypeFromTag(BYTE tagType);

// "Mifare 1K", "Mifare 4K", "Mifare UltraLight"; empty for any other code.
const wchar_t* CardTypeName(WORD cardType);
