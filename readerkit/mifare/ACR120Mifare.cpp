#include "readerkit/mifare/ACR120Mifare.h"
#include "readerkit/mifare/WritePlan.h"

#include "readerkit/errors/KitExceptions.h"
#include "readerkit/errors/TextConversion.h"
#include "readerkit/mifare/MifareAccess.h"
#include "readerkit/mifare/MifareGeometry.h"
#include "readerkit/reader/ReaderBus.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

const DWORD kBlockSize = 16;

// The Mifare layer's refusals are kit errors (the kit code table) under its
// own source name; its one Mifare code is thrown by CheckNotTrailer.
[[noreturn]] void ThrowKitError(LONG code) {
    throw CCodedException(code, SOURCE_MIFARE);
}

// Allocation failures of the long data are reported as the string helpers'.
template <class Container> void ResizeOrThrow(Container& container, size_t size) {
    try {
        container.resize(size);
    } catch (const std::bad_alloc&) {
        throw CHResultException(E_OUTOFMEMORY);
    }
}

} // namespace

void AccessKeyToKey(const std::wstring& text, BYTE key[6]) {
    // Two texts that differ only in such characters would give one key.
    if (!FitsConversionCodePage(text)) {
        ThrowKitError(KERR_ACCESS_CODE_NOT_IN_CODE_PAGE);
    }
    const std::string bytes = WideToNarrow(text);
    // The limit counts converted bytes, not characters, so it can only be tested after the
    // conversion.
    if (bytes.size() > 6) {
        ThrowKitError(KERR_ACCESS_CODE_TOO_LONG);
    }
    // The fill comes first and the copy overwrites only its front: the text "AB" gives 41 42 FF FF
    // FF FF.
    std::memset(key, 0xFF, 6);
    std::memcpy(key, bytes.data(), bytes.size());
}

BYTE CACR120Mifare::SectorOf(BYTE block) {
    return MifareSectorOf(block);
}

BYTE CACR120Mifare::FirstBlockOf(BYTE sector) {
    BYTE block = 0;
    if (!MifareFirstBlockOf(sector, block)) {
        ThrowKitError(KERR_INVALID_PARAMETER);
    }
    return block;
}

BYTE CACR120Mifare::TrailerBlockOf(BYTE block) {
    return MifareTrailerBlockOf(block);
}

// LOGIN_SECTOR_NONE is wider than a BYTE, so no block's sector can equal it and
// CheckLoggedInSector refuses all blocks until the next login.
void CACR120Mifare::ResetLogin() {
    m_loginKeyType = LOGIN_KEY_NONE;
    m_loginKeySlot = LOGIN_KEY_NONE;
    m_loginSector = LOGIN_SECTOR_NONE;
    m_loginStoredKey = FALSE;
}

void CACR120Mifare::ConnectCard() {
    CACR120Base::ConnectCard();
    if (MifareSectorCount(m_cardType) == 0) {
        ReleaseCard();
        ThrowKitError(KERR_UNSUPPORTED_TOKEN_TYPE);
    }
    ResetLogin();
}

BYTE CACR120Mifare::GetSectorCount() const {
    CheckCardConnected();
    return MifareSectorCount(m_cardType);
}

BYTE CACR120Mifare::GetDataBlockCount() const {
    CheckCardConnected();
    BYTE count = 0;
    MifareDefaultBlockList(m_cardType, count);
    return count;
}

void CACR120Mifare::Login(BYTE sector, BOOL storedKey, BYTE keyType, BYTE keySlot) {
    Authenticate(sector, storedKey, keyType, keySlot, true);
}

void CACR120Mifare::LoginSelected(BYTE sector, BOOL storedKey, BYTE keyType, BYTE keySlot) {
    Authenticate(sector, storedKey, keyType, keySlot, false);
}

