// cardtool: the reader kit's command-line program. It lists reader ports,
// watches a reader's field, describes the card on it, dumps a Mifare 1K/4K
// card to a file and writes a dump back, keeps value blocks, and changes a
// card's key.
#include "cardtool/AccessText.h"
#include "cardtool/CardDump.h"
#include "cardtool/FieldWatch.h"
#include "cardtool/JsonText.h"
#include "cardtool/KeyList.h"
#include "cardtool/KeyMap.h"
#include "cardtool/PlanText.h"
#include "cardtool/ToolError.h"
#include "cardtool/ValueBlock.h"
#include "tools/wholefile/WholeFile.h"
#include "tools/Utf8.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>

namespace {

const wchar_t kUsage[] =
    L"usage: cardtool COMMAND [ARGUMENTS]\n"
    L"  ports                             the reader ports that port discovery finds\n"
    L"  watch PORT [--count N]            one line per card that arrives or leaves, until\n"
    L"                                    Ctrl+C or N lines\n"
    L"  info PORT [KEYS]                  the card's type and serial number; for a Mifare\n"
    L"                                    1K/4K which key reads and which writes each part of\n"
    L"                                    each sector, and its access conditions\n"
    L"  dump PORT FILE [KEYS] [--partial] the whole card into FILE, in the format of its\n"
    L"                                    extension: .mfd .bin .dump (raw), .eml, .json\n"
    L"                                    (Proxmark3), .mct (MIFARE Classic Tool), .nfc\n"
    L"                                    (Flipper); --partial keeps going past sectors no\n"
    L"                                    key reads\n"
    L"  restore PORT FILE [KEYS] [--trailers [--trailer-key SECTOR:A|B:HEX]...] [--force]\n"
    L"                                    a card file's data blocks that differ back onto the\n"
    L"                                    card (never block 0); --trailers also the sector\n"
    L"                                    trailers that change, when each key of them opens\n"
    L"                                    the sector now, is shown by the card, or is given\n"
    L"                                    with --trailer-key. All is checked first: nothing\n"
    L"                                    is written unless every block may be; --force for a\n"
    L"                                    card of another serial number\n"
    L"  keys PORT [KEYS]                  each sector's key A and key B among the keys given\n"
    L"                                    (a dictionary), or \"unknown\"\n"
    L"  convert IN OUT                    a card file into another format (IN in any)\n"
    L"  diff A B                          the blocks and bytes two card files differ in;\n"
    L"                                    exit 0 equal, 1 different, 2 unreadable\n"
    L"  value PORT BLOCK [KEYS] [--set N | --add N | --sub N]\n"
    L"                                    the value of a value block (a purse, a counter);\n"
    L"                                    --set formats the block with N, --add and --sub\n"
    L"                                    change it by N (0 or more) and print the new value.\n"
    L"                                    The key used is one the block's conditions allow\n"
    L"                                    for the operation\n"
    L"  personalize PORT --key OLD --new-key NEW\n"
    L"                                    every sector's key A becomes NEW, as CardMemo\n"
    L"                                    changes it; --key-hex and --new-key-hex take hex keys\n"
    L"KEYS: --key TEXT (an access key, as CardMemo takes it; empty for the transport key),\n"
    L"      --key-hex HEX (12 digits), --keys FILE (a key dictionary of Proxmark3, MCT\n"
    L"      or Flipper: 12 hex digits a line, # comments; other lines are skipped).\n"
    L"      Without keys, the transport key.\n"
    L"--json on info, keys, diff, dump and restore prints JSON; dump, restore and keys show\n"
    L"their progress on stderr when it is a console.\n"
    L"Exit code: 0 done, 1 failed (restore and personalize: before any write), 2 usage,\n"
    L"3 restore or personalize stopped after writing part (what was written is named).\n";

// "sector n of N" on stderr while a command works through a card, when a
// person watches the console; nothing when stderr goes to a file or pipe.
bool StderrIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

void ShowProgress(int sector, int sectors) {
    if (StderrIsConsole()) {
        PrintUtf8(stderr, L"\rsector " + std::to_wstring(sector + 1) + L" of " +
                              std::to_wstring(sectors) + L"   ");
    }
}

void EndProgress() {
    if (StderrIsConsole()) {
        PrintUtf8(stderr, L"\r                         \r");
    }
}

// Card files are small; anything larger is not one.
const size_t kMaxCardFileSize = 1 << 20;

// The command line: the words, and the options with their values.
struct CCommandLine {
    std::vector<std::wstring> words;
    std::map<std::wstring, std::wstring> options; // the last value of each
    std::map<std::wstring, std::vector<std::wstring>> values;
    bool Has(const wchar_t* option) const { return options.count(option) != 0; }
    std::vector<std::wstring> All(const wchar_t* option) const {
        const auto found = values.find(option);
        return found == values.end() ? std::vector<std::wstring>() : found->second;
    }
};

class CUsageError {};

CCommandLine Parse(const std::vector<std::wstring>& arguments, const std::set<std::wstring>& valued,
                   const std::set<std::wstring>& flags) {
    CCommandLine line;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        if (argument.compare(0, 2, L"--") != 0) {
            line.words.push_back(argument);
        } else if (valued.count(argument) && i + 1 < arguments.size()) {
            line.options[argument] = arguments[++i];
            line.values[argument].push_back(arguments[i]);
        } else if (flags.count(argument)) {
            line.options[argument] = L"";
        } else {
            throw CUsageError();
        }
    }
    return line;
}

