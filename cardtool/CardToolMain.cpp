// cardtool: the reader kit's command-line program. It lists reader ports,
// watches a reader's field, describes the card on it, dumps a Mifare 1K/4K
// card to a file and writes a dump back, and changes a card's key.
#include "cardtool/CardImage.h"
#include "tools/Utf8.h"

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
    L"                                    1K/4K the key that opens each sector and its access\n"
    L"                                    conditions\n"
    L"  dump PORT FILE [KEYS] [--partial] the whole card into FILE, a standard .mfd dump;\n"
    L"                                    --partial keeps going past sectors no key opens\n"
    L"  restore PORT FILE [KEYS] [--trailers] [--force]\n"
    L"                                    the dump's data blocks back onto the card (never\n"
    L"                                    block 0); --trailers also its sector trailers, each\n"
    L"                                    checked first; --force for a card of another serial\n"
    L"                                    number\n"
    L"  personalize PORT --key OLD --new-key NEW\n"
    L"                                    every sector's key A becomes NEW, as CardMemo\n"
    L"                                    changes it; --key-hex and --new-key-hex take hex keys\n"
    L"KEYS: --key TEXT (an access key, as CardMemo takes it; empty for the transport key),\n"
    L"      --key-hex HEX (12 digits), --keys FILE (12 hex digits a line, # comments).\n"
    L"      Without keys, the transport key.\n"
    L"Exit code: 0 done, 1 failed, 2 usage.\n";

const BYTE kKeyA = 0x60;

// The command line: the words, and the options with their values.
struct CCommandLine {
    std::vector<std::wstring> words;
    std::map<std::wstring, std::wstring> options;
    bool Has(const wchar_t* option) const { return options.count(option) != 0; }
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

// The keys to try: those of --keys, then --key or --key-hex; the transport
// key without any.
std::vector<CMifareKey> KeysOf(const CCommandLine& line) {
    std::vector<CMifareKey> keys;
    if (line.Has(L"--keys")) {
        std::wstring why;
        if (!ReadKeyFile(line.options.at(L"--keys"), keys, why)) {
            throw CToolError(why);
        }
    }
    if (keys.empty() || line.Has(L"--key") || line.Has(L"--key-hex")) {
        keys.push_back(KeyOption(line, L"--key"));
    }
    return keys;
}

const wchar_t* CardTypeText(WORD type) {
    return CardTypeName(type)[0] != L'\0' ? CardTypeName(type) : L"unknown card";
}

std::wstring Hex(const std::vector<BYTE>& bytes) {
    std::vector<wchar_t> text(bytes.size() * 2 + 1);
    BytesToHex(bytes.data(), bytes.size(), text.data());
    return text.data();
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

std::wstring Now() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    wchar_t text[16];
    swprintf(text, 16, L"%02u:%02u:%02u.%03u", now.wHour, now.wMinute, now.wSecond,
             now.wMilliseconds);
    return text;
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
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    reader.StartMonitor(window, WM_CARD_EVENT);
    std::wstring lastCard = L"-";
    for (int events = 0; count < 0 || events < count;) {
        if (MsgWaitForMultipleObjects(1, &g_interrupted, FALSE, INFINITE, QS_ALLINPUT) ==
            WAIT_OBJECT_0) {
            break;
        }
        MSG message;
        while ((count < 0 || events < count) && PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
            if (message.message != WM_CARD_EVENT) {
                continue;
            }
            if (LOBYTE(message.wParam) != 0) {
                std::wstring serial = L"?";
                try {
                    CCardSession session(reader);
                    reader.GetSerialNumber();
                    serial = Hex(reader.Data());
                } catch (const ICOMSrvException&) {
                    // Gone already: the removal follows.
                }
                lastCard = std::wstring(CardTypeText(HIWORD(message.wParam))) + L"  " + serial;
                PrintUtf8(stdout, Now() + L"  arrived  " + lastCard + L"\n");
            } else {
                PrintUtf8(stdout, Now() + L"  removed  " + lastCard + L"\n");
            }
            ++events;
        }
    }
    reader.Disconnect();
    DestroyWindow(window);
    return 0;
}

int Info(const CCommandLine& line) {
    const std::vector<CMifareKey> keys = KeysOf(line);
    CACR120Mifare reader;
    Connect(reader, line.words[1]);
    WORD type = CARD_TYPE_UNKNOWN;
    {
        // Any card: the reader object's own connection, without Mifare's check.
        reader.CACR120Base::ConnectCard();
        type = reader.GetCardType();
        reader.GetSerialNumber();
        reader.ReleaseCard();
    }
    PrintUtf8(stdout, std::wstring(L"card: ") + CardTypeText(type) + L"\nserial number: " +
                          Hex(reader.Data()) + L"\n");
    if (type != CARD_TYPE_MIFARE_1K && type != CARD_TYPE_MIFARE_4K) {
        return 0;
    }
    CCardSession session(reader);
    CSectorOpener opener(reader);
    for (BYTE sector = 0; sector < reader.GetSectorCount(); ++sector) {
        wchar_t number[16];
        swprintf(number, 16, L"sector %2u  ", sector);
        CSectorKey opened;
        if (!opener.Open(sector, keys, opened)) {
            PrintUtf8(stdout, std::wstring(number) + L"no key given opens it\n");
            continue;
        }
        reader.ReadBlock(CACR120Mifare::TrailerBlockOf(CACR120Mifare::FirstBlockOf(sector)));
        PrintUtf8(stdout, std::wstring(number) + L"key " +
                              (opened.keyType == kKeyA ? L"A " : L"B ") +
                              KeyToHex(opened.key.bytes) + L"  " +
                              DescribeAccess(reader.Data().data() + 6) + L"\n");
    }
    return 0;
}

// Writes the file whole, or not at all: a temporary file beside it replaces it.
void WriteFileWhole(const std::wstring& path, const std::vector<BYTE>& content) {
    const std::wstring temporary = path + L".part";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw CToolError(L"cannot write " + temporary);
    }
    DWORD written = 0;
    const bool ok = WriteFile(file, content.data(), DWORD(content.size()), &written, nullptr) &&
                    written == content.size() && FlushFileBuffers(file);
    CloseHandle(file);
    if (!ok || !MoveFileExW(temporary.c_str(), path.c_str(),
                            MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporary.c_str());
        throw CToolError(L"cannot write " + path);
    }
}