void CACR120Mifare::Authenticate(BYTE sector, BOOL storedKey, BYTE keyType, BYTE keySlot,
                                 bool reselect) {
    CheckCardConnected();
    // A sector past the card's last would reach the driver as another one:
    // its argument wraps at 256.
    if ((keyType != KEY_TYPE_A && keyType != KEY_TYPE_B) || keySlot >= KEY_SLOT_COUNT ||
        sector >= GetSectorCount()) {
        ThrowKitError(KERR_INVALID_PARAMETER);
    }
    const bool keyB = keyType == KEY_TYPE_B;
    const BYTE keyNumber = BYTE(keySlot * 2 + (keyB ? 1 : 0));
    BYTE* key = storedKey ? nullptr : m_keyTable[keyNumber];
    IReaderBus& bus = Bus(SOURCE_MIFARE);
    CBusLogin login;
    login.sectorArgument = MifareLoginSectorArgument(sector);
    login.keyB = keyB;
    login.stored = storedKey != FALSE;
    login.keyNumber = keyNumber;
    login.key = key;
    CheckDriverResult(bus.Authenticate(m_handle, m_stationId, CardInfo(), login, !reselect));
    m_loginStoredKey = storedKey;
    m_loginKeyType = keyType;
    m_loginKeySlot = keySlot;
    m_loginSector = sector;
}

// The range test comes before the login test, so block 64 on a 1K card (sector 16 of 0-15) is an
// invalid parameter and not a denied access.
void CACR120Mifare::CheckLoggedInSector(BYTE block) const {
    CheckCardConnected();
    if (MifareSectorOf(block) >= GetSectorCount()) {
        ThrowKitError(KERR_INVALID_PARAMETER);
    }
    if (MifareSectorOf(block) != m_loginSector) {
        ThrowKitError(KERR_TOKEN_ACCESS_DENIED);
    }
}

void CACR120Mifare::ResizeData(size_t size) {
    ResizeOrThrow(m_data, size);
}

// Replaces m_data with the block's 16 bytes. The login check comes first, so a block refused there
// leaves the buffer as it was.
void CACR120Mifare::ReadBlock(BYTE block) {
    CheckLoggedInSector(block);
    IReaderBus& bus = Bus(SOURCE_MIFARE);
    ResizeData(kBlockSize);
    CheckDriverResult(bus.Read(m_handle, m_stationId, block, m_data.data()));
}

void CACR120Mifare::WriteBlock(BYTE block, const BYTE data[16]) {
    WriteChecked(block, data, false);
}

void CACR120Mifare::WriteBlock(BYTE block, const BYTE data[16], MifareIrreversibleWrite confirmed) {
    if (confirmed != MIFARE_IRREVERSIBLE_CONFIRMED) {
        ThrowKitError(KERR_INVALID_PARAMETER);
    }
    WriteChecked(block, data, true);
}

void CACR120Mifare::WriteChecked(BYTE block, const BYTE data[16], bool irreversibleConfirmed) {
    CheckLoggedInSector(block);
    if (MifareIsTrailer(block)) {
        // A card takes access bits that contradict their inverted copies, and
        // then refuses every login to that sector, for good.
        BYTE conditions[4];
        if (!MifareDecodeAccessBits(data + 6, conditions)) {
            ThrowKitError(KERR_INVALID_PARAMETER);
        }
        if (!irreversibleConfirmed && MifareTrailerLocksSector(conditions[3])) {
            ThrowKitError(KERR_IRREVERSIBLE_NOT_CONFIRMED);
        }
    }
    IReaderBus& bus = Bus(SOURCE_MIFARE);
    BYTE copy[kBlockSize];
    std::memcpy(copy, data, kBlockSize);
    const INT16 result = bus.Write(m_handle, m_stationId, block, copy);
    // The reader reads a written trailer back and cannot read key A.
    if (MifareIsTrailer(block) && result == bus.TrailerReadBackResult()) {
        return;
    }
    CheckDriverResult(result);
}

// Reading and formatting have no amount and pass 0, so WriteValue takes negative values. Argument
// errors are reported before a missing login.
void CACR120Mifare::CheckValueOperation(BYTE block, LONG amount) const {
    if (block == 0 || MifareIsTrailer(block) || amount < 0) {
        ThrowKitError(KERR_INVALID_PARAMETER);
    }
    CheckLoggedInSector(block);
}

LONG CACR120Mifare::ReadValue(BYTE block) {
    CheckValueOperation(block, 0);
    INT32 value = 0;
    CheckDriverResult(Bus(SOURCE_MIFARE).ReadValue(m_handle, m_stationId, block, &value));
    return value;
}

