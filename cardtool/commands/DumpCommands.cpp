// dump and restore: a whole card into a card file, and a card file back
// onto the card, planned before any write.
#include "cardtool/commands/Commands.h"

#include "cardtool/CardDump.h"
#include "cardtool/FailureText.h"
#include "cardtool/FieldWatch.h"
#include "cardtool/JsonText.h"
#include "cardtool/KeyList.h"
#include "cardtool/PlanText.h"
#include "cardtool/ToolError.h"
#include "cardtool/commands/CommandSupport.h"
#include "tools/Utf8.h"

#include <algorithm>

namespace {

// The sectors of the dump whose trailer key (at offset 0 for key A, 10 for
// key B) the card hid: the dump holds a placeholder there.
std::vector<BYTE> HiddenKeySectors(const CCardImage& dump, const std::vector<int>& unread,
                                   size_t offset) {
    std::vector<BYTE> sectors;
    for (int sector = 0; sector < CardSectorCount(dump.bytes.size()); ++sector) {
        // The trailer is the sector's last block, and a block has 16 bytes. Sector 1 starts at
        // block 4 and has 4 blocks, so its trailer is block 7, at byte 112, and its key B is at
        // byte 122.
        const size_t trailer =
            size_t(CardSectorFirstBlock(sector) + CardSectorBlockCount(sector) - 1) * 16;
        // Unread sectors are skipped: everything in them is unknown, and they are reported
        // separately.
        if (std::find(unread.begin(), unread.end(), sector) == unread.end() &&
            !dump.AllKnown(trailer + offset, 6)) {
            sectors.push_back(BYTE(sector));
        }
    }
    return sectors;
}

// What a file of the format holds in place of a key it does not know.
std::wstring KeyPlaceholder(CardFileFormat format) {
    // Used for messages only. The file itself is written by FormatCardFile, so these texts have to
    // agree with what it puts there.
    switch (format) {
    case CARD_FILE_MCT:
        return L"------------ (unknown)";
    case CARD_FILE_FLIPPER:
        return L"?? ?? ?? ?? ?? ?? (unknown)";
    default:
        return L"000000000000 (this format cannot mark it unknown)";
    }
}

} // namespace

int DumpCommand(const CCommandLine& line) {
    const std::vector<CMifareKey> keys = KeysOf(line);
    const std::wstring& path = line.words[2];
    const CardFileFormat format = CardFileFormatOfName(path);
    if (format == CARD_FILE_UNKNOWN) {
        throw CToolError(L"no dump written: the name " + path +
                         L" has no card file extension (.mfd, .bin, .dump, .eml, .json, .mct, "
                         L".nfc)");
    }
    CACR120Mifare reader;
    Connect(reader, line.words[1]);
    std::vector<int> unread;
    CCardImage dump;
    {
        CCardSession session(reader);
        dump = DumpCard(reader, keys, unread, &ShowProgress);
        EndProgress();
    }
    for (int sector : unread) {
        PrintText(stderr,
                  L"cardtool: no key given reads sector " + std::to_wstring(sector) + L"\n");
    }
    if (!unread.empty() && !line.Has(L"--partial")) {
        throw CToolError(L"no dump written: " + std::to_wstring(unread.size()) +
                         L" sector(s) unread (--partial writes them as unknown)");
    }
    if (!unread.empty() && format != CARD_FILE_MCT && format != CARD_FILE_FLIPPER) {
        PrintText(stderr, L"cardtool: this format cannot mark unknown bytes: the unread sectors "
                          L"are zeros in it (.mct or .nfc keep them unknown)\n");
    }
    WriteCardFile(path, dump);
    const std::vector<BYTE> hiddenA = HiddenKeySectors(dump, unread, 0);
    const std::vector<BYTE> hiddenB = HiddenKeySectors(dump, unread, 10);
    const int sectorsRead = CardSectorCount(dump.bytes.size()) - int(unread.size());
    if (line.Has(L"--json")) {
        std::vector<BYTE> unreadSectors(unread.begin(), unread.end());
        PrintText(stdout, L"{\"file\": " + JsonString(path) + L", \"bytes\": " +
                              std::to_wstring(dump.bytes.size()) + L", \"sectorsRead\": " +
                              std::to_wstring(sectorsRead) + L", \"unreadSectors\": " +
                              JsonNumbers(unreadSectors) + L", \"hiddenKeyA\": " +
                              JsonNumbers(hiddenA) + L", \"hiddenKeyB\": " + JsonNumbers(hiddenB) +
                              L", \"hiddenKeyPlaceholder\": " + JsonString(KeyPlaceholder(format)) +
                              L"}\n");
        return 0;
    }
    PrintText(stdout, L"wrote " + path + L": " + std::to_wstring(dump.bytes.size()) + L" bytes, " +
                          std::to_wstring(sectorsRead) + L" sectors read\n");
    const struct {
        const std::vector<BYTE>& sectors;
        const wchar_t* key;
    } hidden[] = {{hiddenA, L"key A"}, {hiddenB, L"key B"}};
    for (const auto& each : hidden) {
        if (!each.sectors.empty()) {
            PrintText(stdout, std::wstring(L"the card hid ") + each.key + L" of sector(s) " +
                                  NumberList(each.sectors) + L": the file holds " +
                                  KeyPlaceholder(format) + L" in its place\n");
        }
    }
    return 0;
}

