// The test controls of a loaded simulated driver, bound by name.
#pragma once

#include "readersim/SimChaos.h"

#include <windows.h>

#include <string>
#include <vector>

// What the wide test variant's ACR120_Inc writes through its extra argument.
const UINT32 SIM_EXTRA_ARGUMENT_MARK = 0xA5C3E10Fu;

struct SimJournalEntry {
    std::string entry;
    std::vector<std::string> arguments;
    int result = 0;
};

class CSimControl {
public:
    explicit CSimControl(HMODULE driver);
    bool IsComplete() const;

    void(WINAPI* Reset)() = nullptr;
    BOOL(WINAPI* PutCard)(const wchar_t* port, const wchar_t* card) = nullptr;
    BOOL(WINAPI* TakeCard)(const wchar_t* port, const wchar_t* card) = nullptr;
    // kind: 1 1K, 2 4K, 3 UltraLight, 4 Mini, 5 2K, 6 Plus SL1 2K, 7 Plus SL1 4K;
    // a UID of 4 bytes (7 for an UltraLight), or of uidLength (4 or 7).
    BOOL(WINAPI* CreateCard)(const wchar_t* card, int kind, const BYTE* uid) = nullptr;
    BOOL(WINAPI* CreateCardWithUid)
    (const wchar_t* card, int kind, const BYTE* uid, int uidLength) = nullptr;
    BOOL(WINAPI* SetReader)(const wchar_t* port, BOOL attached) = nullptr;
    void(WINAPI* InjectResult)(const char* entry, INT16 result, BOOL always) = nullptr;
    void(WINAPI* InjectException)(const char* entry) = nullptr;
    void(WINAPI* ClearInjections)() = nullptr;
    void(WINAPI* LeaveFieldAfter)(int calls) = nullptr;
    void(WINAPI* LeaveFieldDuring)(int calls) = nullptr;
    void(WINAPI* ReportTagCount)(int count) = nullptr;
    void(WINAPI* SetDelay)(const char* entry, DWORD milliseconds) = nullptr;
    // The calling thread's calls are the session's; null turns chaos off.
    void(WINAPI* SetChaos)(const readersim::SimChaos* chaos) = nullptr;
    void(WINAPI* SetStationCount)(int count) = nullptr;
    void(WINAPI* SetHaveType)(BOOL haveType) = nullptr;
    void(WINAPI* SetTagType)(int type) = nullptr;
    void(WINAPI* SetStaleSerialBytes)(BOOL stale) = nullptr;
    int(WINAPI* GetEeprom)(int port) = nullptr;
    void(WINAPI* SetEeprom)(int port, int value) = nullptr;
    int(WINAPI* GetJournalText)(char* buffer, int size) = nullptr;
    void(WINAPI* ClearJournal)() = nullptr;
    LONG(WINAPI* GetOverlapCount)() = nullptr;
    LONG(WINAPI* GetCallsInProgress)() = nullptr;
    // What the wide variant's ACR120_Inc read through its extra argument, and
    // read back after writing SIM_EXTRA_ARGUMENT_MARK; FALSE when untouched.
    BOOL(WINAPI* GetExtraArgument)(UINT32* before, UINT32* after) = nullptr;
    // Calls of the entry point wait inside the driver, counted by
    // GetCallsInProgress, until ReleaseCalls (a minute at most).
    void(WINAPI* HoldCalls)(const char* entry) = nullptr;
    // PC/SC: 0 answers as most readers do; 1 another maker's (6F xx, keys in
    // non-volatile memory only); 2 key numbers 80-159 volatile; 3 key types
    // as key numbers; 4 a T=0 reader; 5 GET DATA answered 6C xx; 6 GET DATA
    // answered 61 xx.
    void(WINAPI* SetPcscProfile)(int profile) = nullptr;
    // How long a PC/SC transaction may stay idle before the card is reset.
    void(WINAPI* SetIdleResetLimit)(DWORD milliseconds) = nullptr;
    // A PC/SC reader attached right after the next list call that asks for
    // the list's length only.
    void(WINAPI* AddReaderAfterSizeQuery)(const wchar_t* port) = nullptr;
    // Stops or starts the simulated smart card service, for every process.
    BOOL(WINAPI* SetServiceRunning)(BOOL running) = nullptr;
    void(WINAPI* ReleaseCalls)() = nullptr;

    std::vector<SimJournalEntry> Journal() const;
    // Entries of one entry point only.
    std::vector<SimJournalEntry> Calls(const std::string& entry) const;
};
