/// @file
/// The one planner of writes to a Mifare Classic card: every writer of
/// the kit and of its programs asks it before anything reaches the card. It
/// answers, reading the card no more than it must:
/// @verbatim
///   - which blocks differ from what the card holds;
///   - which key may write each of them under the card's current conditions;
///   - in what order, so that a break leaves old, empty or new data, never a
///     mix:  staged block (provisional) -> data blocks -> staged block (own
///     bytes) -> trailers, which change keys and conditions, last of all.
/// @endverbatim
/// A request that any block defeats gets problems and no writes: the writer
/// writes nothing. Only a card that fails during the writes stops them
/// between blocks, and the progress says how far they got.
#pragma once

#include "readerkit/mifare/SectorKeys.h"

#include <functional>
#include <vector>

/// The bytes of each part of a trailer, as bits of a target's mask.
const WORD MIFARE_TRAILER_KEY_A_BYTES = 0x003F;  ///< 0-5
const WORD MIFARE_TRAILER_ACCESS_BYTES = 0x03C0; ///< 6-9: access bits, general purpose byte
const WORD MIFARE_TRAILER_KEY_B_BYTES = 0xFC00;  ///< 10-15

/// What a writer wants one block to hold.
struct CMifareBlockTarget {
    BYTE block = 0;     ///< the block
    BYTE data[16] = {}; ///< what it is to hold
    /// Bit i set: byte i is to hold data[i]. A data block keeps the card's
    /// bytes where the bits are clear (it is read to merge them). A trailer
    /// is written whole or not at all: a part of it (key A 0-5, access bits
    /// and general purpose byte 6-9, key B 10-15) with a clear bit is one the
    /// writer does not know, and the trailer is then only compared.
    WORD mask = 0xFFFF;
};

/// A key the writer gives for a sector's trailer: that it goes there was
/// asked for, not guessed.
struct CMifareTrailerKey {
    BYTE sector = 0;  ///< the sector whose new trailer holds it
    BYTE keyType = 0; ///< MIFARE_KEY_TYPE_A or MIFARE_KEY_TYPE_B
    CMifareKey key;   ///< the key
};

/// What a writer asks the planner for: the blocks, the keys, and how to order
/// the writes.
struct CMifareWriteRequest {
    /// At most one target a block, on the card, never block 0.
    std::vector<CMifareBlockTarget> targets;
    /// The keys that may open the sectors, in the order to try them (the one
    /// that opened the sector before first: WorkedKeyFirst); a sector's own
    /// keys are tried before them there, its trailer keys after them.
    std::vector<CMifareKey> keys;
    /// Keys of a sector of its own, tried first there as their type: a
    /// restore's image keys.
    std::vector<CMifareTrailerKey> sectorKeys;
    /// The keys the user gave for the new trailers: with the keys that open
    /// a sector now and a key B the card shows, the only keys a new trailer
    /// may hold (MIFARE_PLAN_KEY_NOT_CONFIRMED otherwise).
    std::vector<CMifareTrailerKey> trailerKeys;
    /// Whether to look for a key B besides a key A that opens a sector.
    bool searchKeyB = true;
    /// Whether to read each data block and leave alone those that hold their
    /// target already (blocks read to merge are compared anyway).
    bool compare = false;
    /// The data block whose bytes say whether the rest is valid (a record's
    /// length): when other data blocks are written too, it gets the
    /// provisional bytes first (the record marked empty) and its own last.
    bool staged = false;
    /// The staged block's provisional bytes (its block is a target's).
    CMifareBlockTarget provisional;
    /// Whether the staged block brackets a lone other block that changes
    /// (false: that block is written alone, when a block write is taken to
    /// leave old or new bytes; more than one is always bracketed).
    bool stageLoneBlock = true;
    /// Whether a trailer may make its sector unchangeable for good
    /// (MifareTrailerLocksSector): only for a writer whose user confirmed it.
    /// A sector whose access bits are frozen already, and stay as they are,
    /// needs no confirmation for a change of its keys.
    bool mayLockSectors = false;
    /// Stop at the first problem, for a writer that reports one.
    bool stopAtFirstProblem = false;
};

