// Changing the keys of a whole Mifare 1K/4K card, safely: nothing is written
// unless every sector opens with the current key and lets key A rewrite its
// trailer, so a card never ends up with some sectors re-keyed and the rest
// refused. Only a card that fails during the writes (it leaves the field) can
// be left half re-keyed.
#pragma once

#include "readerkit/mifare/ACR120Mifare.h"

// On a connected card, with key A of key slot 0: checks every sector with the
// current key (kit error 11 for a trailer key A may not rewrite, before any
// write), then writes every trailer with newKeyA, the transport access
// conditions (FF 07 80) and keyB. Slot 0's key A is then the new key, and the
// last login is of the last sector with the current key.
void RekeyCard(CACR120Mifare& reader, const BYTE currentKey[6], const BYTE newKeyA[6],
               const BYTE keyB[6]);
