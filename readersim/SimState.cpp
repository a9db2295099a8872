#include "readersim/SimState.h"

#include "readerkit/win32/Handles.h"
#include "tools/Utf8.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

namespace readersim {

namespace {

const wchar_t kEnvironmentVariable[] = L"READERSIM_HOME";
const size_t kMaxCardName = 64;
// In milliseconds, so a process waits up to 30 seconds for another one to finish its change before
// it gives up.
const DWORD kLockLimit = 30000;
// The length of "PCSC:", the colon included.
const size_t kPcscPrefixLength = 5;
const size_t kMaxPcscReaderName = 127;

// The registry key under which Wine's device setup services find a present
// USB device; a simulated reader USBn is instance READERSIMn of the ACR120's
// vendor and product.
const wchar_t kDeviceKey[] = L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_072F&PID_8003";
const wchar_t kUsbClassGuid[] = L"{36fc9e60-c465-11cf-8056-444553540000}";
// The written \0 and the literal's own terminator together make the double null that ends a
// REG_MULTI_SZ list. The sizeof in SetUsbDevice counts both.
const wchar_t kHardwareId[] = L"USB\\VID_072F&PID_8003\0";

// Holds the state folder's cross-process lock for one scope. A process that
// died holding it leaves it abandoned, which is still a lock taken: every file
// it may have changed was replaced whole or not at all.
class StateLock {
public:
    // The mutex belongs to the thread that took it, and that thread may take it again without
    // waiting. EnsureCreated depends on this: it holds the lock while CreateCard takes it a second
    // time. Each StateLock then releases once, which keeps the count even.
    explicit StateLock(const std::wstring& folder) {
        m_mutex = CreateMutexW(nullptr, FALSE, StateLockName(folder).c_str());
        if (m_mutex != nullptr) {
            const DWORD wait = WaitForSingleObject(m_mutex, kLockLimit);
            m_held = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
        }
    }
    ~StateLock() {
        // A wait that timed out or failed did not make this thread the owner, so there is nothing
        // to release, though the handle must still be closed.
        if (m_held) {
            ReleaseMutex(m_mutex);
        }
        if (m_mutex != nullptr) {
            CloseHandle(m_mutex);
        }
    }
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    // Construction cannot report a failure, so callers must ask here before they touch a file.
    bool Held(std::wstring& why) const {
        if (!m_held) {
            why = L"cannot take the simulator state's lock";
        }
        return m_held;
    }

private:
    HANDLE m_mutex = nullptr;
    bool m_held = false;
};

// The non-empty lines of a text file, split at white space; a missing file
// has none, a file that cannot be read whole is an error.
bool ReadLines(const std::wstring& path, std::vector<std::vector<std::wstring>>& lines,
               std::wstring& why) {
    lines.clear();
    std::vector<BYTE> content;
    if (!ReadWholeFile(path, content)) {
        // Read at once, because a later call could overwrite the thread's last error.
        const DWORD error = GetLastError();
        // The second code covers a folder that does not exist yet. Both leave lines empty and
        // count as success, so a new state reads as having no readers and no cards in the field.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return true;
        }
        why = L"cannot read " + path +
              (error == ERROR_FILE_TOO_LARGE ? L" (it is over 1 MiB)" : std::wstring());
        return false;
    }
    // Split by hand: the stream classes would set up the locale machinery,
    // whose per-thread data outlives an unloaded driver.
    const std::wstring text = Utf8ToWide(std::string(content.begin(), content.end()));
    std::vector<std::wstring> fields;
    std::wstring word;
    // Runs one step past the end and treats that step as a line break, so a last line without one
    // is still stored. For "COM1" the fifth step, i = 4, ends both the word and the line.
    for (size_t i = 0; i <= text.size(); ++i) {
        const wchar_t c = i < text.size() ? text[i] : L'\n';
        if (c == L' ' || c == L'\t' || c == L'\r' || c == L'\n') {
            if (!word.empty()) {
                fields.push_back(word);
                word.clear();
            }
            if (c == L'\n') {
                // Only non-empty words are put into fields, so a line that has fields also has a
                // first character to test. A line whose first word starts with # is a comment.
                if (!fields.empty() && fields[0][0] != L'#') {
                    lines.push_back(fields);
                }
                fields.clear();
            }
        } else {
            word += c;
        }
    }
    return true;
}

bool WriteText(const std::wstring& path, const std::wstring& text, std::wstring& why) {
    const std::string bytes = WideToUtf8(text);
    if (!WriteWholeFile(path, std::vector<BYTE>(bytes.begin(), bytes.end()))) {
        why = L"cannot write " + path;
        return false;
    }
    return true;
}

// Plain ranges rather than iswalnum, so the answer does not depend on the locale and letters
// outside ASCII are refused.
bool IsAsciiNameCharacter(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'-' || c == L'_';
}

// Windows takes these names for devices in any case. COM and LPT count with one digit from 0 to 9,
// so "com1" is refused while "COM10" is not caught here.
bool IsDeviceName(const std::wstring& name) {
    const std::wstring upper = NormalizePort(name);
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL"}) {
        if (upper == device) {
            return true;
        }
    }
    return upper.size() == 4 &&
           (upper.compare(0, 3, L"COM") == 0 || upper.compare(0, 3, L"LPT") == 0) &&
           upper[3] >= L'0' && upper[3] <= L'9';
}

