// The simulator's test controls: the journal of calls, injected results and
// exceptions, delays, cards leaving after N calls, and the overlap counter.
#include "readersim/SimControl.h"
#include "readersim/Simulator.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace readersim {

void Simulator::ResetControls() {
    CScopedLock lock(m_controlLock);
    m_journal.clear();
    m_injections.clear();
    m_delays.clear();
    m_leaveAfter = -1;
    m_leaveWithinCall = false;
    m_chaosOn = false;
    m_oddListThread = 0;
    m_reportedTagCount = -1;
    m_stationCount = 1;
    m_haveType = true;
    m_tagTypeOverride = -1;
    m_staleSerialBytes = false;
    m_pcscProfile = PcscProfile::Standard;
    m_idleResetLimit = 5000;
    m_readerAfterSizeQuery.clear();
    m_overlaps = 0;
    m_extraSeen = false;
    m_holdEntry.clear();
    SetEvent(m_callsReleased.Get());
}

void Simulator::SetReaderAfterSizeQuery(const std::wstring& port) {
    CScopedLock lock(m_controlLock);
    m_readerAfterSizeQuery = port;
}

std::wstring Simulator::TakeReaderAfterSizeQuery() {
    CScopedLock lock(m_controlLock);
    std::wstring port;
    port.swap(m_readerAfterSizeQuery);
    return port;
}

// A second injection for the same entry replaces the first. Without always, EnterCall removes it
// after one use.
void Simulator::InjectResult(const std::string& entry, INT16 result, bool always) {
    CScopedLock lock(m_controlLock);
    m_injections[entry] = {result, always};
}

// Holds one entry name at a time, and EnterCall clears it when that entry is called, so it strikes
// once.
void Simulator::InjectException(const std::string& entry) {
    CScopedLock lock(m_controlLock);
    m_exceptionEntry = entry;
}

void Simulator::ClearInjections() {
    CScopedLock lock(m_controlLock);
    m_injections.clear();
}

// The number is how many calls still pass: with 2, the cards leave before the third. Calls of
// every entry point count, from any thread.
void Simulator::LeaveFieldAfter(int calls) {
    CScopedLock lock(m_controlLock);
    m_leaveAfter = calls;
    m_leaveWithinCall = false;
}

// Shares its countdown with LeaveFieldAfter, so the later of the two settings wins. Here the
// chosen call does its work before the cards leave.
void Simulator::LeaveFieldDuring(int calls) {
    CScopedLock lock(m_controlLock);
    m_leaveAfter = calls;
    m_leaveWithinCall = true;
}

void Simulator::SetChaos(const SimChaos* chaos) {
    CScopedLock lock(m_controlLock);
    m_chaosOn = chaos != nullptr;
    if (chaos != nullptr) {
        m_chaos = *chaos;
        m_chaosThread = GetCurrentThreadId();
        // Both streams restart at 0, so setting the same chaos again replays the same decisions.
        m_chaosIndex[CHAOS_SESSION_STREAM] = m_chaosIndex[CHAOS_POLL_STREAM] = 0;
    }
    m_oddListThread = 0;
}

// Collects the odd list that EnterCall left for this thread, once. The thread check keeps a list
// call on another thread from taking it.
bool Simulator::TakeOddList(UINT32& detail) {
    CScopedLock lock(m_controlLock);
    if (m_oddListThread == 0 || m_oddListThread != GetCurrentThreadId()) {
        return false;
    }
    m_oddListThread = 0;
    detail = m_oddListDetail;
    return true;
}

INT16 Simulator::LeaveFieldAfterEffect(const char* entry, INT16 result) {
    {
        CScopedLock lock(m_lock);
        TakeAllCardsLocked();
    }
    // Only an exchange with the card loses its answer; the reader's own
    // calls (an Open's handle, a list already taken) answer as they did.
    static const char* const kCardCalls[] = {
        "ACR120_Select", "ACR120_MultiTagSelect", "ACR120_Login",      "ACR120_Read",
        "ACR120_Write",  "ACR120_ReadValue",      "ACR120_WriteValue", "ACR120_Inc",
        "ACR120_Dec",    "SCardReconnect",        "SCardTransmit"};
    const bool cardCall =
        std::any_of(std::begin(kCardCalls), std::end(kCardCalls),
                    [&](const char* name) { return std::strcmp(entry, name) == 0; });
    // A write that returned 0 now reports no card although it took effect; a result that was
    // already an error is kept.
    return result >= 0 && cardCall ? acr120::ERR_NO_CARD : result;
}

// Works only in 32-bit x86 builds, where extra must point to a readable and writable slot.
// Elsewhere nothing is touched and ExtraArgument keeps returning false.
void Simulator::TouchExtraArgument(UINT32* extra) noexcept {
#if defined(__i386__)
    m_extraBefore = *extra;
    *extra = SIM_EXTRA_ARGUMENT_MARK;
    m_extraAfter = *extra;
    m_extraSeen = true;
#else
    (void)extra;
#endif
}

