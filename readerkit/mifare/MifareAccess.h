/// @file
/// The Mifare Classic access rules: who may do what to a block, from the three
/// access bytes of its sector's trailer. Pure functions, no card I/O.
///
/// @verbatim
///   Trailer bytes 6-8 hold one condition C1C2C3 for each of four groups
///   (data groups 0, 1, 2 and the trailer 3), each bit with its inverse:
///
///          bit 7   6   5   4 | 3   2   1   0
///   byte 6   ~C2 group        | ~C1 group
///   byte 7    C1 group        | ~C3 group
///   byte 8    C3 group        |  C2 group        (bit i of a group: group i)
///
///   Groups of a 4-block sector: one block each. Of a 16-block sector (4K,
///   sectors 32-39): blocks 0-4, 5-9, 10-14 of the sector, and the trailer.
/// @endverbatim
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <array>

/// A set of keys that may do something: none, key A, key B or both.
enum MifareKeys : BYTE {
    MIFARE_KEYS_NONE = 0, ///< no key
    MIFARE_KEYS_A = 1,    ///< key A
    MIFARE_KEYS_B = 2,    ///< key B
    MIFARE_KEYS_AB = 3,   ///< either key
};

/// Who may do what to a data block under one condition.
struct CMifareDataRights {
    MifareKeys read;      ///< who may read it
    MifareKeys write;     ///< who may write it (and format it as a value block)
    MifareKeys increment; ///< who may increment its value
    MifareKeys decrement; ///< also transfer and restore
};

/// Who may do what to each part of a trailer under one condition. Key A is
/// never readable.
struct CMifareTrailerRights {
    MifareKeys keyAWrite;   ///< who may write key A
    MifareKeys accessRead;  ///< who may read the access bits
    MifareKeys accessWrite; ///< who may write the access bits
    MifareKeys keyBRead;    ///< who may read key B
    MifareKeys keyBWrite;   ///< who may write key B
};

/// Bytes 6-8 from the conditions of groups 0-3 (only the low 3 bits count).
/// Conditions 0, 0, 0, 1 give FF 07 80, the maker's transport configuration.
std::array<BYTE, 3> MifareAccessBits(BYTE c0, BYTE c1, BYTE c2, BYTE c3);
/// The four conditions back from bytes 6-8; false when a group does not match
/// its inverse (a card then refuses the whole sector).
bool MifareDecodeAccessBits(const BYTE bits[3], BYTE conditions[4]);

/// The access group (0-3) of a block within its sector; 3 is the trailer.
BYTE MifareAccessGroupOf(BYTE block);
/// The condition of a block under its trailer's bytes 6-8; false when they
/// are inconsistent.
bool MifareBlockCondition(const BYTE bits[3], BYTE block, BYTE& condition);

/// Who may do what to a data block under the condition (0-7, C1C2C3), as
/// the card's table gives it; a key B that can be read serves for nothing
/// whatever this says (MifareKeyMay).
CMifareDataRights MifareDataRights(BYTE condition);
/// Who may do what to each part of a trailer under the condition (0-7).
CMifareTrailerRights MifareTrailerRights(BYTE condition);

/// The keys that may rewrite the whole trailer (key A, the access bits and
/// key B) under its condition: key A under 001, key B under 011, else none.
MifareKeys MifareTrailerWriters(BYTE condition);

/// A key B that the trailer lets be read serves for nothing: a login with it
/// succeeds, and every access after it is refused.
bool MifareKeyBReadable(BYTE trailerCondition);

/// Whether a login with the key type (0x60 key A, 0x61 key B) may do what
/// the key set allows, under the sector's trailer condition.
bool MifareKeyMay(MifareKeys allowed, BYTE keyType, BYTE trailerCondition);

/// Whether the key type may write every data block of a sector and its whole
/// trailer under these conditions (data groups 0-2, trailer 3): whether a
/// sector so set stays in the reach of that key.
bool MifareKeyWritesSector(const BYTE conditions[4], BYTE keyType);

/// Whether a trailer of this condition makes its sector unchangeable for good:
/// no key that serves may write its access bits, so they stay as they are and
/// no key could ever write every block of the sector (the trailer whole)
/// again. True for 000, 010, 100, 110 and 111; under 001 key A, under 011 and
/// 101 key B may still set conditions that let it write everything. Such a
/// write cannot be undone, so the kit makes it only when its caller confirms it.
bool MifareTrailerLocksSector(BYTE trailerCondition);

/// A trailer's 16 bytes: key A, the access bits of the four conditions, the
/// general purpose byte and key B.
void MifareComposeTrailer(const BYTE keyA[6], BYTE c0, BYTE c1, BYTE c2, BYTE c3,
                          BYTE generalPurpose, const BYTE keyB[6], BYTE trailer[16]);

/// A value block's 16 bytes: the value (little-endian) as is, inverted and as
/// is, then the address byte as is, inverted, as is, inverted.
void MifareComposeValueBlock(LONG value, BYTE address, BYTE block[16]);
/// The value and address back; false for a block not in that layout, which a
/// card refuses every value operation on.
bool MifareDecodeValueBlock(const BYTE block[16], LONG& value, BYTE& address);