void CACR120Mifare::WriteValue(BYTE block, LONG value) {
    CheckValueOperation(block, 0);
    CheckDriverResult(Bus(SOURCE_MIFARE).WriteValue(m_handle, m_stationId, block, value));
}

LONG CACR120Mifare::IncrementValue(BYTE block, LONG amount) {
    CheckValueOperation(block, amount);
    INT32 value = 0;
    CheckDriverResult(Bus(SOURCE_MIFARE).Increment(m_handle, m_stationId, block, amount, &value));
    return value;
}

LONG CACR120Mifare::DecrementValue(BYTE block, LONG amount) {
    CheckValueOperation(block, amount);
    INT32 value = 0;
    CheckDriverResult(Bus(SOURCE_MIFARE).Decrement(m_handle, m_stationId, block, amount, &value));
    return value;
}

void CACR120Mifare::WriteTrailer(BYTE sector, const BYTE keyA[6], const BYTE keyB[6], BYTE c0,
                                 BYTE c1, BYTE c2, BYTE c3) {
    ComposeAndWriteTrailer(sector, keyA, keyB, c0, c1, c2, c3, false);
}

void CACR120Mifare::WriteTrailer(BYTE sector, const BYTE keyA[6], const BYTE keyB[6], BYTE c0,
                                 BYTE c1, BYTE c2, BYTE c3, MifareIrreversibleWrite confirmed) {
    if (confirmed != MIFARE_IRREVERSIBLE_CONFIRMED) {
        ThrowKitError(KERR_INVALID_PARAMETER);
    }
    ComposeAndWriteTrailer(sector, keyA, keyB, c0, c1, c2, c3, true);
}

void CACR120Mifare::ComposeAndWriteTrailer(BYTE sector, const BYTE keyA[6], const BYTE keyB[6],
                                           BYTE c0, BYTE c1, BYTE c2, BYTE c3,
                                           bool irreversibleConfirmed) {
    if (keyA == nullptr || keyB == nullptr) {
        ThrowKitError(KERR_INVALID_PARAMETER);
    }
    BYTE trailer[kBlockSize];
    MifareComposeTrailer(keyA, c0, c1, c2, c3, 0x00, keyB, trailer);
    WriteChecked(MifareTrailerBlockOf(FirstBlockOf(sector)), trailer, irreversibleConfirmed);
}

void CACR120Mifare::CheckNotTrailer(BYTE block) const {
    if (MifareIsTrailer(block)) {
        throw CMifareException(MERR_TBLOCK_WRITE, SOURCE_MIFARE);
    }
}

// A count of 0 asks for the default list, so the list pointer is not looked at then.
void CACR120Mifare::ValidateBlockList(const BYTE* list, BYTE count) const {
    if (count == 0) {
        return;
    }
    const BYTE sectors = GetSectorCount();
    bool seen[256] = {};
    // The null and count tests stand first, so the walk starts only on a list that is present and
    // no longer than the card's data blocks. A repeated block is refused, as two ranges of the
    // data would fall on the same 16 bytes.
    const bool valid = list != nullptr && count <= GetDataBlockCount() &&
                       std::all_of(list, list + count, [&](BYTE block) {
                           const bool ok = block != 0 && MifareSectorOf(block) < sectors &&
                                           !MifareIsTrailer(block) && !seen[block];
                           // Marked only after the test above, or each block would find itself
                           // already seen.
                           seen[block] = true;
                           return ok;
                       });
    if (!valid) {
        ThrowKitError(KERR_INVALID_PARAMETER);
    }
}

const BYTE* CACR120Mifare::ResolveList(const BYTE* list, BYTE& count, DWORD offset,
                                       DWORD length) const {
    if (count == 0) {
        list = MifareDefaultBlockList(m_cardType, count);
        if (list == nullptr) {
            ThrowKitError(KERR_UNSUPPORTED_TOKEN_TYPE);
        }
    }
    // The sum is made in 64 bits, since offset 0xFFFFFFF0 plus length 0x20 would wrap to 0x10 in a
    // DWORD and pass. The default 1K list holds 47 * 16 = 752 bytes, so offset 750 takes a length
    // of 2 but not 3.
    if (ULONGLONG(offset) + length > ULONGLONG(count) * kBlockSize) {
        ThrowKitError(KERR_INVALID_PARAMETER);
    }
    return list;
}

