// NDEF on a connected Mifare Classic 1K/4K card, as the NFC Forum maps it:
// the application directory in sector 0 (and 16 on a 4K card) names the NDEF
// sectors; their data blocks, in sector order, are one area of TLVs holding
// the message. Call inside a CCardSession. These calls log in with the
// public keys of their own: log in again before block operations after one.
#pragma once

#include "readerkit/mifare/SectorLogin.h"

#include <vector>

// The NDEF area as the card's directory lays it out.
struct CNdefArea {
    std::vector<BYTE> sectors; // in the order of their numbers
    std::vector<BYTE> blocks;  // their data blocks, in order
    size_t Size() const { return blocks.size() * 16; }
};

// Reads the directory with its public key A (sector 0; sector 16 too when
// sector 0's general purpose byte says version 2). Kit error 14 when the
// card has no directory or it lists no NDEF sector, 15 when its CRC is
// wrong; the card's failures are thrown.
CNdefArea ReadNdefArea(CSectorLogin& login);
// The message's bytes (empty for an empty message or none), reading only the
// blocks up to its end. Kit errors 14 and 15 as for the area, and 15 for
// TLVs that run past the area.
std::vector<BYTE> ReadNdefMessage(CACR120Mifare& reader);
// The largest message the card's NDEF area holds.
size_t NdefMessageCapacity(CACR120Mifare& reader);
// Writes the message as the area's TLV, with a terminator where there is
// room, through the kit's write planner with the public key A: only the
// blocks that change; when more than one does, the first block reads as an
// empty message (length 0) while the others are written and gets its length
// last, so that a break leaves the old message, an empty one or the new one.
// Kit error 16 when it does not fit; a sector the key may not write (a
// read-only one) stops it before any write, as the planner reports it.
void WriteNdefMessage(CACR120Mifare& reader, const std::vector<BYTE>& message);
