#include "readerkit/ndef/NdefCard.h"

#include "readerkit/mifare/MifareAccess.h"
#include "readerkit/mifare/MifareGeometry.h"
#include "readerkit/mifare/SectorKeys.h"
#include "readerkit/mifare/WritePlan.h"
#include "readerkit/ndef/MifareDirectory.h"
#include "readerkit/ndef/NdefRecord.h"
#include "readerkit/ndef/NdefTlv.h"

#include <algorithm>
#include <cwchar>

namespace {

[[noreturn]] void ThrowNdefError(KitErrorCode code, const std::wstring& detail = std::wstring()) {
    throw CCodedException(code, SOURCE_MIFARE, detail);
}

CSectorKey KeyA(const BYTE key[6]) {
    CSectorKey sectorKey;
    sectorKey.keyType = MIFARE_KEY_TYPE_A;
    sectorKey.key = MifareKeyOf(key);
    return sectorKey;
}

// The blocks of the sector read after a login with its public key; false
// when the card refuses the key or a read.
bool ReadBlocks(CSectorLogin& login, BYTE sector, const BYTE key[6], BYTE first, int count,
                BYTE* bytes) {
    if (!login.Login(sector, KeyA(key))) {
        return false;
    }
    for (int i = 0; i < count; ++i) {
        if (!login.Read(BYTE(first + i), bytes + 16 * i)) {
            return false;
        }
    }
    return true;
}

} // namespace

CNdefArea ReadNdefArea(CSectorLogin& login) {
    const BYTE sectorCount = login.Reader().GetSectorCount();
    BYTE sector0[48];
    if (!ReadBlocks(login, 0, MAD_KEY_A, 1, 3, sector0)) {
        ThrowNdefError(KERR_NDEF_NOT_FORMATTED);
    }
    const CDirectoryGpb gpb = DecodeDirectoryGpb(sector0[32 + 9]);
    if (!gpb.available || gpb.version == 0 || gpb.version == 3) {
        ThrowNdefError(KERR_NDEF_NOT_FORMATTED);
    }
    CMifareDirectory directory;
    std::wstring why;
    if (!DecodeDirectorySector0(sector0, directory, why)) {
        ThrowNdefError(KERR_NDEF_MALFORMED, why);
    }
    if (gpb.version == 2 && sectorCount > 16) {
        BYTE sector16[48];
        if (!ReadBlocks(login, 16, MAD_KEY_A, 64, 3, sector16)) {
            ThrowNdefError(KERR_NDEF_NOT_FORMATTED);
        }
        if (!DecodeDirectorySector16(sector16, directory, why)) {
            ThrowNdefError(KERR_NDEF_MALFORMED, why);
        }
    }
    CNdefArea area;
    area.sectors = DirectoryNdefSectors(directory, sectorCount);
    if (area.sectors.empty()) {
        ThrowNdefError(KERR_NDEF_NOT_FORMATTED);
    }
    for (BYTE sector : area.sectors) {
        const std::vector<BYTE> blocks = MifareSectorBlocks(sector);
        area.blocks.insert(area.blocks.end(), blocks.begin(), blocks.end() - 1);
    }
    return area;
}

