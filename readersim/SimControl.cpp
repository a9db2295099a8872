// Test controls exported by both simulated drivers; the kit never resolves them.
// Like the entry points, none lets a failure cross the C boundary: a control
// that fails returns its failure value, or does nothing.
#include "readersim/Simulator.h"

#include <cstring>

using namespace readersim;

#define READERSIM_EXPORT extern "C" __declspec(dllexport)

namespace {

template <class Result, class Body> Result Control(Result failed, Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return failed;
    }
}

template <class Body> void Control(Body&& body) noexcept {
    try {
        body();
    } catch (...) {
    }
}

} // namespace

READERSIM_EXPORT void WINAPI Sim_Reset() {
    Control([] { Sim().Reset(); });
}

READERSIM_EXPORT BOOL WINAPI Sim_PutCard(const wchar_t* port, const wchar_t* card) {
    return Control(FALSE, [&]() -> BOOL { return port && card && Sim().PutCard(port, card); });
}

// A null card takes every card off that reader.
READERSIM_EXPORT BOOL WINAPI Sim_TakeCard(const wchar_t* port, const wchar_t* card) {
    return Control(FALSE,
                   [&]() -> BOOL { return port && Sim().TakeCard(port, card ? card : L""); });
}

// kind: 1 Mifare 1K, 2 Mifare 4K, 3 UltraLight, 4 Mini, 5 2K, 6 Plus SL1 2K,
// 7 Plus SL1 4K (the kit's card types, then the Plus cards); uid: uidLength
// bytes, 4 or 7 for a Classic or Plus card, 7 for an UltraLight. An existing
// card is replaced by a blank one.
READERSIM_EXPORT BOOL WINAPI Sim_CreateCardWithUid(const wchar_t* card, int kind, const BYTE* uid,
                                                   int uidLength) {
    return Control(FALSE, [&]() -> BOOL {
        if (card == nullptr || uid == nullptr || kind < 1 || kind > 7) {
            return FALSE;
        }
        const CardKind kinds[] = {CardKind::Mifare1K,   CardKind::Mifare4K, CardKind::UltraLight,
                                  CardKind::MifareMini, CardKind::Mifare2K, CardKind::PlusSL1_2K,
                                  CardKind::PlusSL1_4K};
        const std::vector<BYTE> bytes(uid,
                                      uid + (uidLength == 4 || uidLength == 7 ? uidLength : 0));
        const bool fits = kind == 3 ? bytes.size() == 7 : MifareCard::UidFitsDump(bytes);
        return fits && Sim().CreateCard(card, kinds[kind - 1], bytes);
    });
}

// As Sim_CreateCardWithUid, with a UID of 4 bytes (7 for an UltraLight).
READERSIM_EXPORT BOOL WINAPI Sim_CreateCard(const wchar_t* card, int kind, const BYTE* uid) {
    return Sim_CreateCardWithUid(card, kind, uid, kind == 3 ? 7 : 4);
}

// Attaches or detaches a reader as "readersim reader add|remove" does; false
// also when port discovery could not be told of a USB reader.
READERSIM_EXPORT BOOL WINAPI Sim_SetReader(const wchar_t* port, BOOL attached) {
    return Control(FALSE,
                   [&]() -> BOOL { return port && Sim().SetReader(port, attached != FALSE); });
}

// PC/SC readers: 0 answers as most readers do, 1 and on as the readers that
// differ (PcscProfile, in its order); any other number as 0.
READERSIM_EXPORT void WINAPI Sim_SetPcscProfile(int profile) {
    Control([&] {
        Sim().SetPcscProfile(profile >= 0 && profile <= int(PcscProfile::GetDataResponse)
                                 ? PcscProfile(profile)
                                 : PcscProfile::Standard);
    });
}

READERSIM_EXPORT void WINAPI Sim_SetIdleResetLimit(DWORD milliseconds) {
    Control([&] { Sim().SetIdleResetLimit(milliseconds); });
}

READERSIM_EXPORT void WINAPI Sim_AddReaderAfterSizeQuery(const wchar_t* port) {
    Control([&] { Sim().SetReaderAfterSizeQuery(port ? port : L""); });
}

// Stops or starts the simulated smart card service, for every process.
READERSIM_EXPORT BOOL WINAPI Sim_SetServiceRunning(BOOL running) {
    return Control(FALSE, [&]() -> BOOL { return Sim().SetServiceRunning(running != FALSE); });
}

