/*
 * Binds winscard.dll at run time and manages one service context over it. Load has to succeed
 * before CPcscContext::Open, which calls through the resolved table without testing it.
 */
#include "readerkit/reader/PcscLibrary.h"

#include <type_traits>

bool CPcscLibrary::Load() {
    if (IsLoaded()) {
        return true;
    }
    HMODULE library = LoadLibraryW(L"winscard.dll");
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
    // Both members are set only once every name has resolved, so IsLoaded never answers true over
    // a null entry.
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