bool Simulator::ExtraArgument(UINT32& before, UINT32& after) const {
    before = m_extraBefore;
    after = m_extraAfter;
    return m_extraSeen;
}

// Only one entry can be held at a time; a second call replaces the first name.
void Simulator::HoldCalls(const std::string& entry) {
    CScopedLock lock(m_controlLock);
    m_holdEntry = entry;
    ResetEvent(m_callsReleased.Get());
}

void Simulator::ReleaseCalls() {
    CScopedLock lock(m_controlLock);
    m_holdEntry.clear();
    SetEvent(m_callsReleased.Get());
}

void Simulator::SetDelay(const std::string& entry, DWORD milliseconds) {
    CScopedLock lock(m_controlLock);
    m_delays[entry] = milliseconds;
}

std::string Simulator::Journal() {
    CScopedLock lock(m_controlLock);
    std::string text;
    for (const std::string& line : m_journal) {
        text += line;
        text += '\n';
    }
    return text;
}

void Simulator::ClearJournal() {
    CScopedLock lock(m_controlLock);
    m_journal.clear();
}

// Gathers the faults due for this call under the control lock, then carries out the waits and the
// card removal after releasing it. Returns true when injected holds the result to give. The
// reference parameters are written only when a fault applies, so the caller must set them
// beforehand.
bool Simulator::EnterCall(const char* entry, INT16& injected, bool& failInside,
                          bool& leaveAfterEffect) {
    // The count includes this call, so above 1 means another is still inside. LeaveCall must
    // follow exactly once to take it down again.
    if (++m_inside > 1) {
        ++m_overlaps;
    }
    DWORD delay = 0;
    bool leaveNow = false;
    bool isInjected = false;
    bool held = false;
    {
        CScopedLock lock(m_controlLock);
        held = m_holdEntry == entry;
        const auto delayFound = m_delays.find(entry);
        if (delayFound != m_delays.end()) {
            delay = delayFound->second;
        }
        if (m_leaveAfter == 0) {
            leaveNow = !m_leaveWithinCall;
            leaveAfterEffect = m_leaveWithinCall;
            m_leaveAfter = -1;
        } else if (m_leaveAfter > 0) {
            --m_leaveAfter;
        }
        if (m_exceptionEntry == entry) {
            m_exceptionEntry.clear();
            failInside = true;
        }
        // A Close is skipped entirely and uses up no index, so it does not shift the faults of
        // later calls.
        if (m_chaosOn && std::strcmp(entry, "ACR120_Close") != 0) {
            const UINT32 stream =
                GetCurrentThreadId() == m_chaosThread ? CHAOS_SESSION_STREAM : CHAOS_POLL_STREAM;
            // The index moves on even when the action turns out not to apply, such as an odd list
            // on a call that is no list.
            const ChaosDecision chaos = DecideChaos(m_chaos, stream, m_chaosIndex[stream]++);
            const bool listCall = std::strncmp(entry, "ACR120_ListTag", 14) == 0;
            switch (chaos.action) {
            case ChaosAction::LeaveBefore:
                leaveNow = true;
                break;
            case ChaosAction::LeaveAfter:
                leaveAfterEffect = true;
                break;
            case ChaosAction::Fail:
                isInjected = true;
                injected = ChaosFailureCode(entry, chaos.detail);
                break;
            case ChaosAction::Delay:
                // Adds to any set delay. With a maximum of 50, detail 120 gives 1 + 120 % 51 = 19
                // ms; the added 1u keeps the divisor above zero when the maximum is 0.
                delay += 1 + chaos.detail % (m_chaos.maxDelayMilliseconds + 1u);
                break;
            case ChaosAction::OddList:
                if (listCall) {
                    m_oddListThread = GetCurrentThreadId();
                    m_oddListDetail = chaos.detail;
                }
                break;
            default:
                break;
            }
        }
        // Looked up after chaos, so a result injected by a test replaces one that chaos chose.
        const auto found = m_injections.find(entry);
        if (found != m_injections.end()) {
            isInjected = true;
            injected = found->second.first;
            if (!found->second.second) {
                m_injections.erase(found);
            }
        }
    }
    // Waits without the control lock, since ReleaseCalls needs that lock to set the event.
    if (held) {
        WaitForSingleObject(m_callsReleased.Get(), 60000);
    }
    if (delay > 0) {
        Sleep(delay);
    }
    // Runs after the waits, so the cards stay on the reader while the call is held or delayed.
    if (leaveNow) {
        CScopedLock lock(m_lock);
        TakeAllCardsLocked();
    }
    return isInjected;
}

void Simulator::LeaveCall(const std::string& journalLine) noexcept {
    // The line is noted before the count drops, so a call no longer counted has already been
    // through the journal step.
    Note(journalLine);
    --m_inside;
}

} // namespace readersim