// The first count words of a line, one space apart.
std::wstring JoinWords(const std::vector<std::wstring>& words, size_t count) {
    std::wstring text;
    for (size_t i = 0; i < count; ++i) {
        text += (i == 0 ? L"" : L" ") + words[i];
    }
    return text;
}

bool CheckPort(const std::wstring& port, std::wstring& why) {
    if (!IsSimulatedPort(port)) {
        why = L"not a reader port: " + port + L" (COM1-COM8, USB1-USB8, PCSC:reader name)";
        return false;
    }
    return true;
}

// Shows or hides the USB reader to port discovery; empty when done.
std::wstring SetUsbDevice(const std::wstring& port, bool attached) {
    const std::wstring instance = std::wstring(kDeviceKey) + L"\\READERSIM" + port.substr(3);
    LSTATUS status = ERROR_SUCCESS;
    if (attached) {
        HKEY key = nullptr;
        // Opens the key when it is already there, so attaching the same reader twice just writes
        // the same values again.
        status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, instance.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                 nullptr, &key, nullptr);
        if (status == ERROR_SUCCESS) {
            const std::wstring description = L"ACR120 reader (simulated, " + port + L")";
            status = RegSetValueExW(key, L"ClassGUID", 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(kUsbClassGuid),
                                    DWORD(sizeof kUsbClassGuid));
            if (status == ERROR_SUCCESS) {
                status = RegSetValueExW(key, L"HardwareID", 0, REG_MULTI_SZ,
                                        reinterpret_cast<const BYTE*>(kHardwareId),
                                        DWORD(sizeof kHardwareId));
            }
            if (status == ERROR_SUCCESS) {
                status = RegSetValueExW(key, L"DeviceDesc", 0, REG_SZ,
                                        reinterpret_cast<const BYTE*>(description.c_str()),
                                        DWORD((description.size() + 1) * sizeof(wchar_t)));
            }
            RegCloseKey(key);
        }
    } else {
        // A key that is already gone is the wanted result, so hiding a reader twice is no error.
        status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, instance.c_str());
        if (status == ERROR_FILE_NOT_FOUND) {
            status = ERROR_SUCCESS;
        }
    }
    if (status == ERROR_SUCCESS) {
        return std::wstring();
    }
    return L"port discovery cannot be told of " + port + L" (registry error " +
           std::to_wstring(status) + L"); open it by its name";
}

