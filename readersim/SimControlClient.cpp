#include "readersim/SimControl.h"

#include <sstream>

namespace {

// T is deduced from the member, so the pointer's declared signature must match the export; the
// cast checks nothing.
template <class T> void Bind(HMODULE driver, const char* name, T& slot) {
    slot = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(driver, name)));
}

} // namespace

CSimControl::CSimControl(HMODULE driver) {
    Bind(driver, "Sim_Reset", Reset);
    Bind(driver, "Sim_PutCard", PutCard);
    Bind(driver, "Sim_TakeCard", TakeCard);
    Bind(driver, "Sim_CreateCard", CreateCard);
    Bind(driver, "Sim_CreateCardWithUid", CreateCardWithUid);
    Bind(driver, "Sim_SetReader", SetReader);
    Bind(driver, "Sim_InjectResult", InjectResult);
    Bind(driver, "Sim_InjectException", InjectException);
    Bind(driver, "Sim_ClearInjections", ClearInjections);
    Bind(driver, "Sim_LeaveFieldAfter", LeaveFieldAfter);
    Bind(driver, "Sim_LeaveFieldDuring", LeaveFieldDuring);
    Bind(driver, "Sim_ReportTagCount", ReportTagCount);
    Bind(driver, "Sim_SetDelay", SetDelay);
    Bind(driver, "Sim_SetChaos", SetChaos);
    Bind(driver, "Sim_SetStationCount", SetStationCount);
    Bind(driver, "Sim_SetHaveType", SetHaveType);
    Bind(driver, "Sim_SetTagType", SetTagType);
    Bind(driver, "Sim_SetStaleSerialBytes", SetStaleSerialBytes);
    Bind(driver, "Sim_GetEeprom", GetEeprom);
    Bind(driver, "Sim_SetEeprom", SetEeprom);
    Bind(driver, "Sim_GetJournal", GetJournalText);
    Bind(driver, "Sim_ClearJournal", ClearJournal);
    Bind(driver, "Sim_GetOverlapCount", GetOverlapCount);
    Bind(driver, "Sim_GetCallsInProgress", GetCallsInProgress);
    Bind(driver, "Sim_GetExtraArgument", GetExtraArgument);
    Bind(driver, "Sim_HoldCalls", HoldCalls);
    Bind(driver, "Sim_ReleaseCalls", ReleaseCalls);
    Bind(driver, "Sim_SetPcscProfile", SetPcscProfile);
    Bind(driver, "Sim_SetServiceRunning", SetServiceRunning);
    Bind(driver, "Sim_SetIdleResetLimit", SetIdleResetLimit);
    Bind(driver, "Sim_AddReaderAfterSizeQuery", AddReaderAfterSizeQuery);
}

bool CSimControl::IsComplete() const {
    return Reset && PutCard && TakeCard && CreateCard && CreateCardWithUid && SetReader &&
           InjectResult && InjectException && ClearInjections && LeaveFieldAfter &&
           LeaveFieldDuring && ReportTagCount && SetDelay && SetChaos && SetStationCount &&
           SetHaveType && SetTagType && SetStaleSerialBytes && GetEeprom && SetEeprom &&
           GetJournalText && ClearJournal && GetOverlapCount && GetCallsInProgress &&
           GetExtraArgument && HoldCalls && ReleaseCalls && SetPcscProfile && SetServiceRunning &&
           SetIdleResetLimit && AddReaderAfterSizeQuery;
}

std::vector<SimJournalEntry> CSimControl::Journal() const {
    // The first call only asks for the size, terminating zero included: the text "A = 0" with its
    // newline needs 7. The second call copies, and the resize then drops the zero.
    std::string text(size_t(GetJournalText(nullptr, 0)), '\0');
    GetJournalText(&text[0], int(text.size()));
    text.resize(text.size() - 1);
    std::vector<SimJournalEntry> entries;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        SimJournalEntry entry;
        words >> entry.entry;
        std::string word;
        // Words up to the equals sign are arguments, kept as text because they may be hexadecimal
        // or "null". "ACR120_Close 1 = 0" gives one argument, "1", and result 0.
        while (words >> word && word != "=") {
            entry.arguments.push_back(word);
        }
        words >> entry.result;
        entries.push_back(entry);
    }
    return entries;
}

std::vector<SimJournalEntry> CSimControl::Calls(const std::string& entry) const {
    std::vector<SimJournalEntry> calls;
    // Fetches and parses the whole journal anew on each call, so later driver calls show up only
    // in a new list.
    for (const SimJournalEntry& e : Journal()) {
        if (e.entry == entry) {
            calls.push_back(e);
        }
    }
    return calls;
}
