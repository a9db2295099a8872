#include "readerkit/reader/ACR120Dll.h"

#include "readerkit/errors/TextConversion.h"
#include "readerkit/reader/DriverLibrary.h"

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
        for (int i = 0; i < 10; ++i) {
            std::swprintf(text + 2 * i, 3, L"%02X", bytes ? bytes[i] : 0);
        }
    }
    wchar_t text[21] = {};
};

unsigned Value(const UINT8* pointer) {
    return pointer ? *pointer : 0;
}
unsigned Value(const UINT32* pointer) {
    return pointer ? *pointer : 0;
}

} // namespace

bool CACR120Dll::Load(HMODULE executable) {
    Unload();
    HMODULE library = LoadLibraryBeside(executable, L"ACR120.dll");
    if (library == nullptr) {
        return false;
    }
    m_module = CModule(library);
    ResolveEntry(library, "ACR120_Open", m_open);
    ResolveEntry(library, "ACR120_Close", m_close);
    ResolveEntry(library, "ACR120_GetID", m_getId);
    ResolveEntry(library, "ACR120_ListTag", m_listTag);
    ResolveEntry(library, "ACR120_Select", m_select);
    ResolveEntry(library, "ACR120_MultiTagSelect", m_multiTagSelect);
    ResolveEntry(library, "ACR120_WriteMasterKey", m_writeMasterKey);
    ResolveEntry(library, "ACR120_Login", m_login);
    ResolveEntry(library, "ACR120_Read", m_read);
    ResolveEntry(library, "ACR120_Write", m_write);
    ResolveEntry(library, "ACR120_ReadValue", m_readValue);
    ResolveEntry(library, "ACR120_WriteValue", m_writeValue);
    ResolveEntry(library, "ACR120_Inc", m_inc);
    ResolveEntry(library, "ACR120_Dec", m_dec);
    ResolveEntry(library, "ACR120_ReadEEPROM", m_readEeprom);
    ResolveEntry(library, "ACR120_WriteEEPROM", m_writeEeprom);
    if (IsComplete()) {
        return true;
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return false;
}

void CACR120Dll::Unload() {
    if (!m_module || !m_module.Close()) {
        return;
    }
    m_open = nullptr;
    m_close = nullptr;
    m_getId = nullptr;
    m_listTag = nullptr;
    m_select = nullptr;
    m_multiTagSelect = nullptr;
    m_writeMasterKey = nullptr;
    m_login = nullptr;
    m_read = nullptr;
    m_write = nullptr;
    m_readValue = nullptr;
    m_writeValue = nullptr;
    m_inc = nullptr;
    m_dec = nullptr;
    m_readEeprom = nullptr;
    m_writeEeprom = nullptr;
}

bool CACR120Dll::IsComplete() const {
    return m_open && m_close && m_getId && m_listTag && m_select && m_multiTagSelect &&
           m_writeMasterKey && m_login && m_read && m_write && m_readValue && m_writeValue &&
           m_inc && m_dec && m_readEeprom && m_writeEeprom;
}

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
        if (path.empty()) {
            return true;
        }
        SYSTEMTIME now;
        GetLocalTime(&now);
        std::wstring line(callText.size() + 48, L'\0');
        const int length =
            std::swprintf(&line[0], line.size(), L"[%02u:%02u:%02u][tid=%u] %ls\r\n",
                          unsigned(now.wHour), unsigned(now.wMinute), unsigned(now.wSecond),
                          unsigned(GetCurrentThreadId()), callText.c_str());
        line.resize(length > 0 ? size_t(length) : 0);
        const std::string narrow = WideToNarrow(line);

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
    if (length >= 0) {
        try {
            WriteTrace(text);
        } catch (...) {
            // WriteTrace does not throw; building its argument might.
        }
    }
}

INT16 CACR120Dll::ACR120_Open(INT16 port, INT16 option) {
    const INT16 result = m_open(port, option);
    if (Tracing()) {
        Trace(L"ACR120_Open(%d,%d) = %d", port, option, result);
    }
    return result;
}

INT16 CACR120Dll::ACR120_Close(INT16 handle) {
    const INT16 result = m_close(handle);
    if (Tracing()) {
        Trace(L"ACR120_Close(%d) = %d", handle, result);
    }
    return result;
}

INT16 CACR120Dll::ACR120_GetID(INT16 handle, UINT8* stationCount, UINT8* stations) {
    const INT16 result = m_getId(handle, stationCount, stations);
    if (Tracing()) {
        Trace(L"ACR120_GetID(%d,*(%08llX)=%u,*(%08llX)=%u) = %d", handle, Address(stationCount),
              Value(stationCount), Address(stations), Value(stations), result);
    }
    return result;
}