// The process that wrote a temporary file of WriteWholeFile, from its name
// PATH.PID-TID.new; 0 when the name is not of that form.
DWORD WriterOfTemporary(const std::wstring& name) {
    if (name.size() <= wcslen(WHOLE_FILE_TEMPORARY_SUFFIX) + 1) {
        return 0;
    }
    const size_t suffix = name.size() - wcslen(WHOLE_FILE_TEMPORARY_SUFFIX);
    const size_t dot = name.find_last_of(L'.', suffix - 1);
    const size_t dash = name.find(L'-', dot);
    if (dot == std::wstring::npos || dash == std::wstring::npos || dash > suffix) {
        return 0;
    }
    return DWORD(wcstoul(name.substr(dot + 1, dash - dot - 1).c_str(), nullptr, 10));
}

bool ProcessRunning(DWORD id) {
    CKernelHandle process(OpenProcess(SYNCHRONIZE, FALSE, id));
    // A process that cannot be opened for another reason may still write.
    if (!process) {
        // ERROR_INVALID_PARAMETER is how OpenProcess says that no process has this id. Other
        // errors, such as denied access, mean that one may exist, so it counts as running.
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    // A process object is signalled when the process ends and can outlive it while someone holds a
    // handle. Opening it is therefore no proof of life; a wait of zero that times out is.
    return WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT;
}

// Removes the temporary files that writers which ended mid-write (a crash, a
// kill) left in the folder; those of running processes may be in use.
void RemoveStaleTemporaries(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    const std::wstring pattern = folder + L"\\*" + WHOLE_FILE_TEMPORARY_SUFFIX;
    // In a new state the folder does not exist yet; the search then fails and there is nothing to
    // remove.
    const HANDLE search = FindFirstFileW(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        const DWORD writer = WriterOfTemporary(found.cFileName);
        // This process's own files are left alone, since another of its threads may be writing
        // one. If a dead writer's id has passed to a new process, the file stays until a later
        // start finds that id free.
        if (writer != 0 && writer != GetCurrentProcessId() && !ProcessRunning(writer)) {
            DeleteFileW((folder + L"\\" + found.cFileName).c_str());
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

} // namespace

std::wstring StateLockName(const std::wstring& folder) {
    // One folder, one lock, however it is spelt: its full path, without a
    // final separator, case folded. Object names take no backslash: hashed.
    std::wstring path(MAX_PATH, L'\0');
    DWORD length = GetFullPathNameW(folder.c_str(), DWORD(path.size()), &path[0], nullptr);
    // On success the length leaves out the terminator and is below the buffer size. A larger
    // result is the size needed, terminator included, so the second call fits.
    if (length >= path.size()) {
        path.resize(length);
        length = GetFullPathNameW(folder.c_str(), DWORD(path.size()), &path[0], nullptr);
    }
    // Zero means the call failed, and a length still too large means the path grew between the
    // calls. Both give an empty path, and the folder is then used as it was given.
    path.resize(length > 0 && length < path.size() ? length : 0);
    if (path.empty()) {
        path = folder;
    }
    // Three characters are kept so that a root such as "Z:\" does not lose its separator.
    // "z:/SIM/" and "Z:\sim" both end up as "Z:\SIM".
    while (path.size() > 3 && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    if (!path.empty()) {
        CharUpperBuffW(&path[0], DWORD(path.size()));
    }
    // Processes find each other's lock only through this name, so the start value, the multiplier
    // and the steps before them must be the same in every program that uses the folder.
    unsigned long long hash = 1469598103934665603ull;
    for (wchar_t c : path) {
        hash = (hash ^ unsigned(c)) * 1099511628211ull;
    }
    wchar_t name[64];
    swprintf(name, 64, L"Local\\readersim-state-%016llx", hash);
    return name;
}

// The permitted characters leave out separators, dots and wildcards, so a name that passes can be
// put into a path or a FindFirstFileW pattern and still mean one file in the cards folder.
bool IsValidCardName(const std::wstring& name) {
    return !name.empty() && name.size() <= kMaxCardName &&
           std::all_of(name.begin(), name.end(), IsAsciiNameCharacter) && !IsDeviceName(name);
}

bool SameCardName(const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) ==
           CSTR_EQUAL;
}

// Uses the same comparison as SameCardName, so two spellings of one card are neither less nor
// greater and count as one key in a container ordered by it.
bool CardNameLess::operator()(const std::wstring& a, const std::wstring& b) const {
    return CompareStringOrdinal(a.c_str(), int(a.size()), b.c_str(), int(b.size()), TRUE) ==
           CSTR_LESS_THAN;
}

bool HasPcscPrefix(const std::wstring& port) {
    return port.size() >= kPcscPrefixLength &&
           CompareStringOrdinal(port.c_str(), int(kPcscPrefixLength), L"PCSC:",
                                int(kPcscPrefixLength), TRUE) == CSTR_EQUAL;
}

// Giving it a name that is already normalized changes nothing. "usb1" becomes "USB1", and "pcsc:My
// Reader" becomes "PCSC:My Reader".
std::wstring NormalizePort(const std::wstring& port) {
    // A PC/SC reader keeps its name as it is; only the prefix is spelt one way.
    if (HasPcscPrefix(port)) {
        return L"PCSC:" + port.substr(kPcscPrefixLength);
    }
    std::wstring result = port;
    std::transform(result.begin(), result.end(), result.begin(),
                   [](wchar_t c) { return c < 0x80 ? wchar_t(std::towupper(c)) : c; });
    return result;
}

bool IsPcscReaderName(const std::wstring& name) {
    // Words of printable characters, one space apart: the state files keep
    // a line's words and nothing of its spacing.
    if (name.empty() || name.size() > kMaxPcscReaderName || name.front() == L' ' ||
        name.back() == L' ' || name.find(L"  ") != std::wstring::npos ||
        name == L"\\\\?PnP?\\Notification") {
        return false;
    }
    return std::all_of(name.begin(), name.end(),
                       [](wchar_t c) { return c >= L' ' && c != 0x7F && c != L'\t'; });
}

bool IsSimulatedPort(const std::wstring& port) {
    const std::wstring name = NormalizePort(port);
    if (HasPcscPrefix(name)) {
        return IsPcscReaderName(name.substr(kPcscPrefixLength));
    }
    // Just one digit can follow the three letters, so "com3" passes while "COM0", "COM9" and
    // "COM10" do not.
    return name.size() == 4 &&
           (name.compare(0, 3, L"COM") == 0 || name.compare(0, 3, L"USB") == 0) &&
           name[3] >= L'1' && name[3] <= L'8';
}

std::wstring SimState::FolderFor(HMODULE module) {
    const DWORD needed = GetEnvironmentVariableW(kEnvironmentVariable, nullptr, 0);
    // The size asked for includes the terminator: 0 means the variable is not set and 1 that it is
    // empty. Both lead to the folder beside the module.
    if (needed > 1) {
        std::wstring value(needed, L'\0');
        const DWORD length = GetEnvironmentVariableW(kEnvironmentVariable, &value[0], needed);
        // Another thread may change the variable between the two calls. A value that no longer
        // fits is dropped rather than used cut short.
        value.resize(length < needed ? length : 0);
        if (!value.empty()) {
            return value;
        }
    }
    std::wstring path(MAX_PATH, L'\0');
    DWORD size = 0;
    // A result equal to the buffer size means the path was cut, so the buffer doubles until the
    // path fits.
    while ((size = GetModuleFileNameW(module, &path[0], DWORD(path.size()))) == path.size()) {
        path.resize(path.size() * 2);
    }
    path.resize(size);
    // Keeps the last separator. If the path has none, npos + 1 wraps to 0 and the result is plain
    // "simstate", relative to the current directory.
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"simstate";
}

bool SimState::EnsureCreated(std::wstring& why) const {
    // The lock is a named object, not a file, so it can be taken before the folder exists. It
    // keeps two first starts from building the state at the same time.
    StateLock lock(m_folder);
    if (!lock.Held(why)) {
        return false;
    }
    RemoveStaleTemporaries(m_folder);
    RemoveStaleTemporaries(m_folder + L"\\cards");
    // This file is written last, so finding it means the default state was completed. Without it
    // the steps below run again.
    if (GetFileAttributesW((m_folder + L"\\readers.txt").c_str()) != INVALID_FILE_ATTRIBUTES) {
        return true;
    }
    // Results are not looked at, since the folders may be there already; if one is truly missing,
    // the writes below fail and report it.
    CreateDirectoryW(m_folder.c_str(), nullptr);
    CreateDirectoryW((m_folder + L"\\cards").c_str(), nullptr);
    std::wstring ignored;
    const bool ok =
        WriteText(m_folder + L"\\field.txt", L"", ignored) &&
        (CardExists(L"blank1k") ||
         CreateCard(L"blank1k", MifareCard::BlankDump(CardKind::Mifare1K, {0x5A, 0x3C, 0x0F, 0x11}),
                    ignored)) &&
        (CardExists(L"blank4k") ||
         CreateCard(L"blank4k", MifareCard::BlankDump(CardKind::Mifare4K, {0x7E, 0x21, 0x94, 0xC2}),
                    ignored)) &&
        WriteText(m_folder + L"\\readers.txt", L"COM1\nUSB1\n", ignored);
    if (!ok) {
        why = L"cannot create the simulator state in " + m_folder;
        return false;
    }
    // The default USB reader is plugged in: port discovery lists it. Where the
    // registry refuses, it can still be opened by its name. The registry is
    // the machine's, shared by every state: READERSIM_HIDE_DEFAULT_USB=1 keeps
    // a new state from showing one there (tests that run side by side).
    wchar_t hide[4] = {};
    if (GetEnvironmentVariableW(L"READERSIM_HIDE_DEFAULT_USB", hide, 4) == 0 ||
        std::wstring(hide) != L"1") {
        SetUsbDevice(L"USB1", true);
    }
    return true;
}

bool SimState::Readers(std::vector<std::wstring>& readers, std::wstring& why) const {
    readers.clear();
    std::vector<std::vector<std::wstring>> lines;
    if (!ReadLines(m_folder + L"\\readers.txt", lines, why)) {
        return false;
    }
    for (const auto& fields : lines) {
        const std::wstring port = JoinWords(fields, fields.size());
        // Lines that name no simulated port are passed over without an error. SetReader writes the
        // file from this list, so such lines and comments do not survive its next change.
        if (IsSimulatedPort(port)) {
            readers.push_back(NormalizePort(port));
        }
    }
    return true;
}

bool SimState::HasReader(const std::wstring& port) const {
    std::vector<std::wstring> readers;
    std::wstring why;
    return Readers(readers, why) &&
           std::find(readers.begin(), readers.end(), NormalizePort(port)) != readers.end();
}

bool SimState::Field(std::vector<FieldEntry>& field, std::wstring& why) const {
    field.clear();
    std::vector<std::vector<std::wstring>> lines;
    if (!ReadLines(m_folder + L"\\field.txt", lines, why)) {
        return false;
    }
    // The card is the last word; a PC/SC reader's name may have several.
    for (const auto& fields : lines) {
        // A line needs a port and a card. "PCSC:My Reader 0 blank1k" gives the port "PCSC:My
        // Reader 0" and the card "blank1k". The order of the lines is kept and becomes the order
        // in which a reader finds its cards.
        if (fields.size() >= 2 && IsValidCardName(fields.back())) {
            field.push_back({NormalizePort(JoinWords(fields, fields.size() - 1)), fields.back()});
        }
    }
    return true;
}

namespace {

// Replaces the whole file, so the caller must hold the state lock from reading the field until
// here, or another process's change in between would be lost.
bool WriteField(const std::wstring& folder, const std::vector<FieldEntry>& field,
                std::wstring& why) {
    std::wstring text;
    for (const FieldEntry& entry : field) {
        text += entry.port + L" " + entry.card + L"\n";
    }
    return WriteText(folder + L"\\field.txt", text, why);
}

} // namespace

bool SimState::PutCard(const std::wstring& port, const std::wstring& card,
                       std::wstring& why) const {
    if (!CheckPort(port, why)) {
        return false;
    }
    if (!IsValidCardName(card)) {
        why = L"not a card name: " + card;
        return false;
    }
    // The arguments were checked without the lock; everything that depends on the files is read
    // after it is taken, so the answers still hold when the field is written.
    StateLock lock(m_folder);
    if (!lock.Held(why)) {
        return false;
    }
    if (!HasReader(port)) {
        why = L"no reader on " + NormalizePort(port) + L" (attach one with: readersim reader add " +
              NormalizePort(port) + L")";
        return false;
    }
    // Loaded only to prove that the dump exists and parses, so a card that cannot be read never
    // gets into the field.
    MifareCard loaded;
    if (!LoadCard(card, loaded, why)) {
        return false;
    }
    std::vector<FieldEntry> field;
    if (!Field(field, why)) {
        return false;
    }
    // Looks at the entries of all ports, the target's too, so putting a card where it already lies
    // is refused as well.
    for (const FieldEntry& entry : field) {
        if (SameCardName(entry.card, card)) {
            why = L"card " + entry.card + L" already lies on " + entry.port;
            return false;
        }
    }
    // The spelling on disk is stored, so "BLANK1K" is listed as "blank1k". New cards go to the
    // end, behind those already on the reader.
    field.push_back({NormalizePort(port), StoredName(card)});
    return WriteField(m_folder, field, why);
}

bool SimState::TakeCard(const std::wstring& port, const std::wstring& card,
                        std::wstring& why) const {
    if (!CheckPort(port, why)) {
        return false;
    }
    if (!card.empty() && !IsValidCardName(card)) {
        why = L"not a card name: " + card;
        return false;
    }
    StateLock lock(m_folder);
    std::vector<FieldEntry> field;
    if (!lock.Held(why) || !Field(field, why)) {
        return false;
    }
    // remove_if moves the entries that stay to the front and returns where they end. If that is
    // the end of the list, nothing matched: an error for a named card, but not for an empty name
    // on an empty reader.
    const auto taken = std::remove_if(field.begin(), field.end(), [&](const FieldEntry& e) {
        return e.port == NormalizePort(port) && (card.empty() || SameCardName(e.card, card));
    });
    if (!card.empty() && taken == field.end()) {
        why = L"card " + card + L" does not lie on " + NormalizePort(port);
        return false;
    }
    field.erase(taken, field.end());
    return WriteField(m_folder, field, why);
}

bool SimState::SetReader(const std::wstring& port, bool attached, std::wstring& why,
                         std::wstring& note) const {
    note.clear();
    if (!CheckPort(port, why)) {
        return false;
    }
    const std::wstring name = NormalizePort(port);
    StateLock lock(m_folder);
    std::vector<std::wstring> readers;
    std::vector<FieldEntry> field;
    if (!lock.Held(why) || !Readers(readers, why) || !Field(field, why)) {
        return false;
    }
    // Port discovery numbers USB readers 1..n by their position, so the
    // simulated ones have no gaps: USBn needs USB1..USBn-1, and only the last
    // one goes.
    if (name.compare(0, 3, L"USB") == 0) {
        int usbCount = 0;
        // Counts upwards from USB1 and stops at the first number missing.
        while (std::find(readers.begin(), readers.end(), L"USB" + std::to_wstring(usbCount + 1)) !=
               readers.end()) {
            ++usbCount;
        }
        const int number = name[3] - L'0';
        const bool present = std::find(readers.begin(), readers.end(), name) != readers.end();
        // With USB1 and USB2 present the count is 2, so USB3 may be added and USB4 is refused.
        // Attaching a reader that is present, or removing one that is absent, passes both checks
        // and succeeds.
        if (attached && !present && number != usbCount + 1) {
            why = L"USB readers are numbered without gaps: the next one is USB" +
                  std::to_wstring(usbCount + 1);
            return false;
        }
        if (!attached && present && number != usbCount) {
            why = L"USB readers are numbered without gaps: only the last one, USB" +
                  std::to_wstring(usbCount) + L", can be removed";
            return false;
        }
    }
    // Also removes duplicates of the name. A reader attached again moves to the end of the list.
    readers.erase(std::remove(readers.begin(), readers.end(), name), readers.end());
    if (attached) {
        readers.push_back(name);
    } else {
        field.erase(std::remove_if(field.begin(), field.end(),
                                   [&](const FieldEntry& e) { return e.port == name; }),
                    field.end());
    }
    std::wstring text;
    for (const std::wstring& reader : readers) {
        text += reader + L"\n";
    }
    // The cards leave the field before the reader goes.
    if (!WriteField(m_folder, field, why) || !WriteText(m_folder + L"\\readers.txt", text, why)) {
        return false;
    }
    if (name.compare(0, 3, L"USB") == 0) {
        // Comes after the files are written, and its failure does not turn the result into false.
        note = SetUsbDevice(name, attached);
    }
    return true;
}

// pcsc.txt: "stopped" or "running", and the number of times the service has
// started since the folder was made (none: running, 0).
bool SimState::ServiceRunning(UINT32* generation) const {
    std::vector<std::vector<std::wstring>> lines;
    std::wstring why;
    if (!ReadLines(m_folder + L"\\pcsc.txt", lines, why) || lines.empty() || lines[0].empty()) {
        if (generation != nullptr) {
            *generation = 0;
        }
        return true;
    }
    if (generation != nullptr) {
        *generation = lines[0].size() > 1 ? UINT32(wcstoul(lines[0][1].c_str(), nullptr, 10)) : 0;
    }
    return lines[0][0] != L"stopped";
}

bool SimState::SetServiceRunning(bool running, std::wstring& why) const {
    StateLock lock(m_folder);
    if (!lock.Held(why)) {
        return false;
    }
    UINT32 generation = 0;
    const bool wasRunning = ServiceRunning(&generation);
    // A start after a stop is a new service: contexts made before are stale.
    if (running && !wasRunning) {
        ++generation;
    }
    return WriteText(m_folder + L"\\pcsc.txt",
                     std::wstring(running ? L"running " : L"stopped ") +
                         std::to_wstring(generation) + L"\n",
                     why);
}

std::wstring SimState::CardPath(const std::wstring& card) const {
    if (!IsValidCardName(card)) {
        return std::wstring();
    }
    return m_folder + L"\\cards\\" + StoredName(card) + L".mfd";
}

std::wstring SimState::StoredName(const std::wstring& card) const {
    WIN32_FIND_DATAW found;
    // The file system ignores case when it searches but returns the name as it was stored, which
    // is how the spelling is found.
    HANDLE search = FindFirstFileW((m_folder + L"\\cards\\" + card + L".mfd").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return card;
    }
    FindClose(search);
    const std::wstring name = found.cFileName;
    // The search can also match a file's short 8.3 name, so the name found must be the one asked
    // for. The 4 is the length of ".mfd".
    return SameCardName(name.substr(0, name.size() - 4), card) ? name.substr(0, name.size() - 4)
                                                               : card;
}

bool SimState::CardExists(const std::wstring& card) const {
    const std::wstring path = CardPath(card);
    return !path.empty() && GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<std::wstring> SimState::Cards() const {
    std::vector<std::wstring> cards;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((m_folder + L"\\cards\\*.mfd").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return cards;
    }
    do {
        const std::wstring name = found.cFileName;
        cards.push_back(name.substr(0, name.size() - 4));
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The order of a directory search depends on the file system; sorting makes the list the same
    // everywhere.
    std::sort(cards.begin(), cards.end(), CardNameLess());
    return cards;
}

std::wstring SimState::PlusNotePath(const std::wstring& card) const {
    return m_folder + L"\\cards\\" + StoredName(card) + L".plus";
}

bool SimState::WritePlusNote(const std::wstring& card, bool plus, std::wstring& why) const {
    const std::wstring path = PlusNotePath(card);
    if (plus) {
        return WriteText(path, L"Mifare Plus in security level 1\n", why);
    }
    if (!DeleteFileW(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
        why = L"cannot remove " + path;
        return false;
    }
    return true;
}

bool SimState::LoadCard(const std::wstring& card, MifareCard& result, std::wstring& why) const {
    const std::wstring path = CardPath(card);
    if (path.empty()) {
        why = L"not a card name: " + card;
        return false;
    }
    std::vector<BYTE> dump;
    if (!ReadWholeFile(path, dump)) {
        why = L"cannot read the card dump " + path;
        return false;
    }
    const bool plus = GetFileAttributesW(PlusNotePath(card).c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!MifareCard::FromDump(std::move(dump), result, why, plus)) {
        why = path + L": " + why;
        return false;
    }
    return true;
}

bool SimState::SaveCard(const std::wstring& card, const std::vector<BYTE>& dump,
                        std::wstring& why) const {
    // Parsed only as a check, before the old dump is touched; the bytes written are the ones
    // passed in.
    MifareCard checked;
    if (!MifareCard::FromDump(dump, checked, why)) {
        return false;
    }
    StateLock lock(m_folder);
    if (!lock.Held(why)) {
        return false;
    }
    // A name that is not valid ends here too, because its path is empty and CardExists is then
    // false.
    if (!CardExists(card)) {
        why = L"no card " + card;
        return false;
    }
    const std::wstring path = CardPath(card);
    if (!WriteWholeFile(path, dump)) {
        why = L"cannot write the card dump " + path;
        return false;
    }
    return true;
}

bool SimState::CreateCard(const std::wstring& card, const std::vector<BYTE>& dump,
                          std::wstring& why, bool plus) const {
    if (!IsValidCardName(card)) {
        why = L"a card name holds 1-64 letters, digits, '-' or '_' and is no device name, not '" +
              card + L"'";
        return false;
    }
    return StoreCard(card, dump, plus, false, why);
}

bool SimState::ReplaceCard(const std::wstring& card, const std::vector<BYTE>& dump, bool plus,
                           std::wstring& why) const {
    return StoreCard(card, dump, plus, true, why);
}

bool SimState::StoreCard(const std::wstring& card, const std::vector<BYTE>& dump, bool plus,
                         bool replacing, std::wstring& why) const {
    MifareCard checked;
    if (!MifareCard::FromDump(dump, checked, why, plus)) {
        return false;
    }
    StateLock lock(m_folder);
    if (!lock.Held(why)) {
        return false;
    }
    if (CardExists(card) != replacing) {
        why = replacing ? L"no card " + card : L"card " + StoredName(card) + L" exists already";
        return false;
    }
    // The note first: a dump is a card only once it is there.
    if (!WritePlusNote(card, plus, why)) {
        return false;
    }
    const std::wstring path = CardPath(card);
    if (!WriteWholeFile(path, dump)) {
        why = L"cannot write the card dump " + path;
        return false;
    }
    return true;
}

} // namespace readersim