// Blocks that follow each other in one sector share a login, while a list that comes back to an
// earlier sector logs in again. Callers first make sure that a login exists, as its key choice is
// reused here.
void CACR120Mifare::LoginForBlock(BYTE block) {
    const BYTE sector = MifareSectorOf(block);
    if (sector != m_loginSector) {
        Login(sector, m_loginStoredKey, m_loginKeyType, m_loginKeySlot);
    }
}

void CACR120Mifare::ReadData(const BYTE* list, BYTE count, DWORD offset, DWORD length) {
    CheckCardConnected();
    ValidateBlockList(list, count);
    if (m_loginSector == LOGIN_SECTOR_NONE) {
        ThrowKitError(KERR_TOKEN_ACCESS_DENIED);
    }
    list = ResolveList(list, count, offset, length);
    // The result grows in a buffer of its own because each ReadBlock overwrites m_data; the two
    // are swapped only when all blocks are read.
    std::vector<BYTE> result;
    ResizeOrThrow(result, length);
    for (DWORD done = 0; done < length;) {
        const BYTE block = list[offset / kBlockSize];
        const DWORD position = offset % kBlockSize;
        // A chunk ends at the block's end or the data's end. Offset 20 and length 30 take 12 bytes
        // from list[1] at position 4, 16 from list[2] and 2 from list[3].
        const DWORD chunk = std::min(kBlockSize - position, length - done);
        LoginForBlock(block);
        ReadBlock(block);
        std::memcpy(result.data() + done, m_data.data() + position, chunk);
        offset += chunk;
        done += chunk;
    }
    m_data.swap(result);
}

void CACR120Mifare::WriteData(const BYTE* list, BYTE count, DWORD offset, const BYTE* data,
                              DWORD length) {
    CDataWriteProgress progress;
    WriteData(list, count, offset, data, length, progress);
}

void CACR120Mifare::WriteData(const BYTE* list, BYTE count, DWORD offset, const BYTE* data,
                              DWORD length, CDataWriteProgress& progress) {
    progress = CDataWriteProgress();
    CheckCardConnected();
    ValidateBlockList(list, count);
    if (length != 0 && data == nullptr) {
        ThrowKitError(KERR_INVALID_PARAMETER);
    }
    if (m_loginSector == LOGIN_SECTOR_NONE) {
        ThrowKitError(KERR_TOKEN_ACCESS_DENIED);
    }
    list = ResolveList(list, count, offset, length);
    if (length == 0) {
        return;
    }
    // The data may lie in the data buffer itself, which reading a partial
    // block replaces: write from a copy.
    std::vector<BYTE> copy;
    ResizeOrThrow(copy, length);
    std::memcpy(copy.data(), data, length);
    progress.notWritten.assign(list + offset / kBlockSize,
                               list + (offset + length - 1) / kBlockSize + 1);
    for (DWORD done = 0; done < length;) {
        const BYTE block = list[offset / kBlockSize];
        const DWORD position = offset % kBlockSize;
        const DWORD chunk = std::min(kBlockSize - position, length - done);
        LoginForBlock(block);
        BYTE merged[kBlockSize];
        const BYTE* source = copy.data() + done;
        if (chunk < kBlockSize) {
            ReadBlock(block);
            std::memcpy(merged, m_data.data(), kBlockSize);
            std::memcpy(merged + position, source, chunk);
            source = merged;
        }
        CheckNotTrailer(block);
        try {
            WriteBlock(block, source);
        } catch (const ICOMSrvException& error) {
            if (MifareWriteMayHaveTakenEffect(error)) {
                progress.unknown.push_back(block);
                progress.notWritten.erase(progress.notWritten.begin());
            }
            throw;
        }
        progress.written.push_back(block);
        progress.notWritten.erase(progress.notWritten.begin());
        offset += chunk;
        done += chunk;
    }
}
