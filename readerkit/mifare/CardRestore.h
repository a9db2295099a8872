/// @file
/// Writing a card's image (a dump) back onto the connected card through the
/// write planner: the data blocks that differ and, when asked, the trailers
/// that change, all checked before anything is written. Block 0 is never
/// written, nor any byte the image does not know: a data block with one is
/// left out, a trailer with one is only compared.
#pragma once

#include "readerkit/mifare/WritePlan.h"

/// What to write back, and with which keys.
struct CRestoreRequest {
    std::vector<BYTE> dump;  ///< of the card's size: 320, 1024, 2048 or 4096 bytes
    std::vector<bool> known; ///< one per byte; empty when every byte is known
    /// The keys to open the card with. In each sector the image's own keys
    /// for it are tried first, then these, then the image's other keys; a key
    /// of zeros from the image (a raw dump's placeholder for a hidden key A)
    /// last of all.
    std::vector<CMifareKey> keys;
    /// The keys the user gave for trailers: with the keys that open a sector
    /// now and a key B the card shows, the only ones a trailer may be written with.
    std::vector<CMifareTrailerKey> trailerKeys;
    /// Whether the trailers that change are written too; without it only data
    /// blocks are.
    bool trailers = false;
    /// Whether a trailer may leave its sector unchangeable for good, as a
    /// dump of a read-only card asks: only when its user confirmed it.
    bool mayLockSectors = false;
};

/// Why the restore leaves a block of the image out.
enum RestoreLeftOutReason {
    RESTORE_SECTOR_UNREAD,   ///< the image's trailer has no valid access bits
    RESTORE_BLOCK_NOT_WHOLE, ///< the image does not know all of the block's bytes
    /// The trailer differs from the card's where the image knows it, and the
    /// image does not know it whole.
    RESTORE_TRAILER_NOT_WHOLE,
};

/// A block, or a whole sector, the restore leaves out.
struct CRestoreLeftOut {
    RestoreLeftOutReason reason = RESTORE_SECTOR_UNREAD; ///< why
    BYTE sector = 0;                                     ///< its sector
    BYTE block = 0; ///< the block; the sector's trailer for RESTORE_SECTOR_UNREAD
};

/// The restore as planned: the writes, and what it leaves out.
struct CRestorePlan {
    CMifareWritePlan writes; ///< the planner's answer: carry it out with CarryOutWrites
    std::vector<CRestoreLeftOut> leftOut; ///< in block order
};

/// Reads the card's keys, conditions and blocks, and plans the restore. Kit
/// error 0 for an image of another size than the card's; card failures other
/// than refusals are thrown. progress is told each sector as it starts.
CRestorePlan PlanRestore(CSectorLogin& login, const CRestoreRequest& request,
                         const std::function<void(int sector, int sectors)>& progress = nullptr);