namespace {

// A restore that stopped while writing: what it wrote, the block whose write
// may or may not have reached the card, and what it did not write. Exit 3.
int RestoreStopped(const CCommandLine& line, const std::vector<CMifareWrite>& writes,
                   const CMifareWriteProgress& progress, const std::wstring& why) {
    const CStoppedWrites stopped = StoppedWrites(writes, progress);
    ReportStoppedWrites(L"the restore", writes, progress, why, L"", FinishText(line));
    if (line.Has(L"--json")) {
        PrintText(stdout, L"{\"file\": " + JsonString(line.words[2]) +
                              L", \"completed\": false, \"error\": " + JsonString(why) +
                              L", \"written\": " + JsonNumbers(stopped.written) +
                              L", \"unknown\": " + JsonNumbers(stopped.unknown) +
                              L", \"notWritten\": " + JsonNumbers(stopped.notWritten) + L"}\n");
    }
    return 3;
}

// Collects the values of a repeatable option in the order --trailer-key gives them. One malformed
// value stops the command, and since this runs before the reader is opened, nothing has happened
// to the card by then.
std::vector<CMifareTrailerKey> TrailerKeysOf(const CCommandLine& line) {
    std::vector<CMifareTrailerKey> keys;
    for (const std::wstring& text : line.All(L"--trailer-key")) {
        CMifareTrailerKey key;
        if (!ParseTrailerKey(text, key)) {
            throw CToolError(L"--trailer-key takes SECTOR:A|B:HEX (a sector from 0 to 39, A or B, "
                             L"12 hexadecimal digits), not \"" +
                             text + L"\"");
        }
        keys.push_back(key);
    }
    return keys;
}

} // namespace