// One key from --PREFIX (text) or --PREFIX-hex; the transport key without either.
CMifareKey KeyOption(const CCommandLine& line, const std::wstring& prefix) {
    CMifareKey key;
    if (line.Has((prefix + L"-hex").c_str())) {
        if (!ParseHexKey(line.options.at(prefix + L"-hex"), key)) {
            throw CToolError(prefix + L"-hex takes 12 hexadecimal digits");
        }
    } else {
        AccessKeyToKey(line.Has(prefix.c_str()) ? line.options.at(prefix) : L"", key.bytes);
    }
    return key;
}

// The keys the user named: those of --keys, then --key or --key-hex.
std::vector<CMifareKey> GivenKeys(const CCommandLine& line) {
    std::vector<CMifareKey> keys;
    if (line.Has(L"--keys")) {
        std::wstring why;
        std::vector<std::wstring> skipped;
        const bool read = ReadKeyFile(line.options.at(L"--keys"), keys, why, skipped);
        for (const std::wstring& note : skipped) {
            PrintUtf8(stderr, L"cardtool: " + note + L"\n");
        }
        if (!read) {
            throw CToolError(why);
        }
    }
    if (line.Has(L"--key") || line.Has(L"--key-hex")) {
        keys.push_back(KeyOption(line, L"--key"));
    }
    return keys;
}

// The keys to try: those named, or the transport key.
std::vector<CMifareKey> KeysOf(const CCommandLine& line) {
    std::vector<CMifareKey> keys = GivenKeys(line);
    if (keys.empty()) {
        keys.push_back(KeyOption(line, L"--key"));
    }
    return keys;
}

void Connect(CACR120Base& reader, const std::wstring& port) {
    reader.SetPort(port.c_str());
    reader.Connect();
}

int Ports() {
    std::vector<std::wstring> ports;
    EnumPorts(ports);
    for (const std::wstring& port : ports) {
        PrintUtf8(stdout, port + L"\n");
    }
    return 0;
}

HANDLE g_interrupted = nullptr;

BOOL WINAPI OnInterrupt(DWORD) {
    SetEvent(g_interrupted);
    return TRUE;
}

int Watch(const CCommandLine& line) {
    int count = -1;
    if (line.Has(L"--count")) {
        count = int(std::wcstol(line.options.at(L"--count").c_str(), nullptr, 10));
        if (count <= 0) {
            throw CUsageError();
        }
    }
    CACR120Base reader;
    Connect(reader, line.words[1]);
    g_interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(&OnInterrupt, TRUE);
    WatchField(reader, count, g_interrupted,
               [](const std::wstring& text) { PrintUtf8(stdout, text + L"\n"); });
    return 0;
}

// The found key of either type that the set allows, or "none".
std::wstring KeyThatMay(const CSectorKeys& found, MifareKeys allowed) {
    for (BYTE keyType : {MIFARE_KEY_TYPE_A, MIFARE_KEY_TYPE_B}) {
        const CSectorKey* key = found.OfType(keyType);
        if (key != nullptr && MifareKeyMay(allowed, keyType, found.conditions.Trailer())) {
            return std::wstring(keyType == MIFARE_KEY_TYPE_A ? L"key A " : L"key B ") +
                   KeyToHex(key->key.bytes);
        }
    }
    return L"none";
}

