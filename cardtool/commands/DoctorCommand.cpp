// cardtool doctor: why a reader does not work, one check a line, in the order
// a user would look: this program, the driver libraries, port discovery, and
// on each port the reader and the card. It never writes to a card.
//
// Ports are probed in parallel, each on a thread of its own; a probe that
// has not ended within the bound is named as not answering, and the process
// ends without waiting for it (a driver call that hangs cannot be stopped).
#include "cardtool/PeImage.h"
#include "cardtool/commands/Commands.h"

#include "readerkit/reader/ACR120Api.h"
#include "readerkit/readerkit.h"
#include "tools/Utf8.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

// Milliseconds that all probes share, not a bound for each one in turn.
const DWORD kProbeBound = 1500;
// 64 MiB. The limit also keeps the size within the DWORD that ReadFile takes.
const size_t kLargestLibrary = 64u << 20;
const BYTE kTransportKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

enum class Verdict { Ok, Warning, Fail };

struct CCheck {
    Verdict verdict;
    std::wstring text;
};

// The three words are padded to eight characters, so the texts after them line up.
void Print(const CCheck& check) {
    const wchar_t* word = check.verdict == Verdict::Ok        ? L"ok      "
                          : check.verdict == Verdict::Warning ? L"warning "
                                                              : L"fail    ";
    PrintUtf8(stdout, word + check.text + L"\n");
}

// Widens char by char without decoding, which fits ASCII text such as entry point names.
std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

std::wstring ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = 0;
    // A return value equal to the buffer size means the path was cut off, so the buffer doubles
    // until the path fits. A failure returns 0, which also ends the loop and leaves an empty path.
    while ((length = GetModuleFileNameW(nullptr, &path[0], DWORD(path.size()))) == path.size()) {
        path.resize(path.size() * 2);
    }
    path.resize(length);
    // Keeps the last separator, so a file name can be appended directly. With no separator, npos +
    // 1 wraps to 0 and the folder is empty.
    return path.substr(0, path.find_last_of(L"\\/") + 1);
}

// The whole file, up to a size no driver reaches; false when it cannot be read.
bool ReadLibrary(const std::wstring& path, std::vector<uint8_t>& bytes) {
    CFileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size = {};
    // The tests run in this order because the size can be asked only of an open file, and is
    // meaningful only when that call succeeded.
    if (!file || !GetFileSizeEx(file.Get(), &size) || size.QuadPart > LONGLONG(kLargestLibrary)) {
        return false;
    }
    bytes.resize(size_t(size.QuadPart));
    DWORD read = 0;
    // An empty file counts as read and is left for ReadPeImage to judge. Otherwise a short read is
    // a failure, since the rest of the buffer would be zeros that are not in the file.
    return bytes.empty() ||
           (ReadFile(file.Get(), bytes.data(), DWORD(bytes.size()), &read, nullptr) &&
            read == bytes.size());
}

// "1.2.3.4" from the file's version resource; empty when it has none.
std::wstring FileVersion(const std::wstring& path) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> info(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // Each call needs the one before it, and the short circuit keeps that order. On success fixed
    // points into info, so the numbers must be taken while info lives.
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, info.data()) ||
        !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        fixed == nullptr) {
        return std::wstring();
    }
    return std::to_wstring(HIWORD(fixed->dwFileVersionMS)) + L"." +
           std::to_wstring(LOWORD(fixed->dwFileVersionMS)) + L"." +
           std::to_wstring(HIWORD(fixed->dwFileVersionLS)) + L"." +
           std::to_wstring(LOWORD(fixed->dwFileVersionLS));
}

// The kit's entry point lists apply this macro to each of their entries, and it keeps only the
// name, as a string: Name Open becomes "ACR120_Open". The arrays thus follow the kit's own lists
// and need no upkeep here.
#define DOCTOR_ENTRY_NAME(Name, ...) "ACR120_" #Name,
const char* const kSerialEntries[] = {ACR120_SERIAL_ENTRY_POINTS(DOCTOR_ENTRY_NAME)};
const char* const kUsbEntries[] = {ACR120_USB_ENTRY_POINTS(DOCTOR_ENTRY_NAME)};
#undef DOCTOR_ENTRY_NAME

