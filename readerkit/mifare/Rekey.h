/// @file
/// Changing the keys of a whole Mifare Classic card, safely, through the write
/// planner: nothing is written unless every sector opens and lets key A
/// rewrite its trailer, a trailer that already carries the new keys is left
/// alone (so a re-key that stopped partway is finished by running it again
/// with the same keys), and the trailers come last, after any data the caller
/// writes with it. Only a card that fails during the writes leaves some
/// sectors re-keyed and the rest not, and the report says which.
#pragma once

#include "readerkit/mifare/WritePlan.h"

/// How far RekeyCard got.
struct CRekeyReport {
    /// Sectors whose trailer carries the new keys: those that did already,
    /// and those written.
    std::vector<BYTE> rekeyed;
    /// The sector whose trailer write failed after it may have reached the
    /// card; -1 for none.
    int uncertain = -1;
};

/// On a connected card, with key A of key slot 0: gives every sector the
/// trailer newKeyA | FF 07 80 00 | keyB (the transport access conditions),
/// opening each with currentKey or, where an earlier re-key got that far,
/// with newKeyA. The driver's "Login failed" when a sector opens with
/// neither; kit error 11 when key A may not write a trailer or one of
/// firstWrites; both before any write. firstWrites (data blocks, merged as
/// targets are) are written first, with the same keys. Slot 0's key A is
/// then the new key. report, when given, is filled on success and failure.
void RekeyCard(CACR120Mifare& reader, const BYTE currentKey[6], const BYTE newKeyA[6],
               const BYTE keyB[6], const std::vector<CMifareBlockTarget>& firstWrites = {},
               CRekeyReport* report = nullptr);