// Which found key reads and which writes each part of a sector: its data
// (each area apart when their conditions differ) and its trailer whole.
std::wstring DescribeKeyUse(const CSectorKeys& found) {
    const BYTE* conditions = found.conditions.conditions;
    const bool oneArea = conditions[0] == conditions[1] && conditions[1] == conditions[2];
    std::wstring text;
    for (int area = 0; area < (oneArea ? 1 : 3); ++area) {
        const std::wstring part = oneArea ? L"data" : L"data " + std::to_wstring(area);
        const CMifareDataRights rights = MifareDataRights(conditions[area]);
        text += (area ? L"  read " : L"read ") + part + L": " + KeyThatMay(found, rights.read) +
                L"  write " + part + L": " + KeyThatMay(found, rights.write);
    }
    return text + L"  write trailer: " + KeyThatMay(found, MifareTrailerWriters(conditions[3]));
}

int Info(const CCommandLine& line) {
    const std::vector<CMifareKey> keys = KeysOf(line);
    const bool json = line.Has(L"--json");
    WORD type = CARD_TYPE_UNKNOWN;
    std::wstring serial;
    {
        // Any card: the reader object's own connection, without Mifare's check.
        CACR120Base any;
        Connect(any, line.words[1]);
        CCardSession session(any);
        type = any.GetCardType();
        any.GetSerialNumber();
        serial = Hex(any.Data());
    }
    std::wstring text =
        std::wstring(L"card: ") + CardTypeText(type) + L"\nserial number: " + serial + L"\n";
    std::wstring jsonText = L"{\"card\": " + JsonString(CardTypeText(type)) +
                            L", \"serialNumber\": " + JsonString(serial);
    const auto finish = [&] {
        PrintUtf8(stdout, json ? jsonText + L"}\n" : text);
        return 0;
    };
    if (type != CARD_TYPE_MIFARE_1K && type != CARD_TYPE_MIFARE_4K) {
        return finish();
    }
    CACR120Mifare reader;
    Connect(reader, line.words[1]);
    CCardSession session(reader);
    CSectorLogin login(reader, true);
    CSectorRead first;
    if (ReadSector(login, 0, keys, first)) {
        CCardImage image = CCardImage::Unknown(reader.GetSectorCount() == 40 ? 4096 : 1024);
        std::copy(first.blocks.begin(), first.blocks.begin() + 16, image.bytes.begin());
        std::fill(image.known.begin(), image.known.begin() + 16, true);
        const std::wstring block0 = CheckBlock0(image);
        if (!block0.empty()) {
            text += L"warning: " + block0 + L"\n";
            jsonText += L", \"warning\": " + JsonString(block0);
        }
    }
    jsonText += L", \"sectors\": [";
    for (BYTE sector = 0; sector < reader.GetSectorCount(); ++sector) {
        wchar_t number[16];
        swprintf(number, 16, L"sector %2u  ", sector);
        const CSectorKeys found = FindSectorKeys(login, sector, keys);
        const bool opens = found.keyA.Known() || found.keyB.Known();
        jsonText += (sector ? L",\n  " : L"\n  ") + std::wstring(L"{\"sector\": ") +
                    std::to_wstring(sector) + L", \"opens\": " + (opens ? L"true" : L"false");
        if (!opens) {
            text += std::wstring(number) + L"no key given opens it\n";
            jsonText += L"}";
            continue;
        }
        text += number + DescribeKeyUse(found) + L"\n           " +
                DescribeAccess(found.shownTrailer + 6) + L"\n";
        jsonText += L", \"keys\": " + JsonString(DescribeKeyUse(found)) + L", \"access\": " +
                    JsonString(DescribeAccess(found.shownTrailer + 6)) + L"}";
    }
    jsonText += L"\n]";
    return finish();
}

std::wstring SystemText(DWORD error) {
    return DescribeHResultError(HRESULT_FROM_WIN32(error));
}