// The driver library beside this program, read as a file: never loaded.
template <size_t N> CCheck CheckLibrary(const wchar_t* name, const char* const (&entries)[N]) {
    const int programBits = int(sizeof(void*) * 8);
    const std::wstring path = ProgramFolder() + name;
    std::vector<uint8_t> bytes;
    // Absence is tested on its own, so that a missing file gets advice on where to put it rather
    // than the message for an unreadable one.
    if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) {
        return {Verdict::Fail, std::wstring(name) + L": not found in " + ProgramFolder() +
                                   L": put the reader maker's " + name +
                                   L" beside cardtool.exe (PC/SC readers need none)"};
    }
    CPeImage image;
    std::string why;
    // When the file cannot be read, ReadPeImage is not called and why stays empty; the message
    // then leaves out the parenthesis.
    if (!ReadLibrary(path, bytes) || !ReadPeImage(bytes, image, why)) {
        return {Verdict::Fail, std::wstring(name) + L": cannot be read as a library" +
                                   (why.empty() ? L"" : L" (" + Widen(why) + L")")};
    }
    // Compared before the exports, because a library of the wrong word size cannot be loaded
    // whatever it exports.
    if (image.bits != programBits) {
        return {Verdict::Fail,
                std::wstring(name) + L" is a " +
                    (image.bits == 0 ? L"library of another machine"
                                     : std::to_wstring(image.bits) + L"-bit library") +
                    L", and this cardtool is " + std::to_wstring(programBits) +
                    L"-bit: a program loads only libraries of its own word size. Use the " +
                    std::to_wstring(image.bits == 32 ? 32 : 64) +
                    L"-bit cardtool with these drivers, or the drivers' " +
                    std::to_wstring(programBits) + L"-bit build"};
    }
    std::vector<std::wstring> missing;
    for (const char* entry : entries) {
        // The search goes on after a miss, so the message can name all the missing entry points at
        // once.
        if (std::find(image.exports.begin(), image.exports.end(), entry) == image.exports.end()) {
            missing.push_back(Widen(entry));
        }
    }
    if (!missing.empty()) {
        std::wstring list;
        for (const std::wstring& entry : missing) {
            list += (list.empty() ? L"" : L", ") + entry;
        }
        return {Verdict::Fail, std::wstring(name) + L" lacks " + std::to_wstring(missing.size()) +
                                   L" of the " + std::to_wstring(N) +
                                   L" entry points the kit binds (" + list +
                                   L"): it is not the driver the kit expects"};
    }
    const std::wstring version = FileVersion(path);
    const std::wstring found = std::wstring(name) + L": found" +
                               (version.empty() ? L"" : L" (file version " + version + L")") +
                               L", " + std::to_wstring(image.bits) + L"-bit, all " +
                               std::to_wstring(N) + L" entry points";
    // Tested last, because the simulated driver has all the entry points and would otherwise be
    // reported as ok.
    if (std::find(image.exports.begin(), image.exports.end(), "Sim_Reset") != image.exports.end()) {
        return {Verdict::Warning,
                found + L"; it is the kit's simulated driver, not the reader maker's: no real "
                        L"reader answers through it"};
    }
    return {Verdict::Ok, found};
}

// One port's probe, on a thread of its own. Its checks are read once done
// is set; a probe still running at the bound is left to the process's end.
struct CProbe {
    std::wstring port;
    std::vector<CCheck> checks;
    bool cardReady = false;
    CKernelHandle thread;
    // Goes from 0 to 1 once, through interlocked calls, which also make the checks written before
    // it visible to the thread that sees the 1.
    volatile LONG done = 0;
};