namespace {

// The message of the area, reading only the blocks up to its end.
std::vector<BYTE> ReadAreaMessage(CSectorLogin& login, const CNdefArea& area) {
    std::vector<BYTE> bytes(area.Size());
    size_t available = 0;
    int loggedInSector = -1;
    for (;;) {
        const CNdefTlvFind find = FindNdefMessage(bytes.data(), available, bytes.size());
        if (find.result == NDEF_TLV_FOUND) {
            return std::vector<BYTE>(bytes.begin() + long(find.offset),
                                     bytes.begin() + long(find.offset + find.length));
        }
        if (find.result == NDEF_TLV_ABSENT) {
            return std::vector<BYTE>();
        }
        if (find.result == NDEF_TLV_MALFORMED) {
            ThrowNdefError(KERR_NDEF_MALFORMED, find.why);
        }
        // The blocks up to the bytes it needs, logging in to each sector once.
        while (available < find.needed) {
            const BYTE block = area.blocks[available / 16];
            const BYTE sector = MifareSectorOf(block);
            if (sector != loggedInSector) {
                login.Require(sector, KeyA(NDEF_KEY_A));
                loggedInSector = sector;
            }
            if (!login.Read(block, &bytes[available])) {
                login.ThrowLastRefusal();
            }
            available += 16;
        }
    }
}

// What a sector's general purpose byte says against writing: a write access
// field other than 00 (a read-only conversion sets 11) forbids it, whatever
// the access bits let a key do; a mapping of another major version is one
// the kit does not know. A format rewrites the byte, so it asks only the first.
void CheckSectorGpb(BYTE sector, BYTE gpb, bool versionToo) {
    const CNdefSectorGpb decoded = DecodeNdefSectorGpb(gpb);
    wchar_t text[160];
    if (decoded.write != 0) {
        std::swprintf(text, std::size(text),
                      L"sector %u's general purpose byte %02X grants no write access",
                      unsigned(sector), unsigned(gpb));
        ThrowNdefError(KERR_NDEF_READ_ONLY, text);
    }
    if (versionToo && decoded.major != 1) {
        std::swprintf(text, std::size(text),
                      L"sector %u's general purpose byte %02X gives mapping version %u.%u, and "
                      L"only version 1 is known",
                      unsigned(sector), unsigned(gpb), unsigned(decoded.major),
                      unsigned(decoded.minor));
        ThrowNdefError(KERR_NDEF_MALFORMED, text);
    }
}

// Each NDEF sector the plan looked at, as its trailer shows it.
void CheckSectorsWritable(const CNdefArea& area, const CMifareWritePlan& plan, bool versionToo) {
    for (const CMifareShownTrailer& shown : plan.shownTrailers) {
        if (std::find(area.sectors.begin(), area.sectors.end(), shown.sector) !=
            area.sectors.end()) {
            CheckSectorGpb(shown.sector, shown.bytes[9], versionToo);
        }
    }
}

// The plan that writes the message into the area, the message checked.
CMifareWritePlan PlanAreaMessage(CSectorLogin& login, const CNdefArea& area,
                                 const std::vector<BYTE>& message) {
    std::vector<BYTE> tlv = NdefMessageTlv(message);
    if (message.size() > NdefCapacity(area.Size())) {
        ThrowNdefError(KERR_NDEF_TOO_LARGE);
    }
    if (tlv.size() > area.Size()) {
        tlv.pop_back(); // no room for the terminator
    }
    tlv.resize((tlv.size() + 15) / 16 * 16, 0x00);
    CMifareWriteRequest request;
    request.keys = {MifareKeyOf(NDEF_KEY_A)};
    request.searchKeyB = false;
    request.compare = true;
    for (size_t i = 0; i < tlv.size() / 16; ++i) {
        CMifareBlockTarget target;
        target.block = area.blocks[i];
        std::copy_n(tlv.begin() + long(16 * i), 16, target.data);
        request.targets.push_back(target);
    }
    // The first block holds the length: 0 (an empty message) while the
    // others are written. Only the message TLV's type and length are set
    // (the rest of the block stays as the card has it), so a card whose
    // message is empty already needs no such write first.
    request.staged = true;
    request.provisional = request.targets[0];
    request.provisional.data[0] = NDEF_TLV_MESSAGE;
    request.provisional.data[1] = 0x00;
    request.provisional.mask = 0x0003;
    request.stageLoneBlock = false;
    CMifareWritePlan plan = PlanWrites(login, request);
    CheckSectorsWritable(area, plan, true);
    return plan;
}

// Phones read what is stored as a message: bytes that are none are refused.
void CheckIsMessage(const std::vector<BYTE>& message) {
    std::vector<CNdefRecord> records;
    std::wstring why;
    if (!DecodeNdefMessage(message, records, why)) {
        ThrowNdefError(KERR_NDEF_MESSAGE_MALFORMED, why);
    }
}

} // namespace

