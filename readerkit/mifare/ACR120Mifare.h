// The reader object with access to Mifare Classic 1K and 4K cards: login per
// sector, block I/O, value blocks, sector trailers, and long data laid over a
// list of data blocks. Long operations log in to each sector they enter once, with the key
// choice of the session's last successful login.
#pragma once

#include "readerkit/reader/ACR120Base.h"

#include <string>

// An access key text to a 6-byte key: the text in the kit's conversion code
// page, padded with 0xFF (so an empty text gives the transport key FF..FF);
// kit error 13 for a character the code page cannot hold, kit error 10 when
// it needs more than 6 bytes.
void AccessKeyToKey(const std::wstring& text, BYTE key[6]);

class CACR120Mifare : public CACR120Base {
public:
    CACR120Mifare() = default;

    // Only Mifare 1K and 4K cards are accepted (kit error 12 after release).
    void ConnectCard() override;
    BYTE GetSectorCount() const;
    BYTE GetDataBlockCount() const;

    // Kit error 0 before any driver call for a sector beyond the card, as
    // for a block beyond it in every operation that takes a block.
    void Login(BYTE sector, BOOL storedKey, BYTE keyType, BYTE keySlot);
    // A login without selecting the card again first: for a caller that works
    // through a card's sectors right after ConnectCard. A refused login leaves
    // a real card waiting to be selected again, so the next one is a Login.
    void LoginSelected(BYTE sector, BOOL storedKey, BYTE keyType, BYTE keySlot);
    void ReadBlock(BYTE block);
    // A trailer whose access bits contradict themselves is kit error 0
    // before any driver call: a card would take it and lock the sector.
    void WriteBlock(BYTE block, const BYTE data[16]);
    void WriteTrailer(BYTE sector, const BYTE keyA[6], const BYTE keyB[6], BYTE c0, BYTE c1,
                      BYTE c2, BYTE c3);
    // Value blocks (a signed 32-bit value kept three times with its address):
    // read, format with any value, and change by an amount of 0 or more, the
    // new value returned. Each is one driver call, after a login to the
    // block's sector (kit error 11 without one); block 0, a trailer and a
    // negative amount are kit error 0 before any call.
    LONG ReadValue(BYTE block);
    void WriteValue(BYTE block, LONG value);
    LONG IncrementValue(BYTE block, LONG amount);
    LONG DecrementValue(BYTE block, LONG amount);
    // A count of 0 takes the card type's default list of data blocks.
    void ReadData(const BYTE* list, BYTE count, DWORD offset, DWORD length);
    void WriteData(const BYTE* list, BYTE count, DWORD offset, const BYTE* data, DWORD length);

    static BYTE SectorOf(BYTE block);
    static BYTE FirstBlockOf(BYTE sector);
    static BYTE TrailerBlockOf(BYTE block);

protected:
    static const BYTE LOGIN_KEY_NONE = 0xFF;
    static const WORD LOGIN_SECTOR_NONE = 0xFFFF;

    BYTE m_loginKeyType = LOGIN_KEY_NONE;
    BYTE m_loginKeySlot = LOGIN_KEY_NONE;
    WORD m_loginSector = LOGIN_SECTOR_NONE;
    BOOL m_loginStoredKey = FALSE;

    // WriteData's last guard before a write: a sector trailer is changed only
    // through WriteTrailer (Mifare error 0). The block list checks keep
    // trailers out of the list already, so it holds even if they change.
    void CheckNotTrailer(BYTE block) const;

private:
    void Authenticate(BYTE sector, BOOL storedKey, BYTE keyType, BYTE keySlot, bool reselect);
    void ResetLogin();
    void CheckLoggedInSector(BYTE block) const;
    void CheckValueOperation(BYTE block, LONG amount) const;
    void ValidateBlockList(const BYTE* list, BYTE count) const;
    // The list to use and its count; checks that offset + length fits in it.
    const BYTE* ResolveList(const BYTE* list, BYTE& count, DWORD offset, DWORD length) const;
    void LoginForBlock(BYTE block);
    void ResizeData(size_t size);
};
