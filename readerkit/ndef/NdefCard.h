/// @file
/// NDEF on a connected Mifare Classic 1K/4K card, as the NFC Forum maps it:
/// the application directory in sector 0 (and 16 on a 4K card) names the NDEF
/// sectors; their data blocks, in sector order, are one area of TLVs holding
/// the message. Call inside a CCardSession. These calls log in with the
/// public keys of their own: log in again before block operations after one.
#pragma once

#include "readerkit/mifare/SectorLogin.h"
#include "readerkit/mifare/WritePlan.h"

#include <vector>

/// The NDEF area as the card's directory lays it out.
struct CNdefArea {
    std::vector<BYTE> sectors; ///< in the order of their numbers
    std::vector<BYTE> blocks;  ///< their data blocks, in order
    /// The area's bytes.
    size_t Size() const { return blocks.size() * 16; }
};

/// Reads the directory with its public key A (sector 0; sector 16 too when
/// sector 0's general purpose byte says version 2). Kit error 14 when the
/// card has no directory or it lists no NDEF sector, 15 when its CRC is
/// wrong (the error's detail names the part); the card's failures are thrown.
CNdefArea ReadNdefArea(CSectorLogin& login);
/// The message's bytes (empty for an empty message or none), reading only the
/// blocks up to its end. Kit errors 14 and 15 as for the area, and 15 for
/// TLVs that run past the area (the detail says where).
std::vector<BYTE> ReadNdefMessage(CACR120Mifare& reader);
/// The largest message the card's NDEF area holds.
size_t NdefMessageCapacity(CACR120Mifare& reader);
/// Writes the message as the area's TLV, with a terminator where there is
/// room, through the kit's write planner with the public key A: only the
/// blocks that change; when more than one does, the first block reads as an
/// empty message (length 0) while the others are written and gets its length
/// last, so that a break leaves the old message, an empty one or the new one.
/// Before any write: kit error 22 for bytes that are not an NDEF message
/// (the empty message is one: it erases), 16 when it does not fit, 24 when a
/// sector it writes says in its general purpose byte that it is read-only,
/// 15 when one gives a mapping version other than 1; a sector the key may
/// not write stops it, as the planner reports it.
void WriteNdefMessage(CACR120Mifare& reader, const std::vector<BYTE>& message);
/// The same for bytes that may be fewer than length says (a C caller's):
/// kit error 16 for a length the card's area cannot hold, before a byte of
/// the message is read; then the message is checked as above.
void WriteNdefMessage(CACR120Mifare& reader, const BYTE* message, size_t length);
/// The plan WriteNdefMessage carries out, with the same refusals thrown
/// before it is made; for a writer that reports how far the writes got
/// (CarryOutWrites). A plan with problems: write nothing.
CMifareWritePlan PlanNdefMessage(CSectorLogin& login, const std::vector<BYTE>& message);
/// The same for the area ReadNdefArea read on this card in this session, for
/// a writer that has read it already (to say the card's capacity, say).
CMifareWritePlan PlanNdefMessage(CSectorLogin& login, const CNdefArea& area,
                                 const std::vector<BYTE>& message);

/// The plan that formats the connected 1K or 4K card for NDEF, checked against
/// what the card allows now, with the keys that open its sectors now (the
/// transport key, say):
///   - the directory in sector 0 (and 16 on a 4K card) lists every other
///     sector as NDEF, with its public key A, access bits 78 77 88 and GPB
///     C1 (C2 on a 4K card);
///   - every other sector gets the public NDEF key A, access bits 7F 07 88
///     and GPB 40;
///   - key B of every sector is keyB, the caller's: never a default;
///   - the area's first block holds the empty message.
/// Sector 0's trailer is written last, and on a 4K card the directory's
/// second part before its first: a format that stops leaves a card that
/// reads as not formatted, and the same format again (with the same keys)
/// finishes it, writing only the blocks that differ. Before any write: a card
/// that holds an NDEF message is kit error 23 (erase it first; so is one
/// whose directory cannot be read over a first NDEF block that may hold one),
/// and a card whose NDEF sectors say they are read-only kit error 24. A plan
/// with problems names every sector that stops it; write nothing then.
CMifareWritePlan PlanNdefFormat(CSectorLogin& login, const BYTE keyB[6],
                                const std::vector<CMifareKey>& keys);
/// Plans the format and carries it out; a problem is thrown as
/// ThrowPlanProblem throws it, before anything is written.
void FormatNdef(CACR120Mifare& reader, const BYTE keyB[6], const std::vector<CMifareKey>& keys);

/// Makes the card's NDEF sectors read-only for good: their trailers become
/// access bits 07 8F 0F (data read with either key, never written; the
/// trailer frozen) with GPB 43, the directory's sectors left as they are. It
/// cannot be undone, so it takes the sectors' key B and the caller's
/// confirmation that it is meant: without confirmation kit error 0, and
/// nothing is written. Planned first, as a format is.
void LockNdef(CACR120Mifare& reader, const BYTE keyB[6], bool irreversibleConfirmed);
/// The plan LockNdef carries out once confirmed (its trailers may lock their
/// sectors: the plan's mayLockSectors is set), for a writer that reports how
/// far the writes got. Only a user's confirmation may lead to carrying it
/// out. A lock run again after one that stopped plans only the sectors not
/// yet read-only.
CMifareWritePlan PlanNdefLock(CSectorLogin& login, const BYTE keyB[6]);
