// Test fixtures over the simulated drivers: a private state folder per test
// and the drivers loaded from the test's own directory.
#pragma once

#include "readersim/SimControl.h"

#include <windows.h>

#include <cwchar>
#include <string>
#include <vector>

// The directory of the running test executable, with a final backslash.
std::wstring ExecutableDirectory();

// A fresh simulator state folder, set as READERSIM_HOME while it lives.
class SimStateFolder {
public:
    SimStateFolder();
    ~SimStateFolder();
    SimStateFolder(const SimStateFolder&) = delete;
    SimStateFolder& operator=(const SimStateFolder&) = delete;

    const std::wstring& Path() const { return m_path; }
    std::wstring CardPath(const std::wstring& card) const;
    std::vector<BYTE> CardDump(const std::wstring& card) const;
    // Replaces a card's memory, as another program writing the card would.
    bool WriteCardDump(const std::wstring& card, const std::vector<BYTE>& dump) const;

private:
    std::wstring m_path;
};

// One driver DLL loaded by full path, with its test controls, reset for a
// test: an ACR120 driver from the test's directory, the simulated smart card
// service (winscard.dll) from the system folder, where the kit loads it.
class LoadedDriver {
public:
    explicit LoadedDriver(const wchar_t* fileName);
    ~LoadedDriver();
    LoadedDriver(const LoadedDriver&) = delete;
    LoadedDriver& operator=(const LoadedDriver&) = delete;

    HMODULE Module() const { return m_module; }
    template <class T> T Get(const char* name) const {
        return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(m_module, name)));
    }
    CSimControl& Control() { return m_control; }

private:
    HMODULE m_module;
    CSimControl m_control;
};

// A PC/SC reader of the simulated service, and a port of each bus.
const wchar_t kPcscPort[] = L"PCSC:ReaderSim Contactless 0";
const wchar_t* const kBusPorts[] = {L"COM1", L"USB1", kPcscPort};

inline bool IsPcscPort(const wchar_t* port) {
    return std::wcsncmp(port, L"PCSC:", 5) == 0;
}

// Standard cards made by the fixtures.
extern const BYTE kUid1K[4];
extern const BYTE kUid4K[4];
extern const BYTE kUidUltraLight[7];
// A Mifare Classic card's 7-byte UID (its fifth byte is no check byte).
extern const BYTE kUidClassic7[7];
extern const BYTE kTransportKey[6];