/// What stops a request.
enum MifarePlanProblemKind {
    MIFARE_PLAN_NO_KEY,               ///< no key given opens the sector
    MIFARE_PLAN_NOT_WRITABLE,         ///< the block differs; no key found may write it
    MIFARE_PLAN_NOT_READABLE,         ///< the block is read to merge; no key found may read it
    MIFARE_PLAN_BAD_ACCESS_BITS,      ///< the new trailer's access bits contradict themselves
    MIFARE_PLAN_KEY_NOT_CONFIRMED,    ///< a key of the new trailer: not the card's, not given
    MIFARE_PLAN_LOCKS_SECTOR,         ///< the new trailer makes the sector unchangeable for good
    MIFARE_PLAN_TRAILER_NOT_WRITABLE, ///< no key found may write the trailer's changes
};

/// One problem of a request, with what a writer needs to describe it.
struct CMifarePlanProblem {
    MifarePlanProblemKind kind = MIFARE_PLAN_NO_KEY; ///< what
    BYTE sector = 0;                                 ///< the sector
    BYTE block = 0;                                  ///< the block (a trailer for trailer kinds)
    /// KEY_NOT_CONFIRMED: which key of the new trailer.
    BYTE keyType = 0;
    /// NOT_WRITABLE, NOT_READABLE: the block's condition now; the trailer
    /// ones: the trailer's condition now.
    BYTE condition = 0;
    /// NOT_WRITABLE: the block could not be read to compare.
    bool unread = false;
    /// NOT_WRITABLE: a key B that may write it is shown by the card, and so
    /// serves for nothing.
    bool keyBServesNothing = false;
};

/// One write of a plan.
struct CMifareWrite {
    BYTE block = 0;     ///< the block
    CSectorKey key;     ///< the key to log in with
    BYTE data[16] = {}; ///< its 16 bytes, merged with the card's where asked
    /// A trailer that makes its sector unchangeable for good
    /// (MifareTrailerLocksSector): the request's user confirmed it, or the
    /// card's access bits are frozen as they are already.
    bool locksSector = false;
};

/// A sector's trailer as the card showed it to the planner (key A as zeros).
struct CMifareShownTrailer {
    BYTE sector = 0;     ///< the sector
    BYTE bytes[16] = {}; ///< its bytes: the access bits at 6-8, the general purpose byte at 9
};

/// The planner's answer: the writes in order, or the problems.
struct CMifareWritePlan {
    std::vector<CMifareWrite> writes;         ///< in order
    std::vector<CMifarePlanProblem> problems; ///< any: write nothing
    /// Trailers equal to the card's in every part that can be known, left
    /// alone; and trailers whose known parts differ from the card's though
    /// the writer does not know them whole, never written.
    std::vector<BYTE> trailersUnchanged;
    /// See trailersUnchanged.
    std::vector<BYTE> trailersNotWhole;
    /// Each sector planned whose trailer a key read, as the card showed it.
    std::vector<CMifareShownTrailer> shownTrailers;
};

/// Reads what it must of the connected card and plans the request. Kit error
/// 0 for a target that is block 0, off the card or given twice, or a staged
/// block that is a trailer or not a target; card failures other than
/// refusals are thrown. progress is told each sector as its planning starts.
CMifareWritePlan PlanWrites(CSectorLogin& login, const CMifareWriteRequest& request,
                            const std::function<void(int sector, int sectors)>& progress = nullptr);

/// For a writer that reports a plan's problem as one error: the card's own
/// refusal ("Login failed") when no key given opened a sector, kit error 11
/// for any other problem.
[[noreturn]] void ThrowPlanProblem(const CSectorLogin& login, const CMifareWritePlan& plan);

/// How far carrying out a plan got.
struct CMifareWriteProgress {
    size_t written = 0;   ///< writes[0, written) are on the card
    bool unknown = false; ///< writes[written] reached the card and failed: it may be on it
};

/// Whether a write that failed so may still have reached the card: a
/// driver's or the system's failure, or the PC/SC service, reader or card
/// lost (kit errors 17, 18, 26) while the command was on its way; not one of
/// the kit's own checks, made before anything is sent.
bool MifareWriteMayHaveTakenEffect(const ICOMSrvException& error);

/// Writes the plan in order, logging in with each write's key. The first
/// failure stops it and is thrown; progress then says which writes are done.
void CarryOutWrites(CSectorLogin& login, const CMifareWritePlan& plan,
                    CMifareWriteProgress& progress);

/// Carries out a plan, or throws its problem as ThrowPlanProblem throws it,
/// before anything is written.
void WritePlanned(CSectorLogin& login, const CMifareWritePlan& plan);
/// Plans the request on the connected card and carries it out; a problem is
/// thrown as ThrowPlanProblem throws it, before anything is written.
void WriteAsPlanned(CACR120Mifare& reader, const CMifareWriteRequest& request);
