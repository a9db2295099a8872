// The simulator's shared state on disk, changed by the readersim tool and by
// tests, and read by the drivers:
//   <state>/readers.txt   one port per line with a reader on it (COM1..COM8, USB1..USB8)
//   <state>/field.txt     "PORT CARD" per line: card CARD lies on the reader at PORT
//   <state>/cards/*.mfd   card memory as raw dumps, written through on every write
//   <state>/cards/*.plus  beside a 2K or 4K card's dump: the card is a Mifare Plus
//                         in security level 1 (a dump's size says the rest)
//   <state>/pcsc.txt      "stopped" while the simulated smart card service is
//                         stopped; absent or anything else while it runs
// A PC/SC reader's port is "PCSC:" and its name, whose words may fill a line.
// The state folder is %READERSIM_HOME%, or "simstate" beside the drivers.
//
// Several processes use one state at once: every change is made under a
// cross-process lock of the folder, and every file is replaced in one step, so
// a reader of a file sees it whole, old or new, and a reported success means
// the change is on disk.
#pragma once

#include "readersim/MifareCard.h"
#include "tools/wholefile/WholeFile.h"

#include <windows.h>

#include <string>
#include <vector>

namespace readersim {

struct FieldEntry {
    std::wstring port;
    std::wstring card;
};

// A card name is also a file name: 1 to 64 ASCII letters, digits, '-' and
// '_', and not a device name such as NUL or COM1. Names compare as Windows
// compares file names, without regard to case.
bool IsValidCardName(const std::wstring& name);
bool SameCardName(const std::wstring& a, const std::wstring& b);
struct CardNameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const;
};

// Port names are compared without regard to case and kept in upper case;
// a PC/SC reader's name keeps its case, and its prefix is spelt "PCSC:".
std::wstring NormalizePort(const std::wstring& port);
// Starts with "PCSC:" in any case.
bool HasPcscPrefix(const std::wstring& port);
// COMn or USBn with n from 1 to 8, or "PCSC:" and a name of 1 to 127
// printable characters in words one space apart.
bool IsSimulatedPort(const std::wstring& port);

// The name of the cross-process lock of a state folder: the same for every
// spelling of the folder ("Z:\sim", "z:/SIM/").
std::wstring StateLockName(const std::wstring& folder);

class SimState {
public:
    // %READERSIM_HOME% whatever its length, else "simstate" beside the module.
    static std::wstring FolderFor(HMODULE module);

    explicit SimState(std::wstring folder) : m_folder(std::move(folder)) {}
    const std::wstring& Folder() const { return m_folder; }

    // Creates the default state on first use: readers on COM1 and USB1 (shown
    // to port discovery), blank cards "blank1k" and "blank4k", empty fields.
    // Every start removes the temporary files of writers that have ended.
    bool EnsureCreated(std::wstring& why) const;

    // Each of these fails, saying why, when its file cannot be read whole; a
    // file that is not there is empty.
    bool Readers(std::vector<std::wstring>& readers, std::wstring& why) const;
    bool Field(std::vector<FieldEntry>& field, std::wstring& why) const;
    // False also when the readers cannot be read.
    bool HasReader(const std::wstring& port) const;

    // A card lies on one reader at a time.
    bool PutCard(const std::wstring& port, const std::wstring& card, std::wstring& why) const;
    // An empty card name takes every card off that reader; a named card that
    // does not lie there is an error.
    bool TakeCard(const std::wstring& port, const std::wstring& card, std::wstring& why) const;
    // Removing a reader takes its cards off. USB readers are numbered without
    // gaps, as port discovery numbers them: USBn needs USB1..USBn-1, and only
    // the last one can be removed. A USB reader is also shown to
    // port discovery, or hidden from it, as a device key in the registry; when
    // that cannot be done the reader still changes and note says so.
    bool SetReader(const std::wstring& port, bool attached, std::wstring& why,
                   std::wstring& note) const;

    // The simulated smart card service: running unless stopped.
    // Whether the simulated smart card service runs, and how many times it
    // has started again after a stop.
    bool ServiceRunning(UINT32* generation = nullptr) const;
    bool SetServiceRunning(bool running, std::wstring& why) const;

    // The card's file, under the name it has on disk when it exists; empty for
    // a name that is not valid.
    std::wstring CardPath(const std::wstring& card) const;
    bool CardExists(const std::wstring& card) const;
    // The name as it is stored, or the name given when there is no such card.
    std::wstring StoredName(const std::wstring& card) const;
    // Every dump file's name; those that are not valid card names too.
    std::vector<std::wstring> Cards() const;
    bool LoadCard(const std::wstring& card, MifareCard& result, std::wstring& why) const;
    // Replaces the card's dump; the card must exist (CreateCard makes one).
    bool SaveCard(const std::wstring& card, const std::vector<BYTE>& dump, std::wstring& why) const;
    // A new card, a Mifare Plus in security level 1 when plus is set.
    bool CreateCard(const std::wstring& card, const std::vector<BYTE>& dump, std::wstring& why,
                    bool plus = false) const;
    // The card made anew: its memory, and whether it is a Plus.
    bool ReplaceCard(const std::wstring& card, const std::vector<BYTE>& dump, bool plus,
                     std::wstring& why) const;

private:
    // The note that the card of that name is a Plus.
    std::wstring PlusNotePath(const std::wstring& card) const;
    bool WritePlusNote(const std::wstring& card, bool plus, std::wstring& why) const;
    // Writes the card's note and dump, when the card exists already exactly
    // if replacing is set.
    bool StoreCard(const std::wstring& card, const std::vector<BYTE>& dump, bool plus,
                   bool replacing, std::wstring& why) const;

    std::wstring m_folder;
};

} // namespace readersim
