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

// Writes length and text through the kit's write planner. A text longer than
// the capacity (kit error 0), a key that some sector refuses ("Login
// failed"), and a block key A may not write (kit error 11) are refused
// before anything is written. A record over more than one block is written
// as an empty note first (its length 0), then the text, then the length: a
// break leaves the old note, an empty one or the new one, never a mix.
void SaveNote(CACR120Mifare& reader, const BYTE key[6], const std::string& text);

// Empties the note, then re-keys the card (RekeyCard) with the new key as
// key A and the transport key as key B: a failure never comes after every
// sector has the new key. A card that failed partway through is finished by
// running it again with the same keys; report says which sectors have the
// new key.
void PersonalizeCard(CACR120Mifare& reader, const BYTE currentKey[6], const BYTE newKey[6],
                     CRekeyReport* report = nullptr);
