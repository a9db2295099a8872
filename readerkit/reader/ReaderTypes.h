/// @file
/// Types of the reader object that its users share: the reader kind a port
/// name gives, and the card type a driver's tag type gives.
#pragma once

#include "readerkit/win32/SystemHeaders.h"

/// The kind of reader a port name gives.
enum ReaderKind : LONG {
    READER_KIND_NONE = 0,   ///< a name of no kind
    READER_KIND_SERIAL = 1, ///< COM1-COM8: ACR120.dll
    READER_KIND_USB = 2,    ///< USB1-USB8: ACR120U.dll
    READER_KIND_PCSC = 3,   ///< "PCSC:" and a name: the smart card service
};

/// The type of a card in the field.
enum CardType : WORD {
    CARD_TYPE_UNKNOWN = 0,           ///< another card
    CARD_TYPE_MIFARE_1K = 1,         ///< Mifare Classic 1K
    CARD_TYPE_MIFARE_4K = 2,         ///< Mifare Classic 4K
    CARD_TYPE_MIFARE_ULTRALIGHT = 3, ///< Mifare UltraLight
    CARD_TYPE_MIFARE_MINI = 4,       ///< Mifare Classic Mini (5 sectors)
    CARD_TYPE_MIFARE_2K = 5,         ///< Mifare Classic 2K (32 sectors), or a Mifare Plus 2K in
                                     ///< security level 1
};

/// Driver tag type 2, 3, 5 -> card type 1, 2, 3; the PC/SC bus's own tag
/// types of a Mini and a 2K card (acr120::TAG_MIFARE_MINI, TAG_MIFARE_2K) -> 4,
/// 5; anything else -> 0.
CardType CardTypeFromTag(BYTE tagType);

/// "Mifare 1K", "Mifare 4K", "Mifare UltraLight", "Mifare Mini", "Mifare 2K";
/// empty for any other code.
const wchar_t* CardTypeName(WORD cardType);
