// The simulator's test controls: the journal of calls, injected results and
// exceptions, delays, cards leaving after N calls, and the overlap counter.
#include "readersim/Simulator.h"

namespace readersim {

void Simulator::ResetControls() {
    CScopedLock lock(m_controlLock);
    m_journal.clear();
    m_injections.clear();
    m_delays.clear();
    m_leaveAfter = -1;
    m_leaveWithinCall = false;
    m_reportedTagCount = -1;
    m_stationCount = 1;
    m_haveType = true;
    m_tagTypeOverride = -1;
    m_staleSerialBytes = false;
    m_overlaps = 0;
}

void Simulator::InjectResult(const std::string& entry, INT16 result, bool always) {
    CScopedLock lock(m_controlLock);
    m_injections[entry] = {result, always};
}

void Simulator::InjectException(const std::string& entry) {
    CScopedLock lock(m_controlLock);
    m_exceptionEntry = entry;
}

void Simulator::ClearInjections() {
    CScopedLock lock(m_controlLock);
    m_injections.clear();
}

void Simulator::LeaveFieldAfter(int calls) {
    CScopedLock lock(m_controlLock);
    m_leaveAfter = calls;
    m_leaveWithinCall = false;
}

void Simulator::LeaveFieldDuring(int calls) {
    CScopedLock lock(m_controlLock);
    m_leaveAfter = calls;
    m_leaveWithinCall = true;
}

INT16 Simulator::LeaveFieldAfterEffect(INT16 result) {
    CScopedLock lock(m_lock);
    TakeAllCardsLocked();
    return result < 0 ? result : acr120::ERR_NO_CARD;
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

bool Simulator::EnterCall(const char* entry, INT16& injected, bool& failInside,
                          bool& leaveAfterEffect) {
    if (++m_inside > 1) {
        ++m_overlaps;
    }
    DWORD delay = 0;
    bool leaveNow = false;
    bool isInjected = false;
    {
        CScopedLock lock(m_controlLock);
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
        const auto found = m_injections.find(entry);
        if (found != m_injections.end()) {
            isInjected = true;
            injected = found->second.first;
            if (!found->second.second) {
                m_injections.erase(found);
            }
        }
    }
    if (delay > 0) {
        Sleep(delay);
    }
    if (leaveNow) {
        CScopedLock lock(m_lock);
        TakeAllCardsLocked();
    }
    return isInjected;
}

void Simulator::LeaveCall(const std::string& journalLine) noexcept {
    {
        CScopedLock lock(m_controlLock);
        try {
            m_journal.push_back(journalLine);
            if (m_journal.size() > JOURNAL_LIMIT) {
                m_journal.pop_front();
            }
        } catch (...) {
            // A call is not failed for want of a journal line.
        }
    }
    --m_inside;
}

} // namespace readersim
