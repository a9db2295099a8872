/// @file
/// What the given keys can do in one sector of the connected card: which key
/// reads it whole, and which keys serve as its key A and key B.
#pragma once

#include "readerkit/mifare/MifareAccess.h"
#include "readerkit/mifare/MifareGeometry.h"
#include "readerkit/mifare/SectorLogin.h"

#include <vector>

/// A sector's access bits as the card holds them, decoded.
struct CSectorConditions {
    bool known = false;      ///< whether a key read the trailer and its bits were valid
    BYTE conditions[4] = {}; ///< data groups 0-2, trailer 3
    /// The condition of a block of the sector.
    BYTE Of(BYTE block) const { return conditions[MifareAccessGroupOf(block)]; }
    /// The trailer's condition.
    BYTE Trailer() const { return conditions[3]; }
};

/// The sector read whole: a key that may read every block, and the blocks
/// (the trailer as the card shows it: key A as zeros).
struct CSectorRead {
    CSectorKey key;               ///< the key that read it
    CSectorConditions conditions; ///< its access bits
    std::vector<BYTE> blocks;     ///< 16 bytes a block, from the sector's first block
};

/// The keys of a sector that serve: a key A that logs in, a key B that logs in
/// and is not readable (a readable key B serves for nothing), and the access
/// bits one of them read.
struct CSectorKeys {
    CSectorKey keyA;              ///< the key A that serves; none when not found
    CSectorKey keyB;              ///< the key B that serves; none when not found
    CSectorConditions conditions; ///< the access bits one of them read
    /// The trailer as the card showed it (key A as zeros).
    BYTE shownTrailer[16] = {};
    /// Whether the trailer shows key B: when its condition lets it be read.
    bool keyBShown = false;
    /// The key type the card is logged in to the sector with when the search
    /// ends; 0 when its last login was refused.
    BYTE loggedInAs = 0;
    /// The key of the type that serves; none when that type was not found.
    const CSectorKey* OfType(BYTE keyType) const;
};

/// Every block of the sector, first to trailer.
std::vector<BYTE> MifareSectorBlocks(BYTE sector);

/// The keys with the one that last opened a sector as the type first, when
/// it is among them: where a card's sectors share keys, a search then costs
/// no refusal after the first sector's.
std::vector<CMifareKey> WorkedKeyFirst(const CSectorLogin& login, BYTE keyType,
                                       const std::vector<CMifareKey>& keys);

/// Tries key A, then key B, of each key in turn, and keeps the first that may
/// read the whole sector; false when none may (a key that logs in but may not
/// read does not count). The key that opened a sector last is tried first
/// (key A, then key B).
bool ReadSector(CSectorLogin& login, BYTE sector, const std::vector<CMifareKey>& keys,
                CSectorRead& read);

/// Finds the sector's key A and key B among the keys, trying first the key
/// that last opened a sector as each type (WorkedKeyFirst).
CSectorKeys FindSectorKeys(CSectorLogin& login, BYTE sector, const std::vector<CMifareKey>& keys);
/// The same with a list of its own for each type, tried in the order given;
/// an empty list of key B candidates looks for key A only.
CSectorKeys FindSectorKeys(CSectorLogin& login, BYTE sector,
                           const std::vector<CMifareKey>& keyACandidates,
                           const std::vector<CMifareKey>& keyBCandidates);
