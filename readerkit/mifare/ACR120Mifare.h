/// @file
/// The reader object with access to Mifare Classic cards (Mini, 1K, 2K, 4K): login per
/// sector, block I/O, value blocks, sector trailers, and long data laid over a
/// list of data blocks. Long operations log in to each sector they enter once, with the key
/// choice of the session's last successful login.
#pragma once

#include "readerkit/reader/ACR120Base.h"

#include <string>
#include <vector>

/// An access key text to a 6-byte key: the text in the kit's conversion code
/// page, padded with 0xFF (so an empty text gives the transport key FF..FF);
/// kit error 13 for a character the code page cannot hold, kit error 10 when
/// it needs more than 6 bytes.
void AccessKeyToKey(const std::wstring& text, BYTE key[6]);

/// A caller's word that a trailer it writes may leave its sector unchangeable
/// for good (MifareTrailerLocksSector in MifareAccess.h): the one value
/// there is, so that no other argument stands for it by mistake.
enum MifareIrreversibleWrite : DWORD {
    MIFARE_IRREVERSIBLE_CONFIRMED = 0x4C4F434B, ///< "LOCK"
};

/// How far a long-data write got, block by block of its range.
struct CDataWriteProgress {
    std::vector<BYTE> written;    ///< hold the new data
    std::vector<BYTE> unknown;    ///< the block whose write failed on its way to the card (at most
                                  ///< one): it holds its old data or the new
    std::vector<BYTE> notWritten; ///< hold their old data: the write never reached them
};

/// The reader object for Mifare Classic Mini, 1K, 2K and 4K cards. Every operation
/// needs a card session (ConnectCard; kit error 3 without one) and, for a
/// block, a login to the block's sector first (kit error 11 without one).
/// Blocks and sectors beyond the card are kit error 0 before any driver
/// call. Threads: as CACR120Base.
class CACR120Mifare : public CACR120Base {
public:
    /// A reader object with no port, as CACR120Base().
    CACR120Mifare() = default;

    /// Only Mifare Classic cards (Mini, 1K, 2K, 4K) are accepted (kit error 12
    /// after release).
    void ConnectCard() override;
    /// 5 for a Mini, 16 for a 1K, 32 for a 2K and 40 for a 4K card.
    BYTE GetSectorCount() const;
    /// The blocks of the card's own list of data blocks (every block but
    /// block 0 and the trailers): 14 for a Mini, 47 for a 1K, 95 for a 2K and
    /// 215 for a 4K card.
    BYTE GetDataBlockCount() const;

