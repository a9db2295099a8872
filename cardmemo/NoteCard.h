// CardMemo's note on a Mifare 1K/4K card: a 16-bit little-endian length and the
// text, laid over the card's default data block list; and the change of the
// card's access key. Each runs inside a card session on a connected card and
// uses key A of key slot 0 in the reader object's key table.
#pragma once

#include "readerkit/readerkit.h"

#include <string>

// The card maker's transport key: what an empty access key text gives.
extern const BYTE kFactoryTransportKey[6];

// Bytes of text the card can hold: data blocks x 16 - 2 (750 or 3438).
DWORD NoteCapacity(CACR120Mifare& reader);

// The stored text up to its first zero byte; a length above the capacity
// reads as an empty note.
std::string LoadNote(CACR120Mifare& reader, const BYTE key[6]);

// Writes length and text; a text longer than the capacity, or one that covers
// a block key A may not write (kit error 11), is refused before anything is
// written.
void SaveNote(CACR120Mifare& reader, const BYTE key[6], const std::string& text);

// Re-keys the card safely (RekeyCard) with the new key as key A and the
// transport key as key B, then empties the note with the new key.
void PersonalizeCard(CACR120Mifare& reader, const BYTE currentKey[6], const BYTE newKey[6]);