// Goes as far as the port allows and adds a check for each stage reached. It is the body of a
// thread, where an exception that escaped would end the whole program, so kit, system and memory
// errors are turned into failed checks at the end.
void Probe(CProbe& probe) {
    const std::wstring& port = probe.port;
    try {
        CACR120Mifare reader;
        reader.SetPort(port.c_str());
        reader.Connect();
        probe.checks.push_back({Verdict::Ok, port + L": the reader opens and answers"});
        try {
            // The qualified name calls the base class's ConnectCard even if CACR120Mifare has its
            // own. The card type is judged further down, where another kind of card gets a check
            // of its own.
            reader.CACR120Base::ConnectCard();
        } catch (const CACR120Exception& error) {
            // This one code is taken as an empty field: a warning, and the probe ends with
            // cardReady still false. Other codes are rethrown to the outer handlers and become
            // failures.
            if (error.GetDriverCode() != -3000) {
                throw;
            }
            probe.checks.push_back(
                {Verdict::Warning, port + L": no card in the field: put one on the reader"});
            return;
        }
        reader.GetSerialNumber();
        std::wstring serial;
        for (BYTE b : reader.Data()) {
            // Room for two digits and the terminating null: byte 0x0A becomes "0A".
            wchar_t digits[3];
            swprintf(digits, 3, L"%02X", b);
            serial += digits;
        }
        const CardType type = reader.GetCardType();
        // CardTypeName gives an empty string for a type it has no name for, which is why its first
        // character is tested.
        const std::wstring typeName = *CardTypeName(type) ? CardTypeName(type) : L"unknown type";
        probe.checks.push_back({Verdict::Ok, port + L": a card in the field: " + typeName +
                                                 L", serial number " + serial});
        // Returns before cardReady is set, so such a card does not make the command succeed.
        if (type != CARD_TYPE_MIFARE_1K && type != CARD_TYPE_MIFARE_4K) {
            probe.checks.push_back({Verdict::Warning, port +
                                                          L": the kit's card work needs a Mifare "
                                                          L"1K or 4K card"});
            return;
        }
        // Set before the login, because a card with keys of its own is ready too. The outer
        // handlers take it back when something unexpected fails after this point.
        probe.cardReady = true;
        // Login repeats these first arguments but passes no key bytes, so the key has to be set
        // first.
        reader.SetKey(FALSE, 0x60, 0, kTransportKey);
        try {
            reader.Login(0, FALSE, 0x60, 0);
            probe.checks.push_back(
                {Verdict::Ok, port + L": sector 0 opens with the transport key"});
        } catch (const CACR120Exception& error) {
            // The refusal of the key is a normal answer and counts as ok; any other code means the
            // login itself failed.
            if (error.GetDriverCode() != -4011) {
                throw;
            }
            probe.checks.push_back({Verdict::Ok, port +
                                                     L": sector 0 does not open with the "
                                                     L"transport key (the card has its own keys)"});
        }
    } catch (const ICOMSrvException& error) {
        // The checks gathered before the failure stay in the list and are printed ahead of it,
        // which shows how far the probe came.
        probe.cardReady = false;
        probe.checks.push_back({Verdict::Fail, port + L": " + DescribeKitError(error)});
    } catch (const CHResultException& error) {
        probe.cardReady = false;
        probe.checks.push_back(
            {Verdict::Fail, port + L": " + DescribeHResultError(error.GetCode())});
    } catch (const std::bad_alloc&) {
        probe.cardReady = false;
        probe.checks.push_back({Verdict::Fail, port + L": " + DescribeOutOfMemory()});
    }
}

DWORD WINAPI RunProbe(LPVOID parameter) {
    CProbe& probe = *static_cast<CProbe*>(parameter);
    Probe(probe);
    // This must be the last use of the probe: once done is 1, the main thread may delete it.
    InterlockedExchange(&probe.done, 1);
    return 0;
}

} // namespace

