// The simulator's shared state on disk, changed by the readersim tool and by
// tests, and read by the drivers:
//   <state>/readers.txt   one port per line with a reader on it (COM1..COM8, USB1..USB8)
//   <state>/field.txt     "PORT CARD" per line: card CARD lies on the reader at PORT
//   <state>/cards/*.mfd   card memory as raw dumps, written through on every write
// The state folder is %READERSIM_HOME%, or "simstate" beside the drivers.
#pragma once

#include "readersim/MifareCard.h"

#include <windows.h>

#include <string>
#include <vector>

namespace readersim {

struct FieldEntry {
    std::wstring port;
    std::wstring card;
};

class SimState {
public:
    // The folder for a module (a driver or the tool) lying in its directory.
    static std::wstring FolderFor(HMODULE module);

    explicit SimState(std::wstring folder) : m_folder(std::move(folder)) {}
    const std::wstring& Folder() const { return m_folder; }

    // Creates the default state on first use: readers on COM1 and USB1, blank
    // cards "blank1k" and "blank4k", empty fields.
    bool EnsureCreated(std::wstring& why) const;

    std::vector<std::wstring> Readers() const;
    bool HasReader(const std::wstring& port) const;
    std::vector<FieldEntry> Field() const;
    bool WriteField(const std::vector<FieldEntry>& field) const;

    // A card lies on one reader at a time; false with the reason otherwise.
    bool PutCard(const std::wstring& port, const std::wstring& card, std::wstring& why) const;
    // An empty card name takes every card off that reader.
    bool TakeCard(const std::wstring& port, const std::wstring& card) const;
    bool SetReader(const std::wstring& port, bool attached) const;

    std::wstring CardPath(const std::wstring& card) const;
    bool CardExists(const std::wstring& card) const;
    std::vector<std::wstring> Cards() const;
    bool LoadCard(const std::wstring& card, MifareCard& result, std::wstring& why) const;
    bool SaveCard(const std::wstring& card, const std::vector<BYTE>& dump) const;

private:
    std::wstring m_folder;
};

// Whole-file helpers; the write replaces the file in one step.
bool ReadWholeFile(const std::wstring& path, std::vector<BYTE>& content);
bool WriteWholeFile(const std::wstring& path, const std::vector<BYTE>& content);

// Port names are compared without regard to case and kept in upper case.
std::wstring NormalizePort(const std::wstring& port);
// COMn or USBn with n from 1 to 8.
bool IsSimulatedPort(const std::wstring& port);

} // namespace readersim