// A card file in any of the formats, recognised by its content.
CCardImage ReadCardFile(const std::wstring& path) {
    std::vector<BYTE> bytes;
    if (!ReadWholeFile(path, bytes, kMaxCardFileSize)) {
        const DWORD error = GetLastError();
        throw CToolError(L"cannot read " + path + L": " +
                         (error == ERROR_FILE_TOO_LARGE ? L"it is too large for a card file"
                                                        : SystemText(error)));
    }
    CCardImage image;
    std::wstring why;
    if (!ParseCardFile(std::string(bytes.begin(), bytes.end()), image, why)) {
        throw CToolError(path + L": " + why);
    }
    const std::wstring block0 = CheckBlock0(image);
    if (!block0.empty()) {
        PrintUtf8(stderr, L"cardtool: warning: " + path + L": " + block0 + L"\n");
    }
    return image;
}

// Writes the image in the format the file name's extension asks for.
void WriteCardFile(const std::wstring& path, const CCardImage& image) {
    std::string content;
    std::wstring why;
    if (!FormatCardFile(CardFileFormatOfName(path), image, content, why)) {
        throw CToolError(L"nothing written to " + path + L": " + why);
    }
    if (!WriteWholeFile(path, std::vector<BYTE>(content.begin(), content.end()))) {
        throw CToolError(L"cannot write " + path + L": " + SystemText(GetLastError()));
    }
}

// The sectors of the dump whose trailer key (at offset 0 for key A, 10 for
// key B) the card hid: the dump holds a placeholder there.
std::vector<BYTE> HiddenKeySectors(const CCardImage& dump, const std::vector<int>& unread,
                                   size_t offset) {
    std::vector<BYTE> sectors;
    for (int sector = 0; sector < CardSectorCount(dump.bytes.size()); ++sector) {
        const size_t trailer =
            size_t(CardSectorFirstBlock(sector) + CardSectorBlockCount(sector) - 1) * 16;
        if (std::find(unread.begin(), unread.end(), sector) == unread.end() &&
            !dump.AllKnown(trailer + offset, 6)) {
            sectors.push_back(BYTE(sector));
        }
    }
    return sectors;
}

// What a file of the format holds in place of a key it does not know.
std::wstring KeyPlaceholder(CardFileFormat format) {
    switch (format) {
    case CARD_FILE_MCT:
        return L"------------ (unknown)";
    case CARD_FILE_FLIPPER:
        return L"?? ?? ?? ?? ?? ?? (unknown)";
    default:
        return L"000000000000 (this format cannot mark it unknown)";
    }
}

std::wstring JsonNumbers(const std::vector<BYTE>& numbers) {
    std::wstring text;
    for (BYTE number : numbers) {
        text += (text.empty() ? L"" : L", ") + std::to_wstring(number);
    }
    return L"[" + text + L"]";
}

int Dump(const CCommandLine& line) {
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
        PrintUtf8(stderr,
                  L"cardtool: no key given reads sector " + std::to_wstring(sector) + L"\n");
    }
    if (!unread.empty() && !line.Has(L"--partial")) {
        throw CToolError(L"no dump written: " + std::to_wstring(unread.size()) +
                         L" sector(s) unread (--partial writes them as unknown)");
    }
    if (!unread.empty() && format != CARD_FILE_MCT && format != CARD_FILE_FLIPPER) {
        PrintUtf8(stderr, L"cardtool: this format cannot mark unknown bytes: the unread sectors "
                          L"are zeros in it (.mct or .nfc keep them unknown)\n");
    }
    WriteCardFile(path, dump);
    const std::vector<BYTE> hiddenA = HiddenKeySectors(dump, unread, 0);
    const std::vector<BYTE> hiddenB = HiddenKeySectors(dump, unread, 10);
    const int sectorsRead = CardSectorCount(dump.bytes.size()) - int(unread.size());
    if (line.Has(L"--json")) {
        std::vector<BYTE> unreadSectors(unread.begin(), unread.end());
        PrintUtf8(stdout, L"{\"file\": " + JsonString(path) + L", \"bytes\": " +
                              std::to_wstring(dump.bytes.size()) + L", \"sectorsRead\": " +
                              std::to_wstring(sectorsRead) + L", \"unreadSectors\": " +
                              JsonNumbers(unreadSectors) + L", \"hiddenKeyA\": " +
                              JsonNumbers(hiddenA) + L", \"hiddenKeyB\": " + JsonNumbers(hiddenB) +
                              L", \"hiddenKeyPlaceholder\": " + JsonString(KeyPlaceholder(format)) +
                              L"}\n");
        return 0;
    }
    PrintUtf8(stdout, L"wrote " + path + L": " + std::to_wstring(dump.bytes.size()) + L" bytes, " +
                          std::to_wstring(sectorsRead) + L" sectors read\n");
    const struct {
        const std::vector<BYTE>& sectors;
        const wchar_t* key;
    } hidden[] = {{hiddenA, L"key A"}, {hiddenB, L"key B"}};
    for (const auto& each : hidden) {
        if (!each.sectors.empty()) {
            PrintUtf8(stdout, std::wstring(L"the card hid ") + each.key + L" of sector(s) " +
                                  NumberList(each.sectors) + L": the file holds " +
                                  KeyPlaceholder(format) + L" in its place\n");
        }
    }
    return 0;
}

