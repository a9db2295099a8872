/*
 * Finds and loads driver libraries by full path, from the folder of a chosen module. That home
 * module is shared by the whole process, and the program's own executable stands in when none is
 * set.
 */
#include "readerkit/reader/DriverLibrary.h"

#include <atomic>

bool DriverPathBeside(HMODULE module, const wchar_t* fileName, std::wstring& path) {
    // Long paths are read with a growing buffer instead of being cut at 260.
    std::wstring executable(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length =
            GetModuleFileNameW(module, &executable[0], static_cast<DWORD>(executable.size()));
        if (length == 0) {
            return false;
        }
        // A cut path returns the full buffer size, so only a smaller length is complete. The
        // buffer doubles from 260 up to 33280, then gives up.
        if (length < executable.size()) {
            executable.resize(length);
            break;
        }
        if (executable.size() >= 32768) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return false;
        }
        executable.resize(executable.size() * 2);
    }
    const size_t separator = executable.find_last_of(L"\\/");
    if (separator == std::wstring::npos) {
        SetLastError(ERROR_BAD_PATHNAME);
        return false;
    }
    path = executable.substr(0, separator + 1) + fileName;
    return true;
}

HMODULE LoadLibraryBeside(HMODULE module, const wchar_t* fileName) {
    std::wstring path;
    if (!DriverPathBeside(module, fileName, path)) {
        return nullptr;
    }
    // With this flag and a full path, the driver's own dependencies are searched for in its folder
    // too.
    return LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

namespace {
std::atomic<HMODULE> g_driverHome{nullptr};
} // namespace

void SetDriverHomeModule(HMODULE module) noexcept {
    g_driverHome = module;
}

HMODULE DriverHomeModule() noexcept {
    const HMODULE home = g_driverHome;
    return home != nullptr ? home : GetModuleHandleW(nullptr);
}