std::vector<BYTE> ReadNdefMessage(CACR120Mifare& reader) {
    CSectorLogin login(reader);
    return ReadAreaMessage(login, ReadNdefArea(login));
}

size_t NdefMessageCapacity(CACR120Mifare& reader) {
    CSectorLogin login(reader);
    return NdefCapacity(ReadNdefArea(login).Size());
}

CMifareWritePlan PlanNdefMessage(CSectorLogin& login, const std::vector<BYTE>& message) {
    CheckIsMessage(message);
    return PlanAreaMessage(login, ReadNdefArea(login), message);
}

CMifareWritePlan PlanNdefMessage(CSectorLogin& login, const CNdefArea& area,
                                 const std::vector<BYTE>& message) {
    CheckIsMessage(message);
    return PlanAreaMessage(login, area, message);
}

void WriteNdefMessage(CACR120Mifare& reader, const std::vector<BYTE>& message) {
    CSectorLogin login(reader);
    WritePlanned(login, PlanNdefMessage(login, message));
}

void WriteNdefMessage(CACR120Mifare& reader, const BYTE* message, size_t length) {
    CSectorLogin login(reader);
    const CNdefArea area = ReadNdefArea(login);
    if (length > NdefCapacity(area.Size())) {
        ThrowNdefError(KERR_NDEF_TOO_LARGE);
    }
    const std::vector<BYTE> bytes(message, message + length);
    CheckIsMessage(bytes);
    WritePlanned(login, PlanAreaMessage(login, area, bytes));
}

namespace {

// c0 to c2 are the access conditions of the sector's data blocks and c3 that of the trailer, each
// from 0 to 7. The mask keeps its default of all bits, so the planner takes every byte as known
// and may write the trailer whole.
CMifareBlockTarget TrailerTarget(BYTE sector, const BYTE keyA[6], BYTE c0, BYTE c1, BYTE c2,
                                 BYTE c3, BYTE gpb, const BYTE keyB[6]) {
    CMifareBlockTarget target;
    const std::vector<BYTE> blocks = MifareSectorBlocks(sector);
    target.block = blocks.back();
    MifareComposeTrailer(keyA, c0, c1, c2, c3, gpb, keyB, target.data);
    return target;
}

void AddTrailerKeys(BYTE sector, const BYTE keyA[6], const BYTE keyB[6],
                    std::vector<CMifareTrailerKey>& trailerKeys) {
    // The planner reports a new trailer key as not confirmed unless the card has it or it is given
    // here. These keys are also tried for login, which lets a repeated format open sectors that
    // already carry them.
    trailerKeys.push_back({sector, MIFARE_KEY_TYPE_A, MifareKeyOf(keyA)});
    trailerKeys.push_back({sector, MIFARE_KEY_TYPE_B, MifareKeyOf(keyB)});
}

CMifareBlockTarget DataTarget(BYTE block, const BYTE* data) {
    CMifareBlockTarget target;
    target.block = block;
    std::copy_n(data, 16, target.data);
    return target;
}

} // namespace

