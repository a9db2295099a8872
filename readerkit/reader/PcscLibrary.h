// Binding of the smart card service's library, winscard.dll of the system
// folder (never one beside the program), loaded the first time a PC/SC reader
// is listed or opened. Windows always has it; where the service is not
// running, its calls say so.
#pragma once

#include "readerkit/reader/PcscApi.h"
#include "readerkit/win32/Handles.h"

class CPcscLibrary {
public:
    CPcscLibrary() = default;
    CPcscLibrary(const CPcscLibrary&) = delete;
    CPcscLibrary& operator=(const CPcscLibrary&) = delete;

    // Loads the library and resolves every entry point the kit calls; false
    // when either fails. A loaded library stays until the binding goes.
    bool Load();
    bool IsLoaded() const { return static_cast<bool>(m_module); }
    const pcsc::EntryPoints& Calls() const { return m_entries; }

private:
    CModule m_module;
    pcsc::EntryPoints m_entries;
};

// One context of the service, released when it goes: established by Open,
// which gives the service's result.
class CPcscContext {
public:
    explicit CPcscContext(const CPcscLibrary& library) : m_library(library) {}
    ~CPcscContext() { Release(); }
    CPcscContext(const CPcscContext&) = delete;
    CPcscContext& operator=(const CPcscContext&) = delete;

    DWORD Open();
    void Release() noexcept;
    bool IsOpen() const { return m_open; }
    pcsc::Context Get() const { return m_context; }

private:
    const CPcscLibrary& m_library;
    pcsc::Context m_context = 0;
    bool m_open = false;
};
