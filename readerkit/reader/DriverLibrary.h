// What both driver bindings share: the library found beside the executable,
// and its entry points resolved by export name from the library's table
// (ACR120Api.h).
#pragma once

#include "readerkit/reader/ACR120Api.h"
#include "readerkit/win32/Handles.h"

#include <string>
#include <type_traits>

// The full path of fileName in the directory of the module's file. Only that
// directory is ever used: a path that cannot be built gives false and leaves
// the system's last error set, so no library search can reach the current
// directory.
bool DriverPathBeside(HMODULE module, const wchar_t* fileName, std::wstring& path);

// The module the reader object loads the driver libraries beside: the
// executable, unless a DLL that carries the kit names itself (readerkit.dll,
// whose host may be any program).
void SetDriverHomeModule(HMODULE module) noexcept;
HMODULE DriverHomeModule() noexcept;

// Loads fileName from beside the module, its own dependencies searched in its
// directory first; null with the loader's last error otherwise.
HMODULE LoadLibraryBeside(HMODULE module, const wchar_t* fileName);

// One driver library and its entry points (acr120::SerialEntryPoints or
// acr120::usb::UsbEntryPoints): the base of both bindings, which unloads the
// library when it goes.
template <class EntryPoints> class CDriverLibrary {
public:
    explicit CDriverLibrary(const wchar_t* fileName) : m_fileName(fileName) {}
    ~CDriverLibrary() { Unload(); }
    CDriverLibrary(const CDriverLibrary&) = delete;
    CDriverLibrary& operator=(const CDriverLibrary&) = delete;

    // Unloads, then loads the library from the executable's directory and
    // resolves every entry point. False with the system's last error
    // otherwise: the loader's, or ERROR_PROC_NOT_FOUND (127) with
    // MissingEntryPoint naming the first entry point the library lacks; the
    // library then stays loaded until Unload.
    bool Load(HMODULE executable) {
        Unload();
        m_missing = nullptr;
        HMODULE library = LoadLibraryBeside(executable, m_fileName);
        if (library == nullptr) {
            return false;
        }
        m_module = CModule(library);
        acr120::ForEachEntryPoint(m_entries, [&](const char* name, auto& pointer) {
            pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(
                reinterpret_cast<void*>(GetProcAddress(library, name)));
            if (pointer == nullptr && m_missing == nullptr) {
                m_missing = name;
            }
        });
        if (IsComplete()) {
            return true;
        }
        SetLastError(ERROR_PROC_NOT_FOUND);
        return false;
    }

    // Frees the library; the entry points are forgotten once it is freed.
    void Unload() {
        if (!m_module || !m_module.Close()) {
            return;
        }
        m_entries = EntryPoints();
    }

    bool IsComplete() const {
        bool complete = true;
        EntryPoints entries = m_entries;
        acr120::ForEachEntryPoint(
            entries, [&](const char*, auto& pointer) { complete &= pointer != nullptr; });
        return complete;
    }

    // The first entry point the last Load did not find; null when none.
    const char* MissingEntryPoint() const { return m_missing; }

protected:
    EntryPoints m_entries;

private:
    const wchar_t* const m_fileName;
    CModule m_module;
    const char* m_missing = nullptr;
};