int Keys(const CCommandLine& line) {
    const std::vector<CMifareKey> keys = KeysOf(line);
    CACR120Mifare reader;
    Connect(reader, line.words[1]);
    CCardSession session(reader);
    const std::vector<CSectorKeyMap> map = MapKeys(reader, keys, &ShowProgress);
    EndProgress();
    if (line.Has(L"--json")) {
        std::wstring json = L"{\"sectors\": [";
        for (size_t sector = 0; sector < map.size(); ++sector) {
            const CSectorKeyMap& found = map[sector];
            json += (sector ? L",\n  " : L"\n  ") + std::wstring(L"{\"sector\": ") +
                    std::to_wstring(sector) + L", \"keyA\": " +
                    (found.keyAKnown ? JsonString(KeyToHex(found.keyA.bytes)) : L"null") +
                    L", \"keyB\": " +
                    (found.keyBKnown ? JsonString(KeyToHex(found.keyB.bytes)) : L"null") + L"}";
        }
        PrintUtf8(stdout, json + L"\n]}\n");
        return 0;
    }
    for (size_t sector = 0; sector < map.size(); ++sector) {
        wchar_t number[16];
        swprintf(number, 16, L"sector %2zu  ", sector);
        const CSectorKeyMap& found = map[sector];
        PrintUtf8(stdout, number + std::wstring(L"key A ") +
                              (found.keyAKnown ? KeyToHex(found.keyA.bytes) : L"unknown") +
                              L"  key B " +
                              (found.keyBKnown ? KeyToHex(found.keyB.bytes) : L"unknown") + L"\n");
    }
    return 0;
}

int Convert(const CCommandLine& line) {
    const CCardImage image = ReadCardFile(line.words[1]);
    WriteCardFile(line.words[2], image);
    PrintUtf8(stdout, L"wrote " + line.words[2] + L": " + std::to_wstring(image.bytes.size()) +
                          L" bytes\n");
    return 0;
}

// Exit 0 when the files hold the same bytes, 1 when they differ; a byte
// unknown in either file is no difference, and is counted.
int Diff(const CCommandLine& line) {
    const CCardImage a = ReadCardFile(line.words[1]);
    const CCardImage b = ReadCardFile(line.words[2]);
    const bool json = line.Has(L"--json");
    if (a.bytes.size() != b.bytes.size()) {
        PrintUtf8(stdout, json ? L"{\"equal\": false, \"sizes\": [" +
                                     std::to_wstring(a.bytes.size()) + L", " +
                                     std::to_wstring(b.bytes.size()) + L"]}\n"
                               : L"the files hold cards of " + std::to_wstring(a.bytes.size()) +
                                     L" and " + std::to_wstring(b.bytes.size()) + L" bytes\n");
        return 1;
    }
    size_t differing = 0, unknown = 0;
    std::wstring text, blocks;
    for (size_t block = 0; block < a.BlockCount(); ++block) {
        std::wstring bytes, jsonBytes;
        for (size_t i = block * 16; i < block * 16 + 16; ++i) {
            if (!a.known[i] || !b.known[i]) {
                ++unknown;
            } else if (a.bytes[i] != b.bytes[i]) {
                wchar_t entry[64];
                swprintf(entry, 64, L" %zu:%02X>%02X", i % 16, a.bytes[i], b.bytes[i]);
                bytes += entry;
                swprintf(entry, 64, L"%ls{\"offset\": %zu, \"a\": \"%02X\", \"b\": \"%02X\"}",
                         jsonBytes.empty() ? L"" : L", ", i % 16, a.bytes[i], b.bytes[i]);
                jsonBytes += entry;
                ++differing;
            }
        }
        if (!bytes.empty()) {
            text += L"block " + std::to_wstring(block) + L":" + bytes + L"\n";
            blocks += (blocks.empty() ? L"\n  " : L",\n  ") + std::wstring(L"{\"block\": ") +
                      std::to_wstring(block) + L", \"bytes\": [" + jsonBytes + L"]}";
        }
    }
    if (json) {
        PrintUtf8(stdout, L"{\"equal\": " + std::wstring(differing ? L"false" : L"true") +
                              L", \"differingBytes\": " + std::to_wstring(differing) +
                              L", \"unknownBytes\": " + std::to_wstring(unknown) +
                              L", \"blocks\": [" + blocks + (blocks.empty() ? L"]}\n" : L"\n]}\n"));
    } else {
        const size_t count = size_t(std::count(text.begin(), text.end(), L'\n'));
        PrintUtf8(stdout, text + std::to_wstring(differing) + L" byte(s) differ in " +
                              std::to_wstring(count) + L" block(s); " + std::to_wstring(unknown) +
                              L" byte(s) unknown in either file not compared\n");
    }
    return differing == 0 ? 0 : 1;
}