READERSIM_EXPORT void WINAPI Sim_InjectResult(const char* entry, INT16 result, BOOL always) {
    Control([&] { Sim().InjectResult(entry ? entry : "", result, always != FALSE); });
}

READERSIM_EXPORT void WINAPI Sim_InjectException(const char* entry) {
    Control([&] { Sim().InjectException(entry ? entry : ""); });
}

READERSIM_EXPORT void WINAPI Sim_ClearInjections() {
    Control([] { Sim().ClearInjections(); });
}

READERSIM_EXPORT void WINAPI Sim_LeaveFieldAfter(int calls) {
    Control([&] { Sim().LeaveFieldAfter(calls); });
}

READERSIM_EXPORT void WINAPI Sim_LeaveFieldDuring(int calls) {
    Control([&] { Sim().LeaveFieldDuring(calls); });
}

// -1 reports what was written.
READERSIM_EXPORT void WINAPI Sim_ReportTagCount(int count) {
    Control([&] { Sim().ReportTagCount(count); });
}

READERSIM_EXPORT void WINAPI Sim_SetDelay(const char* entry, DWORD milliseconds) {
    Control([&] { Sim().SetDelay(entry ? entry : "", milliseconds); });
}

// Null turns chaos off.
READERSIM_EXPORT void WINAPI Sim_SetChaos(const readersim::SimChaos* chaos) {
    Control([&] { Sim().SetChaos(chaos); });
}

READERSIM_EXPORT void WINAPI Sim_SetStationCount(int count) {
    Control([&] { Sim().SetStationCount(count); });
}

READERSIM_EXPORT void WINAPI Sim_SetHaveType(BOOL haveType) {
    Control([&] { Sim().SetHaveType(haveType != FALSE); });
}

// -1 reports each card's own type.
READERSIM_EXPORT void WINAPI Sim_SetTagType(int type) {
    Control([&] { Sim().SetTagTypeOverride(type); });
}

READERSIM_EXPORT void WINAPI Sim_SetStaleSerialBytes(BOOL stale) {
    Control([&] { Sim().SetStaleSerialBytes(stale != FALSE); });
}

READERSIM_EXPORT int WINAPI Sim_GetEeprom(int port) {
    return Control(-1, [&] { return Sim().GetEeprom(port); });
}

READERSIM_EXPORT void WINAPI Sim_SetEeprom(int port, int value) {
    Control([&] { Sim().SetEeprom(port, value); });
}

// One line per call: "entry arguments = result", the latest calls only.
// Returns the size needed, terminating zero included; copies what fits.
READERSIM_EXPORT int WINAPI Sim_GetJournal(char* buffer, int size) {
    return Control(0, [&] {
        const std::string journal = Sim().Journal();
        if (buffer != nullptr && size > 0) {
            const size_t count = std::min<size_t>(journal.size(), size_t(size) - 1);
            std::memcpy(buffer, journal.data(), count);
            buffer[count] = '\0';
        }
        return int(journal.size() + 1);
    });
}

READERSIM_EXPORT void WINAPI Sim_ClearJournal() {
    Control([] { Sim().ClearJournal(); });
}

READERSIM_EXPORT LONG WINAPI Sim_GetOverlapCount() {
    return Control(LONG(0), [] { return Sim().OverlapCount(); });
}

// Entry point calls that have started and not yet returned.
READERSIM_EXPORT LONG WINAPI Sim_GetCallsInProgress() {
    return Control(LONG(0), [] { return Sim().CallsInProgress(); });
}

// What the wide test variant's ACR120_Inc read through its extra argument and
// read back after writing its mark; FALSE when it has not touched one.
READERSIM_EXPORT BOOL WINAPI Sim_GetExtraArgument(UINT32* before, UINT32* after) {
    return Control(FALSE, [&]() -> BOOL {
        UINT32 seenBefore = 0, seenAfter = 0;
        const bool seen = Sim().ExtraArgument(seenBefore, seenAfter);
        if (before != nullptr) {
            *before = seenBefore;
        }
        if (after != nullptr) {
            *after = seenAfter;
        }
        return seen;
    });
}

// Calls of the entry point wait inside the driver until Sim_ReleaseCalls.
READERSIM_EXPORT void WINAPI Sim_HoldCalls(const char* entry) {
    Control([&] {
        if (entry != nullptr) {
            Sim().HoldCalls(entry);
        }
    });
}

READERSIM_EXPORT void WINAPI Sim_ReleaseCalls() {
    Control([] { Sim().ReleaseCalls(); });
}