std::vector<BYTE> ReadDump(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        throw CToolError(L"cannot read " + path);
    }
    std::vector<BYTE> dump(4097);
    DWORD read = 0;
    const bool ok = ReadFile(file, dump.data(), DWORD(dump.size()), &read, nullptr) != FALSE;
    CloseHandle(file);
    dump.resize(read);
    if (!ok || (read != 1024 && read != 4096)) {
        throw CToolError(path + L" is no Mifare 1K or 4K dump (1024 or 4096 bytes)");
    }
    return dump;
}

int Dump(const CCommandLine& line) {
    const std::vector<CMifareKey> keys = KeysOf(line);
    CACR120Mifare reader;
    Connect(reader, line.words[1]);
    std::vector<int> unopened;
    std::vector<BYTE> dump;
    {
        CCardSession session(reader);
        dump = DumpCard(reader, keys, unopened);
    }
    for (int sector : unopened) {
        PrintUtf8(stderr,
                  L"cardtool: no key given opens sector " + std::to_wstring(sector) + L"\n");
    }
    if (!unopened.empty() && !line.Has(L"--partial")) {
        throw CToolError(L"no dump written: " + std::to_wstring(unopened.size()) +
                         L" sector(s) unread (--partial writes them as zeros)");
    }
    WriteFileWhole(line.words[2], dump);
    PrintUtf8(stdout, L"wrote " + line.words[2] + L": " + std::to_wstring(dump.size()) +
                          L" bytes, " +
                          std::to_wstring((dump.size() == 4096 ? 40 : 16) - unopened.size()) +
                          L" sectors read\n");
    return 0;
}

int Restore(const CCommandLine& line) {
    const std::vector<CMifareKey> keys = KeysOf(line);
    const std::vector<BYTE> dump = ReadDump(line.words[2]);
    CACR120Mifare reader;
    Connect(reader, line.words[1]);
    CCardSession session(reader);
    reader.GetSerialNumber();
    const std::vector<BYTE> serial = reader.Data();
    const std::vector<BYTE> dumped(dump.begin(), dump.begin() + 4);
    if (serial != dumped && !line.Has(L"--force")) {
        throw CToolError(L"nothing was written: the card's serial number " + Hex(serial) +
                         L" is not the dump's " + Hex(dumped) + L" (--force writes anyway)");
    }
    RestoreCard(reader, dump, keys, line.Has(L"--trailers"));
    PrintUtf8(stdout,
              L"restored " + line.words[2] +
                  (line.Has(L"--trailers") ? L", data blocks and trailers\n" : L", data blocks\n"));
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
    RekeyCard(reader, current.bytes, fresh.bytes, transport.bytes);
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
        const CCommandLine line = Parse(arguments, keyOptions, {});
        return line.words.size() == 2 ? Info(line) : throw CUsageError();
    }
    if (command == L"dump") {
        const CCommandLine line = Parse(arguments, keyOptions, {L"--partial"});
        return line.words.size() == 3 ? Dump(line) : throw CUsageError();
    }
    if (command == L"restore") {
        const CCommandLine line = Parse(arguments, keyOptions, {L"--trailers", L"--force"});
        return line.words.size() == 3 ? Restore(line) : throw CUsageError();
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