namespace {

// The first NDEF block of a card whose directory cannot be read (sector 1's
// first, where every formatter puts the message): whether it holds no
// message, as the keys given or the public key read it. A block no key reads
// counts as none: no write of the format could reach it either.
bool FirstBlockHoldsNoMessage(CSectorLogin& login, const std::vector<CMifareKey>& keys) {
    std::vector<CMifareKey> candidates = {MifareKeyOf(NDEF_KEY_A)};
    candidates.insert(candidates.end(), keys.begin(), keys.end());
    const BYTE first = MifareSectorBlocks(1).front();
    for (const CMifareKey& key : candidates) {
        BYTE block[16];
        if (ReadBlocks(login, 1, key.bytes, first, 1, block)) {
            const CNdefTlvFind find = FindNdefMessage(block, sizeof block, sizeof block);
            return find.result == NDEF_TLV_ABSENT ||
                   (find.result == NDEF_TLV_FOUND && find.length == 0);
        }
    }
    return true;
}

// What a format finds on the card before it writes: the NDEF area when the
// card reads as formatted already.
struct CFormatFinding {
    bool formatted = false;
    CNdefArea area;
};

// A format writes the empty message, so it never stands in for an erase: a
// card that reads as holding a message, or whose TLVs or first NDEF block
// cannot be read as holding none, is refused (kit error 23). A card that
// reads as not formatted (blank, transport, a format that stopped before its
// last write) is what a format is for.
CFormatFinding CheckHoldsNoMessage(CSectorLogin& login, const std::vector<CMifareKey>& keys) {
    CFormatFinding finding;
    // A card whose sector 0 opens with a key given (a transport card, a
    // format that stopped) and whose general purpose byte says there is no
    // directory is not formatted: no login with the directory's key, which
    // such a card refuses, is needed to say so.
    const CSectorKeys sector0 = FindSectorKeys(login, 0, keys, {});
    if (sector0.conditions.known && !DecodeDirectoryGpb(sector0.shownTrailer[9]).available) {
        return finding;
    }
    try {
        finding.area = ReadNdefArea(login);
    } catch (const CCodedException& error) {
        if (error.GetKitCode() == KERR_NDEF_NOT_FORMATTED) {
            return finding;
        }
        // A directory that does not hold together (another tool's, or a
        // format that stopped while changing it) is formatted again only
        // over a first NDEF block that holds no message.
        if (error.GetKitCode() == KERR_NDEF_MALFORMED && FirstBlockHoldsNoMessage(login, keys)) {
            return finding;
        }
        if (error.GetKitCode() == KERR_NDEF_MALFORMED) {
            ThrowNdefError(KERR_NDEF_NOT_EMPTY,
                           error.GetDetail().str() + L", and sector 1 may hold a message");
        }
        throw;
    }
    finding.formatted = true;
    bool empty = false;
    try {
        empty = ReadAreaMessage(login, finding.area).empty();
    } catch (const CCodedException& error) {
        if (error.GetKitCode() != KERR_NDEF_MALFORMED) {
            throw;
        }
        ThrowNdefError(KERR_NDEF_NOT_EMPTY,
                       L"its NDEF area's TLVs cannot be read (" + error.GetDetail().str() + L")");
    } catch (const CACR120Exception& error) {
        // The public key does not open the area: the keys given may.
        if (error.GetDriverCode() != -4011 && error.GetDriverCode() != -4012) {
            throw;
        }
        empty = FirstBlockHoldsNoMessage(login, keys);
    }
    if (!empty) {
        // A message that no erase could take away is said to be read-only.
        const BYTE sector = finding.area.sectors.front();
        BYTE trailer[16];
        if (ReadBlocks(login, sector, NDEF_KEY_A, MifareSectorBlocks(sector).back(), 1, trailer)) {
            CheckSectorGpb(sector, trailer[9], false);
        }
        ThrowNdefError(KERR_NDEF_NOT_EMPTY);
    }
    return finding;
}

// The directory's second part: sector 16's data blocks.
bool InSecondDirectoryPart(const CMifareWrite& write) {
    return MifareSectorOf(write.block) == 16 && !MifareIsTrailer(write.block);
}

} // namespace