// Prints the program and library checks first, then starts a probe for each port, waits for them
// together and prints their results in port order. The exit code is 0 when at least one port has a
// usable card and 1 otherwise. A failed library check does not change it, since a PC/SC reader
// works without those libraries.
int DoctorCommand(const CCommandLine& line) {
    // The first word is the command itself, so at most one port may follow.
    if (line.words.size() > 2) {
        throw CUsageError();
    }
    const int programBits = int(sizeof(void*) * 8);
    Print({Verdict::Ok, L"this program: " + std::to_wstring(programBits) + L"-bit (" +
                            (programBits == 32 ? L"x86" : L"x64") + L")"});
    Print(CheckLibrary(L"ACR120.dll", kSerialEntries));
    Print(CheckLibrary(L"ACR120U.dll", kUsbEntries));

    std::vector<std::wstring> ports;
    if (line.words.size() > 1) {
        // A named port is probed without asking discovery, so it is tried even when discovery
        // would not list it.
        ports.push_back(line.words[1]);
    } else {
        EnumPorts(ports);
        std::wstring list;
        for (const std::wstring& port : ports) {
            list += (list.empty() ? L"" : L", ") + port;
        }
        Print(ports.empty() ? CCheck{Verdict::Warning,
                                     L"port discovery lists no port: no serial port, no ACR120 "
                                     L"on USB, no PC/SC reader (is the smart card service "
                                     L"running?)"}
                            : CCheck{Verdict::Ok, L"port discovery lists " + list});
    }

    // Probes that outlive the bound keep their state: it is never freed.
    std::vector<CProbe*> probes;
    // These handles are borrowed: each belongs to the CProbe at the same index, which is not
    // deleted before the waiting is over.
    std::vector<HANDLE> threads;
    for (const std::wstring& port : ports) {
        // Until release hands it to probes, the unique_ptr owns the probe, so one whose thread
        // could not start is freed by the continue.
        std::unique_ptr<CProbe> probe = std::make_unique<CProbe>();
        probe->port = port;
        probe->thread = CKernelHandle(CreateThread(nullptr, 0, RunProbe, probe.get(), 0, nullptr));
        if (!probe->thread) {
            Print({Verdict::Fail, port + L": cannot start its probe"});
            continue;
        }
        threads.push_back(probe->thread.Get());
        probes.push_back(probe.release());
    }
    // All waits share one deadline. If the first probe takes 400 ms, the second gets at most 1100
    // more; past the bound the wait is 0 and only polls. The unsigned subtraction stays right when
    // the tick count wraps round to 0.
    const DWORD start = GetTickCount();
    for (HANDLE thread : threads) {
        const DWORD elapsed = GetTickCount() - start;
        WaitForSingleObject(thread, elapsed < kProbeBound ? kProbeBound - elapsed : 0);
    }
    bool ready = false, stuck = false;
    for (CProbe* probe : probes) {
        // Exchanging 0 for 0 changes nothing and serves as an interlocked read. While it gives 0
        // the thread may still be adding checks, so only port, which the thread never changes, is
        // used.
        if (InterlockedCompareExchange(&probe->done, 0, 0) == 0) {
            stuck = true;
            Print({Verdict::Fail, probe->port + L": no answer within " +
                                      std::to_wstring(kProbeBound) +
                                      L" ms: no reader on this port, or its driver hangs"});
            continue;
        }
        for (const CCheck& check : probe->checks) {
            Print(check);
        }
        ready |= probe->cardReady;
        // Reached only for a finished probe, whose thread no longer touches it.
        delete probe;
    }
    const int code = ready ? 0 : 1;
    Print(ready ? CCheck{Verdict::Ok, L"a reader with a card is ready"}
                : CCheck{Verdict::Fail, L"no reader with a card is ready"});
    if (stuck) {
        // A probe inside a driver call cannot be stopped, nor the process's
        // end wait for it.
        std::fflush(stdout);
        // The exit code is the same as on a normal return. ExitProcess does not itself flush the C
        // streams, hence the fflush before it.
        ExitProcess(UINT(code));
    }
    return code;
}
