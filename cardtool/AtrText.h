// What an ATR says of a card on a PC/SC reader, for doctor: a contactless
// storage card's standard and card name (PC/SC), a contactless card
// of ISO 14443-4, or another card. Pure: it works on the bytes alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct CAtrDescription {
    // A contactless storage card's ATR whose check byte is right.
    bool storageCard = false;
    uint8_t standard = 0;
    uint16_t cardName = 0;
    // "a contactless storage card (PC/SC): ISO 14443-3 A, Mifare Classic 1K",
    // or what else it is.
    std::string text;
};

CAtrDescription DescribeAtr(const std::vector<uint8_t>& atr);