// The blocks of the writes from first to last (not included).
std::vector<BYTE> BlocksOf(const std::vector<CMifareWrite>& writes, size_t first, size_t last) {
    std::vector<BYTE> blocks;
    for (size_t i = first; i < last && i < writes.size(); ++i) {
        blocks.push_back(writes[i].block);
    }
    return blocks;
}

// A restore that stopped while writing: what it wrote, the block whose write
// may or may not have reached the card, and what it did not write. Exit 3.
int RestoreStopped(const CCommandLine& line, const std::vector<CMifareWrite>& writes,
                   const CMifareWriteProgress& progress, const std::wstring& why) {
    const std::vector<BYTE> written = BlocksOf(writes, 0, progress.written);
    const std::vector<BYTE> unknown =
        BlocksOf(writes, progress.written, progress.unknown ? progress.written + 1 : 0);
    const std::vector<BYTE> notWritten =
        BlocksOf(writes, progress.written + unknown.size(), writes.size());
    PrintUtf8(stderr, L"cardtool: the restore stopped: " + why + L"\n  written: block(s) " +
                          NumberList(written) + L"\n  may or may not be written: block(s) " +
                          NumberList(unknown) + L"\n  not written: block(s) " +
                          NumberList(notWritten) + L"\n");
    if (line.Has(L"--json")) {
        PrintUtf8(stdout, L"{\"file\": " + JsonString(line.words[2]) +
                              L", \"completed\": false, \"error\": " + JsonString(why) +
                              L", \"written\": " + JsonNumbers(written) + L", \"unknown\": " +
                              JsonNumbers(unknown) + L", \"notWritten\": " +
                              JsonNumbers(notWritten) + L"}\n");
    }
    return 3;
}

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

