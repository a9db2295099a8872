// Mifare Classic 1K and 4K geometry: pure functions over block numbers and
// sector indexes, and the sector trailer's access bits.
//
//   1K: sectors 0-15 of 4 blocks (0-63)
//   4K: sectors 0-31 of 4 blocks (0-127), sectors 32-39 of 16 blocks (128-255)
//   the last block of each sector is its trailer; block 0 is the maker's.
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <array>

// Sector index of a block.
BYTE MifareSectorOf(BYTE block);
// First block of a sector; false for a sector above 39.
bool MifareFirstBlockOf(BYTE sector, BYTE& block);
// The trailer of the sector that holds the block.
BYTE MifareTrailerBlockOf(BYTE block);
bool MifareIsTrailer(BYTE block);
// The login's sector argument: the index up to 32, the first block / 4 above.
BYTE MifareLoginSectorArgument(BYTE sector);

// Sector trailer access bytes 6-8 from the conditions of data areas 0-2 and
// of the trailer (C1C2C3, only the low 3 bits count):
//
//   bit i of each 4-bit group belongs to condition i
//   byte 6:  ~C2 group | ~C1 group      (high | low half)
//   byte 7:   C1 group | ~C3 group
//   byte 8:   C3 group |  C2 group
//
// Conditions 0, 0, 0, 1 give FF 07 80, the maker's transport configuration.
std::array<BYTE, 3> MifareAccessBits(BYTE c0, BYTE c1, BYTE c2, BYTE c3);
// The four conditions back from access bytes 6-8; false when the inverted
// groups do not match the plain ones (a card treats that sector as unusable).
bool MifareDecodeAccessBits(const BYTE bits[3], BYTE conditions[4]);

// Every data block of the card type (1K or 4K) in ascending order; null and a
// count of 0 for any other type.
const BYTE* MifareDefaultBlockList(WORD cardType, BYTE& count);