    /// Selects the card again, then logs in to the sector with the key of
    /// keyType (0x60 key A, 0x61 key B) in keySlot, as SetKey kept it, or
    /// with the reader's stored key when storedKey is set. A refused key is
    /// CACR120Exception -4011. Kit error 0 before any driver call for a sector
    /// beyond the card, as for a block beyond it in every operation that takes
    /// a block. A command the card refuses within a login (a read or write
    /// its access conditions forbid) halts the card: every later block or
    /// value operation of that login is -4012, until the next Login, which
    /// selects it again.
    void Login(BYTE sector, BOOL storedKey, BYTE keyType, BYTE keySlot);
    /// A login without selecting the card again first: for a caller that works
    /// through a card's sectors right after ConnectCard. A refused login leaves
    /// a real card waiting to be selected again, so the next one is a Login.
    void LoginSelected(BYTE sector, BOOL storedKey, BYTE keyType, BYTE keySlot);
    /// Reads the block's 16 bytes into Data() (a trailer as the card shows
    /// it: key A as zeros).
    void ReadBlock(BYTE block);
    /// Writes the block's 16 bytes. A trailer whose access bits contradict
    /// themselves is kit error 0 before any driver call: a card would take it
    /// and lock the sector. A trailer under which neither key could write the
    /// whole sector again (MifareTrailerLocksSector) is kit error 21 before
    /// any driver call: only the overload with the confirmation writes it.
    void WriteBlock(BYTE block, const BYTE data[16]);
    /// Writes the block as WriteBlock does, a trailer that leaves its sector
    /// unchangeable for good too: confirmed is MIFARE_IRREVERSIBLE_CONFIRMED
    /// (any other value is kit error 0).
    void WriteBlock(BYTE block, const BYTE data[16], MifareIrreversibleWrite confirmed);
    /// Rewrites the sector's trailer: key A, the access conditions of data
    /// groups 0-2 (c0-c2) and of the trailer (c3), each 0-7 as C1C2C3, and key
    /// B; the general purpose byte becomes 0. Null keys are kit error 0;
    /// conditions that leave the sector unchangeable for good are kit error 21,
    /// before any driver call (see WriteBlock).
    void WriteTrailer(BYTE sector, const BYTE keyA[6], const BYTE keyB[6], BYTE c0, BYTE c1,
                      BYTE c2, BYTE c3);
    /// Rewrites the trailer as WriteTrailer does, with conditions that leave
    /// the sector unchangeable for good too: confirmed is
    /// MIFARE_IRREVERSIBLE_CONFIRMED.
    void WriteTrailer(BYTE sector, const BYTE keyA[6], const BYTE keyB[6], BYTE c0, BYTE c1,
                      BYTE c2, BYTE c3, MifareIrreversibleWrite confirmed);
    /// Value blocks (a signed 32-bit value kept three times with its address):
    /// read, format with any value, and change by an amount of 0 or more, the
    /// new value returned. Each is one driver call, after a login to the
    /// block's sector (kit error 11 without one); block 0, a trailer and a
    /// negative amount are kit error 0 before any call.
    LONG ReadValue(BYTE block);
    /// Formats the block as a value block of the value (see ReadValue).
    void WriteValue(BYTE block, LONG value);
    /// Adds the amount; the new value. On a PC/SC reader kit error 19.
    LONG IncrementValue(BYTE block, LONG amount);
    /// Takes the amount away; the new value. A value that would fall below 0
    /// is refused by the card (-4030). On a PC/SC reader kit error 19.
    LONG DecrementValue(BYTE block, LONG amount);
    /// Reads length bytes of long data from the byte offset over the list of
    /// count data blocks into Data(); a count of 0 takes the card type's
    /// default list of data blocks. Each sector entered is logged in to with
    /// the key of the session's last login (kit error 11 without one). A list
    /// with block 0, a trailer, a block twice or off the card, or an offset and
    /// length beyond it, is kit error 0.
    void ReadData(const BYTE* list, BYTE count, DWORD offset, DWORD length);
    /// Writes length bytes of long data as ReadData reads them; a block that
    /// is written only in part keeps its other bytes. Nothing is rolled back:
    /// what was written before a failure stays written.
    void WriteData(const BYTE* list, BYTE count, DWORD offset, const BYTE* data, DWORD length);
    /// WriteData that says how far it got, whether it ends or fails: the
    /// blocks of the write's range, in the order they are written, each in one
    /// of progress's three lists. The lists are empty when the arguments are
    /// refused before the range is known.
    void WriteData(const BYTE* list, BYTE count, DWORD offset, const BYTE* data, DWORD length,
                   CDataWriteProgress& progress);

    /// The sector that holds the block.
    static BYTE SectorOf(BYTE block);
    /// The sector's first block; kit error 0 for a sector above 39.
    static BYTE FirstBlockOf(BYTE sector);
    /// The trailer of the sector that holds the block.
    static BYTE TrailerBlockOf(BYTE block);

    /// @cond INTERNAL
protected:
    static const BYTE LOGIN_KEY_NONE = 0xFF;
    static const WORD LOGIN_SECTOR_NONE = 0xFFFF;

    BYTE m_loginKeyType = LOGIN_KEY_NONE;
    BYTE m_loginKeySlot = LOGIN_KEY_NONE;
    WORD m_loginSector = LOGIN_SECTOR_NONE;
    BOOL m_loginStoredKey = FALSE;

    /// WriteData's last guard before a write: a sector trailer is changed only
    /// through WriteTrailer (Mifare error 0). The block list checks keep
    /// trailers out of the list already, so it holds even if they change.
    void CheckNotTrailer(BYTE block) const;

private:
    void Authenticate(BYTE sector, BOOL storedKey, BYTE keyType, BYTE keySlot, bool reselect);
    void WriteChecked(BYTE block, const BYTE data[16], bool irreversibleConfirmed);
    void ComposeAndWriteTrailer(BYTE sector, const BYTE keyA[6], const BYTE keyB[6], BYTE c0,
                                BYTE c1, BYTE c2, BYTE c3, bool irreversibleConfirmed);
    void ResetLogin();
    void CheckLoggedInSector(BYTE block) const;
    void CheckValueOperation(BYTE block, LONG amount) const;
    void ValidateBlockList(const BYTE* list, BYTE count) const;
    /// The list to use and its count; checks that offset + length fits in it.
    const BYTE* ResolveList(const BYTE* list, BYTE& count, DWORD offset, DWORD length) const;
    void LoginForBlock(BYTE block);
    void ResizeData(size_t size);
    /// @endcond
};
