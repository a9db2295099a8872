/// @file
/// Mifare Classic geometry: pure functions over block numbers and sector
/// indexes. Who may do what to a block is in MifareAccess.h.
///
/// @verbatim
///   Mini: sectors 0-4 of 4 blocks (0-19)
///   1K:   sectors 0-15 of 4 blocks (0-63)
///   2K:   sectors 0-31 of 4 blocks (0-127)
///   4K:   sectors 0-31 of 4 blocks (0-127), sectors 32-39 of 16 blocks (128-255)
///   the last block of each sector is its trailer; block 0 is the maker's.
/// @endverbatim
#pragma once

#include "readerkit/win32/SystemHeaders.h"

/// Sector index of a block.
BYTE MifareSectorOf(BYTE block);
/// First block of a sector; false for a sector above 39.
bool MifareFirstBlockOf(BYTE sector, BYTE& block);
/// The trailer of the sector that holds the block.
BYTE MifareTrailerBlockOf(BYTE block);
/// Whether the block is its sector's trailer.
bool MifareIsTrailer(BYTE block);
/// The login's sector argument: the index up to 32, the first block / 4 above.
BYTE MifareLoginSectorArgument(BYTE sector);

/// The sectors of a card type: 5 (Mini), 16 (1K), 32 (2K), 40 (4K); 0 for a
/// card that is no Mifare Classic.
BYTE MifareSectorCount(WORD cardType);
/// The bytes of memory in the first sectors of a card: 320 for 5, 1024 for 16,
/// 2048 for 32, 4096 for 40 (the size of a whole card's dump).
WORD MifareBytesOfSectors(BYTE sectors);

/// Every data block of the card type (Mini, 1K, 2K or 4K: every block but
/// block 0 and the trailers) in ascending order; null and a count of 0 for any
/// other type.
const BYTE* MifareDefaultBlockList(WORD cardType, BYTE& count);