int RestoreCommand(const CCommandLine& line) {
    CRestoreRequest request;
    request.keys = KeysOf(line);
    request.trailerKeys = TrailerKeysOf(line);
    request.trailers = line.Has(L"--trailers");
    request.mayLockSectors = line.Has(L"--irreversible");
    if (!request.trailerKeys.empty() && !request.trailers) {
        throw CToolError(L"--trailer-key gives keys for sector trailers, which only --trailers "
                         L"writes");
    }
    if (request.mayLockSectors && !request.trailers) {
        throw CToolError(L"--irreversible confirms trailers that make their sectors unchangeable "
                         L"for good, which only --trailers writes");
    }
    const CCardImage file = ReadCardFile(line.words[2]);
    request.dump = file.bytes;
    request.known = file.known;
    CACR120Mifare reader;
    Connect(reader, line.words[1]);
    CCardSession session(reader);
    const BYTE sectors = reader.GetSectorCount();
    const size_t cardSize = MifareBytesOfSectors(sectors);
    if (request.dump.size() != cardSize) {
        throw CToolError(L"nothing was written: the dump holds " +
                         std::to_wstring(request.dump.size()) + L" bytes, the card on " +
                         line.words[1] + L" " + std::to_wstring(cardSize) + L" (" +
                         CardTypeName(reader.GetCardType()) + L")");
    }
    for (const CMifareTrailerKey& key : request.trailerKeys) {
        if (key.sector >= sectors) {
            throw CToolError(L"nothing was written: --trailer-key names sector " +
                             std::to_wstring(key.sector) + L", the card has " +
                             std::to_wstring(sectors));
        }
    }
    reader.GetSerialNumber();
    const std::vector<BYTE> serial = reader.Data();
    // A card of 7-byte UID keeps all 7 in block 0, a card of 4 bytes its check
    // byte after them.
    const std::vector<BYTE> dumped(request.dump.begin(),
                                   request.dump.begin() + long(Block0LayoutOf(file).uidLength));
    if (serial != dumped && !line.Has(L"--force")) {
        throw CToolError(L"nothing was written: the card's serial number " + Hex(serial) +
                         L" is not the dump's " + Hex(dumped) + L" (--force writes anyway)");
    }
    CSectorLogin login(reader, true);
    CRestorePlan plan;
    try {
        plan = PlanRestore(login, request, &ShowProgress);
        EndProgress();
    } catch (const ICOMSrvException& error) {
        throw CToolError(L"nothing was written: " + DescribeFailure(error), FailureStatus(error));
    }
    const bool json = line.Has(L"--json");
    if (!json) {
        for (const CRestoreLeftOut& leftOut : plan.leftOut) {
            PrintText(stdout, DescribeLeftOut(leftOut) + L"\n");
        }
    }
    const CMifareWritePlan& writes = plan.writes;
    if (!writes.problems.empty()) {
        std::wstring problems;
        bool locks = false;
        for (const CMifarePlanProblem& problem : writes.problems) {
            problems += L"\n  " + DescribePlanProblem(problem);
            locks |= problem.kind == MIFARE_PLAN_LOCKS_SECTOR;
        }
        throw CToolError(L"nothing was written: " + std::to_wstring(writes.problems.size()) +
                         L" block(s) cannot be written as the dump says:" + problems +
                         (locks ? L"\n  such a trailer makes its sector unchangeable for good: "
                                  L"add --irreversible to confirm that it is meant"
                                : L""));
    }
    CMifareWriteProgress progress;
    try {
        CarryOutWrites(login, writes, progress);
    } catch (const ICOMSrvException& error) {
        if (progress.written == 0 && !progress.unknown) {
            throw CToolError(L"nothing was written: " + DescribeFailure(error),
                             FailureStatus(error));
        }
        return RestoreStopped(line, writes.writes, progress, DescribeFailure(error));
    }
    size_t trailersWritten = 0;
    for (const CMifareWrite& write : writes.writes) {
        trailersWritten += MifareIsTrailer(write.block) ? 1 : 0;
    }
    if (json) {
        std::wstring leftOut;
        for (const CRestoreLeftOut& each : plan.leftOut) {
            leftOut += (leftOut.empty() ? L"" : L", ") + JsonString(DescribeLeftOut(each));
        }
        PrintText(stdout, L"{\"file\": " + JsonString(line.words[2]) +
                              L", \"completed\": true, \"blocksWritten\": " +
                              std::to_wstring(writes.writes.size()) + L", \"written\": " +
                              JsonNumbers(WrittenBlocks(writes.writes)) + L", \"trailers\": " +
                              (request.trailers ? L"true" : L"false") + L", \"trailersWritten\": " +
                              std::to_wstring(trailersWritten) + L", \"leftOut\": [" + leftOut +
                              L"]}\n");
        return 0;
    }
    PrintText(stdout, L"restored " + line.words[2] + L": " + std::to_wstring(writes.writes.size()) +
                          L" block(s) written" +
                          (request.trailers ? L", " + std::to_wstring(trailersWritten) +
                                                  L" of them trailers (only those that change)\n"
                                            : L"\n"));
    return 0;
}