int Restore(const CCommandLine& line) {
    CRestoreRequest request;
    request.keys = KeysOf(line);
    request.trailerKeys = TrailerKeysOf(line);
    request.trailers = line.Has(L"--trailers");
    if (!request.trailerKeys.empty() && !request.trailers) {
        throw CToolError(L"--trailer-key gives keys for sector trailers, which only --trailers "
                         L"writes");
    }
    const CCardImage file = ReadCardFile(line.words[2]);
    request.dump = file.bytes;
    request.known = file.known;
    CACR120Mifare reader;
    Connect(reader, line.words[1]);
    CCardSession session(reader);
    const BYTE sectors = reader.GetSectorCount();
    const size_t cardSize = sectors == 40 ? 4096 : 1024;
    if (request.dump.size() != cardSize) {
        throw CToolError(L"nothing was written: the dump holds " +
                         std::to_wstring(request.dump.size()) + L" bytes, the card on " +
                         line.words[1] + L" " + std::to_wstring(cardSize) +
                         (sectors == 40 ? L" (Mifare 4K)" : L" (Mifare 1K)"));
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
    const std::vector<BYTE> dumped(request.dump.begin(), request.dump.begin() + 4);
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
        throw CToolError(L"nothing was written: " + DescribeKitError(error));
    }
    const bool json = line.Has(L"--json");
    if (!json) {
        for (const CRestoreLeftOut& leftOut : plan.leftOut) {
            PrintUtf8(stdout, DescribeLeftOut(leftOut) + L"\n");
        }
    }
    const CMifareWritePlan& writes = plan.writes;
    if (!writes.problems.empty()) {
        std::wstring problems;
        for (const CMifarePlanProblem& problem : writes.problems) {
            problems += L"\n  " + DescribePlanProblem(problem);
        }
        throw CToolError(L"nothing was written: " + std::to_wstring(writes.problems.size()) +
                         L" block(s) cannot be written as the dump says:" + problems);
    }
    CMifareWriteProgress progress;
    try {
        CarryOutWrites(login, writes, progress);
    } catch (const ICOMSrvException& error) {
        if (progress.written == 0 && !progress.unknown) {
            throw CToolError(L"nothing was written: " + DescribeKitError(error));
        }
        return RestoreStopped(line, writes.writes, progress, DescribeKitError(error));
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
        PrintUtf8(stdout, L"{\"file\": " + JsonString(line.words[2]) +
                              L", \"completed\": true, \"blocksWritten\": " +
                              std::to_wstring(writes.writes.size()) + L", \"written\": " +
                              JsonNumbers(BlocksOf(writes.writes, 0, writes.writes.size())) +
                              L", \"trailers\": " + (request.trailers ? L"true" : L"false") +
                              L", \"trailersWritten\": " + std::to_wstring(trailersWritten) +
                              L", \"leftOut\": [" + leftOut + L"]}\n");
        return 0;
    }
    PrintUtf8(stdout, L"restored " + line.words[2] + L": " + std::to_wstring(writes.writes.size()) +
                          L" block(s) written" +
                          (request.trailers ? L", " + std::to_wstring(trailersWritten) +
                                                  L" of them trailers (only those that change)\n"
                                            : L"\n"));
    return 0;
}

// A whole decimal number from minimum to maximum, or a tool error naming what it is for.
LONG WholeNumber(const std::wstring& text, long long minimum, long long maximum,
                 const std::wstring& what) {
    const bool digits = !text.empty() && text.size() <= 11 &&
                        std::all_of(text.begin() + (text[0] == L'-' ? 1 : 0), text.end(),
                                    [](wchar_t c) { return c >= L'0' && c <= L'9'; }) &&
                        text != L"-";
    const long long number = digits ? std::wcstoll(text.c_str(), nullptr, 10) : 0;
    if (!digits || number < minimum || number > maximum) {
        throw CToolError(what + L" takes a whole number from " + std::to_wstring(minimum) +
                         L" to " + std::to_wstring(maximum) + L", not \"" + text + L"\"");
    }
    return LONG(number);
}

int Value(const CCommandLine& line) {
    const BYTE block = BYTE(WholeNumber(line.words[2], 0, 255, L"BLOCK"));
    ValueOperation operation = VALUE_READ;
    LONG amount = 0;
    const struct {
        const wchar_t* option;
        ValueOperation operation;
    } changes[] = {{L"--set", VALUE_SET}, {L"--add", VALUE_ADD}, {L"--sub", VALUE_SUBTRACT}};
    for (const auto& change : changes) {
        if (!line.Has(change.option)) {
            continue;
        }
        if (operation != VALUE_READ) {
            throw CUsageError();
        }
        operation = change.operation;
        amount = WholeNumber(line.options.at(change.option), operation == VALUE_SET ? INT32_MIN : 0,
                             INT32_MAX, change.option);
    }
    const std::vector<CMifareKey> keys = KeysOf(line);
    CACR120Mifare reader;
    Connect(reader, line.words[1]);
    CCardSession session(reader);
    const LONG value = OperateOnValue(reader, block, operation, amount, keys);
    PrintUtf8(stdout, std::to_wstring(value) + L"\n");
    return 0;
}

