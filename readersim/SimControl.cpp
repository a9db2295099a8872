// Test controls exported by both simulated drivers; the kit never resolves them.
#include "readersim/Simulator.h"

#include <cstring>

using namespace readersim;

#define READERSIM_EXPORT extern "C" __declspec(dllexport)

READERSIM_EXPORT void WINAPI Sim_Reset() {
    Sim().Reset();
}

READERSIM_EXPORT BOOL WINAPI Sim_PutCard(const wchar_t* port, const wchar_t* card) {
    return port && card && Sim().PutCard(port, card);
}

// A null card takes every card off that reader.
READERSIM_EXPORT BOOL WINAPI Sim_TakeCard(const wchar_t* port, const wchar_t* card) {
    return port && Sim().TakeCard(port, card ? card : L"");
}

// kind: 1 Mifare 1K, 2 Mifare 4K, 3 UltraLight; uid: 4 bytes (7 for UltraLight).
READERSIM_EXPORT BOOL WINAPI Sim_CreateCard(const wchar_t* card, int kind, const BYTE* uid) {
    if (card == nullptr || uid == nullptr || kind < 1 || kind > 3) {
        return FALSE;
    }
    const CardKind kinds[] = {CardKind::Mifare1K, CardKind::Mifare4K, CardKind::UltraLight};
    const size_t length = kind == 3 ? 7 : 4;
    return Sim().CreateCard(card, kinds[kind - 1], std::vector<BYTE>(uid, uid + length));
}

READERSIM_EXPORT void WINAPI Sim_InjectResult(const char* entry, INT16 result, BOOL always) {
    Sim().InjectResult(entry, result, always != FALSE);
}

READERSIM_EXPORT void WINAPI Sim_ClearInjections() {
    Sim().ClearInjections();
}

READERSIM_EXPORT void WINAPI Sim_LeaveFieldAfter(int calls) {
    Sim().LeaveFieldAfter(calls);
}

// -1 reports what was written.
READERSIM_EXPORT void WINAPI Sim_ReportTagCount(int count) {
    Sim().ReportTagCount(count);
}

READERSIM_EXPORT void WINAPI Sim_SetDelay(const char* entry, DWORD milliseconds) {
    Sim().SetDelay(entry, milliseconds);
}

READERSIM_EXPORT void WINAPI Sim_SetStationCount(int count) {
    Sim().SetStationCount(count);
}

READERSIM_EXPORT void WINAPI Sim_SetHaveType(BOOL haveType) {
    Sim().SetHaveType(haveType != FALSE);
}

// -1 reports each card's own type.
READERSIM_EXPORT void WINAPI Sim_SetTagType(int type) {
    Sim().SetTagTypeOverride(type);
}

READERSIM_EXPORT void WINAPI Sim_SetStaleSerialBytes(BOOL stale) {
    Sim().SetStaleSerialBytes(stale != FALSE);
}

READERSIM_EXPORT int WINAPI Sim_GetEeprom(int port) {
    return Sim().GetEeprom(port);
}

READERSIM_EXPORT void WINAPI Sim_SetEeprom(int port, int value) {
    Sim().SetEeprom(port, value);
}

// One line per call: "entry arguments = result". Returns the size needed,
// terminating zero included; copies what fits.
READERSIM_EXPORT int WINAPI Sim_GetJournal(char* buffer, int size) {
    const std::string journal = Sim().Journal();
    if (buffer != nullptr && size > 0) {
        const size_t count = std::min<size_t>(journal.size(), size_t(size) - 1);
        std::memcpy(buffer, journal.data(), count);
        buffer[count] = '\0';
    }
    return int(journal.size() + 1);
}

READERSIM_EXPORT void WINAPI Sim_ClearJournal() {
    Sim().ClearJournal();
}

READERSIM_EXPORT LONG WINAPI Sim_GetOverlapCount() {
    return Sim().OverlapCount();
}

// Entry point calls that have started and not yet returned.
READERSIM_EXPORT LONG WINAPI Sim_GetCallsInProgress() {
    return Sim().CallsInProgress();
}
