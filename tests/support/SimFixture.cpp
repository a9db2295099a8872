#include "support/SimFixture.h"

#include "readersim/SimState.h"

#include <gtest/gtest.h>

#include <atomic>

const BYTE kUid1K[4] = {0x11, 0x22, 0x33, 0x44};
const BYTE kUid4K[4] = {0xA1, 0xB2, 0xC3, 0xD4};
const BYTE kUidUltraLight[7] = {0x04, 0x51, 0x62, 0x73, 0x84, 0x95, 0xA6};
const BYTE kUidClassic7[7] = {0x04, 0x3A, 0x5C, 0x7E, 0x91, 0xB2, 0xD3};
const BYTE kTransportKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

std::wstring ExecutableDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring directory(path, length);
    return directory.substr(0, directory.find_last_of(L'\\') + 1);
}

namespace {

// Works depth first, because RemoveDirectoryW removes only empty directories. A path that does not
// exist passes through without effect.
void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            // Following these two entries would lead back to this directory or its parent.
            if (name == L"." || name == L"..") {
                continue;
            }
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(path + L"\\" + name);
            } else {
                DeleteFileW((path + L"\\" + name).c_str());
            }
        } while (FindNextFileW(search, &found));
        // Closed before the directory is removed, as an open search handle would keep it in use.
        FindClose(search);
    }
    RemoveDirectoryW(path.c_str());
}

} // namespace

SimStateFolder::SimStateFolder() {
    static std::atomic<int> sequence{0};
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    m_path = std::wstring(temp) + L"readersim-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
             std::to_wstring(++sequence);
    // Process ids are reused, so an earlier run that was cut short may have left a folder of the
    // same name.
    RemoveTree(m_path);
    SetEnvironmentVariableW(L"READERSIM_HOME", m_path.c_str());
}

SimStateFolder::~SimStateFolder() {
    SetEnvironmentVariableW(L"READERSIM_HOME", nullptr);
    RemoveTree(m_path);
}

std::wstring SimStateFolder::CardPath(const std::wstring& card) const {
    return m_path + L"\\cards\\" + card + L".mfd";
}

std::vector<BYTE> SimStateFolder::CardDump(const std::wstring& card) const {
    std::vector<BYTE> dump;
    ReadWholeFile(CardPath(card), dump);
    return dump;
}

bool SimStateFolder::WriteCardDump(const std::wstring& card, const std::vector<BYTE>& dump) const {
    return WriteWholeFile(CardPath(card), dump);
}

namespace {

// Where the kit finds the driver: the ACR120 drivers beside the program, the
// smart card service in the system folder (the simulated one installed there).
std::wstring DriverPath(const wchar_t* fileName) {
    if (_wcsicmp(fileName, L"winscard.dll") != 0) {
        return ExecutableDirectory() + fileName;
    }
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    return std::wstring(folder, length) + L"\\" + fileName;
}

} // namespace

LoadedDriver::LoadedDriver(const wchar_t* fileName)
    : m_module(
          LoadLibraryExW(DriverPath(fileName).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)),
      m_control(m_module) {
    if (m_module == nullptr || !m_control.IsComplete()) {
        ADD_FAILURE() << "cannot load the simulated driver";
        return;
    }
    m_control.Reset();
}

LoadedDriver::~LoadedDriver() {
    if (m_module != nullptr) {
        FreeLibrary(m_module);
    }
}