INT16 CACR120Dll::ACR120_ListTag(INT16 handle, UINT8 station, UINT8* tagCount, UINT32* haveType,
                                 UINT8* tagTypes, UINT8* serialNumbers) {
    const INT16 result = m_listTag(handle, station, tagCount, haveType, tagTypes, serialNumbers);
    if (Tracing()) {
        Trace(L"ACR120_ListTag(%d,%u,*(%08llX)=%u,*(%08llX)=%u,*(%08llX)=%u,*(%08llX)=%ls) = %d",
              handle, unsigned(station), Address(tagCount), Value(tagCount), Address(haveType),
              Value(haveType), Address(tagTypes), Value(tagTypes), Address(serialNumbers),
              HexSerial(serialNumbers).text, result);
    }
    return result;
}

INT16 CACR120Dll::ACR120_MultiTagSelect(INT16 handle, UINT8 station, UINT8* serialNumber,
                                        UINT32* haveType, UINT8* tagType,
                                        UINT8* selectedSerialNumber) {
    const INT16 result =
        m_multiTagSelect(handle, station, serialNumber, haveType, tagType, selectedSerialNumber);
    if (Tracing()) {
        Trace(L"ACR120_MultiTagSelect(%d,%u,*(%08llX)=%ls,*(%08llX)=%u,*(%08llX)=%u,*(%08llX)=%ls) "
              L"= %d",
              handle, unsigned(station), Address(serialNumber), HexSerial(serialNumber).text,
              Address(haveType), Value(haveType), Address(tagType), Value(tagType),
              Address(selectedSerialNumber), HexSerial(selectedSerialNumber).text, result);
    }
    return result;
}

INT16 CACR120Dll::ACR120_WriteMasterKey(INT16 handle, UINT8 station, UINT8 keyNumber, UINT8* key) {
    const INT16 result = m_writeMasterKey(handle, station, keyNumber, key);
    if (Tracing()) {
        Trace(L"ACR120_WriteMasterKey(%d,%u,%u,%08llX) = %d", handle, unsigned(station),
              unsigned(keyNumber), Address(key), result);
    }
    return result;
}

INT16 CACR120Dll::ACR120_Login(INT16 handle, UINT8 station, UINT8 sector, UINT8 keyType,
                               INT32 storedKeyNumber, UINT8* key) {
    const INT16 result = m_login(handle, station, sector, keyType, storedKeyNumber, key);
    if (Tracing()) {
        Trace(L"ACR120_Login(%d,%u,%u,%u,%d,%08llX) = %d", handle, unsigned(station),
              unsigned(sector), unsigned(keyType), int(storedKeyNumber), Address(key), result);
    }
    return result;
}

INT16 CACR120Dll::ACR120_Read(INT16 handle, UINT8 station, UINT8 block, UINT8* data) {
    const INT16 result = m_read(handle, station, block, data);
    if (Tracing()) {
        Trace(L"ACR120_Read(%d,%u,%u,%08llX) = %d", handle, unsigned(station), unsigned(block),
              Address(data), result);
    }
    return result;
}

INT16 CACR120Dll::ACR120_Write(INT16 handle, UINT8 station, UINT8 block, UINT8* data) {
    const INT16 result = m_write(handle, station, block, data);
    if (Tracing()) {
        Trace(L"ACR120_Write(%d,%u,%u,%08llX) = %d", handle, unsigned(station), unsigned(block),
              Address(data), result);
    }
    return result;
}

INT16 CACR120Dll::ACR120_ReadEEPROM(INT16 handle, UINT8 station, UINT8 reg, UINT8* value) {
    const INT16 result = m_readEeprom(handle, station, reg, value);
    if (Tracing()) {
        Trace(L"ACR120_ReadEEPROM(%d,%u,%u,*(%08llX)=%u) = %d", handle, unsigned(station),
              unsigned(reg), Address(value), Value(value), result);
    }
    return result;
}

INT16 CACR120Dll::ACR120_WriteEEPROM(INT16 handle, UINT8 station, UINT8 reg, UINT8 value) {
    const INT16 result = m_writeEeprom(handle, station, reg, value);
    if (Tracing()) {
        Trace(L"ACR120_WriteEEPROM(%d,%u,%u,%u) = %d", handle, unsigned(station), unsigned(reg),
              unsigned(value), result);
    }
    return result;
}
