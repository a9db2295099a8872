// Replaces the values of the system's serial port map for one scope and
// restores them afterwards.
#pragma once

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

inline const wchar_t kSerialPortMapKey[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

using Values = std::vector<std::pair<std::wstring, std::wstring>>;

// Replaces the serial port map's values for one test and restores them after.
class SerialPortMap {
public:
    SerialPortMap() {
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSerialPortMapKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &m_key, nullptr);
        // The values must be saved before Clear, as the destructor has no other source to restore
        // them from.
        m_saved = Read();
        Clear();
    }
    ~SerialPortMap() {
        // Removes what the test wrote first; Write only adds or overwrites, so new names would
        // otherwise stay beside the restored ones.
        Clear();
        Write(m_saved);
        RegCloseKey(m_key);
    }
    void Write(const Values& values) {
        for (const auto& value : values) {
            RegSetValueExW(m_key, value.first.c_str(), 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(value.second.c_str()),
                           DWORD((value.second.size() + 1) * sizeof(wchar_t)));
        }
    }

private:
    Values Read() {
        Values values;
        for (DWORD index = 0;; ++index) {
            wchar_t name[256], data[256];
            // Set anew for each value, since the call replaces the buffer sizes with the lengths
            // it found.
            DWORD nameLength = 256, dataSize = sizeof data, type = 0;
            if (RegEnumValueW(m_key, index, name, &nameLength, nullptr, &type,
                              reinterpret_cast<BYTE*>(data), &dataSize) != ERROR_SUCCESS) {
                break;
            }
            // Undoes the size computed in Write: 10 bytes / 2 - 1 = 4 characters, without the
            // terminator.
            values.emplace_back(name, std::wstring(data, dataSize / sizeof(wchar_t) - 1));
        }
        return values;
    }
    void Clear() {
        // Goes through a finished copy of the list. Deleting during the enumeration would shift
        // the indexes and skip values.
        for (const auto& value : Read()) {
            RegDeleteValueW(m_key, value.first.c_str());
        }
    }

    HKEY m_key = nullptr;
    Values m_saved;
};