int Personalize(const CCommandLine& line) {
    if (!(line.Has(L"--key") || line.Has(L"--key-hex")) ||
        !(line.Has(L"--new-key") || line.Has(L"--new-key-hex"))) {
        throw CUsageError();
    }
    const CMifareKey current = KeyOption(line, L"--key");
    const CMifareKey fresh = KeyOption(line, L"--new-key");
    CMifareKey transport;
    AccessKeyToKey(L"", transport.bytes);
    CACR120Mifare reader;
    Connect(reader, line.words[1]);
    CCardSession session(reader);
    CRekeyReport report;
    try {
        RekeyCard(reader, current.bytes, fresh.bytes, transport.bytes, {}, &report);
    } catch (const ICOMSrvException& error) {
        if (report.rekeyed.empty() && report.uncertain < 0) {
            throw;
        }
        const std::vector<BYTE> uncertain =
            report.uncertain < 0 ? std::vector<BYTE>() : std::vector<BYTE>{BYTE(report.uncertain)};
        PrintUtf8(stderr, L"cardtool: " + DescribeKitError(error) +
                              L"\n  sector(s) with the new key: " + NumberList(report.rekeyed) +
                              L"\n  may or may not have it: sector(s) " + NumberList(uncertain) +
                              L"\n  the others keep the old key; personalize again with the same "
                              L"keys to finish\n");
        return 3;
    }
    PrintUtf8(stdout, L"every sector's key A is now " + KeyToHex(fresh.bytes) + L"\n");
    return 0;
}

int Run(const std::vector<std::wstring>& arguments) {
    const std::set<std::wstring> keyOptions = {L"--key", L"--key-hex", L"--keys"};
    if (arguments.empty()) {
        throw CUsageError();
    }
    const std::wstring& command = arguments[0];
    if (command == L"ports" && arguments.size() == 1) {
        return Ports();
    }
    if (command == L"watch") {
        const CCommandLine line = Parse(arguments, {L"--count"}, {});
        return line.words.size() == 2 ? Watch(line) : throw CUsageError();
    }
    if (command == L"info") {
        const CCommandLine line = Parse(arguments, keyOptions, {L"--json"});
        return line.words.size() == 2 ? Info(line) : throw CUsageError();
    }
    if (command == L"dump") {
        const CCommandLine line = Parse(arguments, keyOptions, {L"--partial", L"--json"});
        return line.words.size() == 3 ? Dump(line) : throw CUsageError();
    }
    if (command == L"restore") {
        std::set<std::wstring> valued = keyOptions;
        valued.insert(L"--trailer-key");
        const CCommandLine line = Parse(arguments, valued, {L"--trailers", L"--force", L"--json"});
        return line.words.size() == 3 ? Restore(line) : throw CUsageError();
    }
    if (command == L"keys") {
        const CCommandLine line = Parse(arguments, keyOptions, {L"--json"});
        return line.words.size() == 2 ? Keys(line) : throw CUsageError();
    }
    if (command == L"diff") {
        const CCommandLine line = Parse(arguments, {}, {L"--json"});
        if (line.words.size() != 3) {
            throw CUsageError();
        }
        try {
            return Diff(line);
        } catch (const CToolError& error) {
            // A file that cannot be read is not a difference.
            PrintUtf8(stderr, L"cardtool: " + error.Message() + L"\n");
            return 2;
        }
    }
    if (command == L"convert") {
        const CCommandLine line = Parse(arguments, {}, {});
        return line.words.size() == 3 ? Convert(line) : throw CUsageError();
    }
    if (command == L"value") {
        std::set<std::wstring> valued = keyOptions;
        valued.insert({L"--set", L"--add", L"--sub"});
        const CCommandLine line = Parse(arguments, valued, {});
        return line.words.size() == 3 ? Value(line) : throw CUsageError();
    }
    if (command == L"personalize") {
        const CCommandLine line =
            Parse(arguments, {L"--key", L"--key-hex", L"--new-key", L"--new-key-hex"}, {});
        return line.words.size() == 2 ? Personalize(line) : throw CUsageError();
    }
    throw CUsageError();
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // Access key texts are encoded as CardMemo encodes them.
    UseSystemAnsiCodePage();
    try {
        return Run(std::vector<std::wstring>(argv + 1, argv + argc));
    } catch (const CUsageError&) {
        PrintUtf8(stderr, kUsage);
        return 2;
    } catch (const CToolError& error) {
        PrintUtf8(stderr, L"cardtool: " + error.Message() + L"\n");
    } catch (const ICOMSrvException& error) {
        PrintUtf8(stderr, L"cardtool: " + DescribeKitError(error) + L"\n");
    } catch (const CHResultException& error) {
        PrintUtf8(stderr, L"cardtool: " + DescribeHResultError(error.GetCode()) + L"\n");
    } catch (const std::bad_alloc&) {
        PrintUtf8(stderr, std::wstring(L"cardtool: ") + DescribeOutOfMemory() + L"\n");
    }
    return 1;
}