CMifareWritePlan PlanNdefFormat(CSectorLogin& login, const BYTE keyB[6],
                                const std::vector<CMifareKey>& keys) {
    const CFormatFinding finding = CheckHoldsNoMessage(login, keys);
    const BYTE sectorCount = login.Reader().GetSectorCount();
    const bool fourK = sectorCount > 16;
    CMifareDirectory directory;
    directory.info = 0x01;
    directory.info2 = 0x01;
    directory.version = fourK ? 2 : 1;
    for (BYTE sector = 1; sector < sectorCount; ++sector) {
        directory.aids[sector] = sector == 16 ? MAD_AID_FREE : MAD_AID_NDEF;
    }
    CMifareWriteRequest request;
    request.keys = keys;
    // A format run again (to finish one that stopped) writes only what differs.
    request.compare = true;
    if (fourK) {
        BYTE sector16[48];
        EncodeDirectorySector16(directory, sector16);
        for (BYTE i = 0; i < 3; ++i) {
            request.targets.push_back(DataTarget(BYTE(64 + i), sector16 + 16 * i));
        }
    }
    BYTE sector0[32];
    EncodeDirectorySector0(directory, sector0);
    request.targets.push_back(DataTarget(1, sector0));
    request.targets.push_back(DataTarget(2, sector0 + 16));
    BYTE empty[16] = {NDEF_TLV_MESSAGE, 0x00, NDEF_TLV_TERMINATOR};
    request.targets.push_back(DataTarget(4, empty));
    const BYTE directoryGpb = fourK ? MAD_GPB_VERSION_2 : MAD_GPB_VERSION_1;
    for (BYTE sector = 0; sector < sectorCount; ++sector) {
        const bool directorySector = sector == 0 || sector == 16;
        // Directory: data read A|B, write B (100); trailer written by B (011).
        // NDEF: data read and write A|B (000); trailer written by B (011).
        request.targets.push_back(
            directorySector
                ? TrailerTarget(sector, MAD_KEY_A, 4, 4, 4, 3, directoryGpb, keyB)
                : TrailerTarget(sector, NDEF_KEY_A, 0, 0, 0, 3, NDEF_GPB_READ_WRITE, keyB));
        AddTrailerKeys(sector, directorySector ? MAD_KEY_A : NDEF_KEY_A, keyB, request.trailerKeys);
    }
    // The second part of the directory goes before the first (the planner
    // orders by sector), so that a break never leaves a new first part beside
    // an old second one. Sector 0's general purpose byte says "a directory is
    // here": its trailer goes last, so that a format that stops reads as
    // none, and the same format again finishes it.
    CMifareWritePlan plan = PlanWrites(login, request);
    // A read-only card stays so: its format would take that away unasked.
    if (finding.formatted) {
        CheckSectorsWritable(finding.area, plan, false);
    }
    std::stable_partition(plan.writes.begin(), plan.writes.end(), InSecondDirectoryPart);
    std::stable_partition(plan.writes.begin(), plan.writes.end(),
                          [](const CMifareWrite& write) { return write.block != 3; });
    return plan;
}

void FormatNdef(CACR120Mifare& reader, const BYTE keyB[6], const std::vector<CMifareKey>& keys) {
    CSectorLogin login(reader);
    WritePlanned(login, PlanNdefFormat(login, keyB, keys));
}

CMifareWritePlan PlanNdefLock(CSectorLogin& login, const BYTE keyB[6]) {
    const CNdefArea area = ReadNdefArea(login);
    CMifareWriteRequest request;
    request.mayLockSectors = true;
    for (BYTE sector : area.sectors) {
        // Each key as its own type only: no login is refused for trying one
        // as the other.
        request.sectorKeys.push_back({sector, MIFARE_KEY_TYPE_A, MifareKeyOf(NDEF_KEY_A)});
        request.sectorKeys.push_back({sector, MIFARE_KEY_TYPE_B, MifareKeyOf(keyB)});
        // Data read A|B, never written (010); the trailer frozen (110).
        request.targets.push_back(
            TrailerTarget(sector, NDEF_KEY_A, 2, 2, 2, 6, NDEF_GPB_READ_ONLY, keyB));
        AddTrailerKeys(sector, NDEF_KEY_A, keyB, request.trailerKeys);
    }
    return PlanWrites(login, request);
}

void LockNdef(CACR120Mifare& reader, const BYTE keyB[6], bool irreversibleConfirmed) {
    if (!irreversibleConfirmed) {
        ThrowNdefError(KERR_INVALID_PARAMETER);
    }
    CSectorLogin login(reader);
    WritePlanned(login, PlanNdefLock(login, keyB));
}
