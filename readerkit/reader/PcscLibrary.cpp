#include "readerkit/reader/PcscLibrary.h"

#include <string>
#include <type_traits>

namespace {

// winscard.dll of the system folder, never another: it is no known DLL, so a
// bare name would take one beside the program first (a planted one).
HMODULE LoadSystemWinscard() {
    HMODULE library = LoadLibraryExW(L"winscard.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (library != nullptr || GetLastError() != ERROR_INVALID_PARAMETER) {
        return library;
    }
    // Windows 7 without the update that brought the flag: the full path.
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) {
        return nullptr;
    }
    return LoadLibraryExW((std::wstring(folder, length) + L"\\winscard.dll").c_str(), nullptr,
                          LOAD_WITH_ALTERED_SEARCH_PATH);
}

} // namespace

bool CPcscLibrary::Load() {
    if (IsLoaded()) {
        return true;
    }
    HMODULE library = LoadSystemWinscard();
    if (library == nullptr) {
        return false;
    }
    pcsc::EntryPoints entries;
    bool complete = true;
    pcsc::ForEachEntryPoint(entries, [&](const char* name, auto& pointer) {
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(
            reinterpret_cast<void*>(GetProcAddress(library, name)));
        complete &= pointer != nullptr;
    });
    CModule module(library);
    if (!complete) {
        return false;
    }
    m_module = std::move(module);
    m_entries = entries;
    return true;
}

DWORD CPcscContext::Open() {
    // Opening again gives up the earlier context first, since its handle is overwritten below.
    Release();
    pcsc::Context context = 0;
    const DWORD result =
        DWORD(m_library.Calls().EstablishContext(pcsc::SCOPE_USER, nullptr, nullptr, &context));
    if (result == pcsc::S_SUCCESS) {
        m_context = context;
        m_open = true;
    }
    return result;
}

void CPcscContext::Release() noexcept {
    if (m_open) {
        m_library.Calls().ReleaseContext(m_context);
        m_open = false;
    }
}
