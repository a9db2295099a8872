/*
 * Calls the serial driver and, when a trace file is set, appends each traced call with its result
 * to that file. The members are generated from the entry point table: each makes its driver call,
 * then hands a format and values to Trace, which builds the text for WriteTrace. The atomic
 * m_tracing keeps untraced calls away from the lock, which guards the path itself. A failed trace
 * never changes the result that a member returns.
 */
#include "readerkit/reader/ACR120Dll.h"

#include "readerkit/errors/TextConversion.h"
#include "readerkit/reader/DriverLibrary.h"
#include "readerkit/reader/StackRestoringCall.h"

#include <cstdarg>
#include <cstdint>
#include <cwchar>
#include <new>

namespace {

// Addresses use the "%08X" form over the whole pointer: eight digits on x86,
// and on x64 as many as the address needs, so nothing is cut off.
unsigned long long Address(const void* pointer) {
    return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(pointer));
}

// 10 bytes as 20 upper-case hexadecimal digits.
struct HexSerial {
    explicit HexSerial(const UINT8* bytes) {
        // Each step writes two digits and a zero that the next step overwrites; the last one
        // starts at 18 and ends at 20, filling the 21 characters. A null pointer gives twenty
        // zeros.
        for (int i = 0; i < 10; ++i) {
            std::swprintf(text + 2 * i, 3, L"%02X", bytes ? bytes[i] : 0);
        }
    }
    wchar_t text[21] = {};
};

// A null pointer is traced as 0 instead of being read.
unsigned Value(const UINT8* pointer) {
    return pointer ? *pointer : 0;
}
unsigned Value(const UINT32* pointer) {
    return pointer ? *pointer : 0;
}

} // namespace

void CACR120Dll::SetTraceFile(const std::wstring& path) {
    CScopedLock lock(m_traceLock);
    m_traceFile = path;
    m_tracing = !m_traceFile.empty();
}

std::wstring CACR120Dll::GetTraceFile() const {
    CScopedLock lock(m_traceLock);
    return m_traceFile;
}

bool CACR120Dll::WriteTrace(const std::wstring& callText) noexcept {
    if (!Tracing()) {
        return true;
    }
    try {
        const std::wstring path = GetTraceFile();
        // The path may have been cleared since the Tracing test, which takes no lock; that counts
        // as trace off.
        if (path.empty()) {
            return true;
        }
        SYSTEMTIME now;
        GetLocalTime(&now);
        // The 48 extra characters cover the rest of the line: at most 27 for the time and thread
        // prefix, 2 for the line end and 1 for the ending zero.
        std::wstring line(callText.size() + 48, L'\0');
        const int length =
            std::swprintf(&line[0], line.size(), L"[%02u:%02u:%02u][tid=%u] %ls\r\n",
                          unsigned(now.wHour), unsigned(now.wMinute), unsigned(now.wSecond),
                          unsigned(GetCurrentThreadId()), callText.c_str());
        line.resize(length > 0 ? size_t(length) : 0);
        const std::string narrow = WideToNarrow(line);

        // The file is opened for each line, so a new path applies from the next one. OPEN_ALWAYS
        // keeps existing content, hence the move to the end below. Other programs may read the
        // file meanwhile, but a second writer is refused.
        CFileHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            return false;
        }
        bool written = false;
        LARGE_INTEGER start = {};
        if (SetFilePointerEx(file.Get(), start, nullptr, FILE_END)) {
            DWORD count = 0;
            written = WriteFile(file.Get(), narrow.data(), DWORD(narrow.size()), &count, nullptr) &&
                      count == narrow.size();
        }
        // The caller sees the error of the move or the write, not the close's.
        const DWORD error = GetLastError();
        file.Close();
        SetLastError(error);
        return written;
    } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    } catch (const CHResultException&) {
        return false;
    }
}

void CACR120Dll::Trace(const wchar_t* format, ...) noexcept {
    wchar_t text[512];
    va_list arguments;
    va_start(arguments, format);
    const int length = std::vswprintf(text, std::size(text), format, arguments);
    va_end(arguments);
    // Text that does not fit in 512 characters gives a negative length, and the line is dropped
    // rather than cut.
    if (length >= 0) {
        try {
            WriteTrace(text);
        } catch (...) {
            // WriteTrace does not throw; building its argument might.
        }
    }
}

// The traced members, from the table: the call, then its trace line when on.
#define TRACED_MEMBER_MAKING(call, Name, parameters, format, ...)                                  \
    INT16 CACR120Dll::ACR120_##Name parameters {                                                   \
        const INT16 result = call;                                                                 \
        if (Tracing()) {                                                                           \
            Trace(format, __VA_ARGS__, result);                                                    \
        }                                                                                          \
        return result;                                                                             \
    }
// The trace values are evaluated after the call, so output parameters show what the driver stored.
// The result is passed last, so each format in the table must end with a place for it.
#define TRACED_MEMBER_CALLED(Name, parameters, arguments, ...)                                     \
    TRACED_MEMBER_MAKING(m_entries.Name arguments, Name, parameters, __VA_ARGS__)
#define TRACED_MEMBER_GUARDED(Name, parameters, arguments, ...)                                    \
    TRACED_MEMBER_MAKING(RestoringStack(m_entries.Name) arguments, Name, parameters, __VA_ARGS__)
// Entries marked RESOLVED get no member here.
#define TRACED_MEMBER_RESOLVED(...)
// The use column is pasted into the macro name and so picks the CALLED, GUARDED or RESOLVED form.
#define TRACED_MEMBER(Name, parameters, arguments, use, ...)                                       \
    TRACED_MEMBER_##use(Name, parameters, arguments, __VA_ARGS__)
ACR120_SERIAL_ENTRY_POINTS(TRACED_MEMBER)
