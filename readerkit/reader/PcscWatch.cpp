#include "readerkit/reader/PcscWatch.h"

#include <algorithm>
#include <cstring>

namespace {

// A context the service no longer knows: it stopped, or started again since
// the context was made.
bool ContextStale(DWORD result) {
    return result == pcsc::E_SERVICE_STOPPED || result == pcsc::E_NO_SERVICE ||
           result == pcsc::E_INVALID_HANDLE;
}

// What the monitor compares: the card's presence and the count of
// insertions and removals. Another program's use of the card (INUSE,
// EXCLUSIVE) is no change of the field.
const DWORD kFieldBits = pcsc::STATE_UNKNOWN | pcsc::STATE_UNAVAILABLE | pcsc::STATE_EMPTY |
                         pcsc::STATE_PRESENT | pcsc::STATE_MUTE | 0xFFFF0000u;

} // namespace

DWORD CPcscWatch::Open() {
    CScopedLock lock(m_lock);
    Forget();
    return m_context.Open();
}

void CPcscWatch::Close() noexcept {
    CScopedLock lock(m_lock);
    m_context.Release();
    Forget();
}

void CPcscWatch::Restart() noexcept {
    m_cancelPending = false;
    Forget();
}

void CPcscWatch::Forget() noexcept {
    m_state = pcsc::STATE_UNAWARE;
    m_readerCount = pcsc::STATE_UNAWARE;
    m_atrLength = 0;
}

bool CPcscWatch::CardPresent() const {
    return (m_state & pcsc::STATE_PRESENT) != 0 &&
           (m_state & (pcsc::STATE_UNKNOWN | pcsc::STATE_UNAVAILABLE | pcsc::STATE_MUTE)) == 0;
}

bool CPcscWatch::Reopen(HANDLE stopEvent) {
    DWORD interval = kFirstRetry;
    for (;;) {
        {
            CScopedLock lock(m_lock);
            if (m_context.Open() == pcsc::S_SUCCESS) {
                return true;
            }
        }
        if (WaitForSingleObject(stopEvent, interval) != WAIT_TIMEOUT) {
            return false;
        }
        interval = std::min(interval * 2, kLongestRetry);
    }
}

bool CPcscWatch::Wait(HANDLE stopEvent) {
    const auto stopped = [&] { return WaitForSingleObject(stopEvent, 0) != WAIT_TIMEOUT; };
    for (;;) {
        if (stopped()) {
            return false;
        }
        if (!m_context.IsOpen() && !Reopen(stopEvent)) {
            return false;
        }
        // A cancel that came before this wait: look at the field again.
        if (m_cancelPending.exchange(false) && m_state != pcsc::STATE_UNAWARE) {
            return true;
        }
        pcsc::ReaderState states[2] = {};
        states[0].reader = m_readerName.c_str();
        states[0].currentState = m_state;
        states[1].reader = pcsc::PNP_NOTIFICATION;
        states[1].currentState = m_readerCount;
        const DWORD result =
            DWORD(m_library.Calls().GetStatusChangeW(m_context.Get(), kWaitSlice, states, 2));
        if (result == pcsc::S_SUCCESS) {
            const DWORD now = states[0].eventState & ~pcsc::STATE_CHANGED;
            const bool fieldChanged = m_state == pcsc::STATE_UNAWARE ||
                                      (now & kFieldBits) != (m_state & kFieldBits) ||
                                      (states[1].eventState >> 16) != (m_readerCount >> 16);
            m_state = now;
            m_readerCount = states[1].eventState & ~pcsc::STATE_CHANGED;
            m_atrLength = std::min<DWORD>(states[0].atrLength, sizeof m_atr);
            std::memcpy(m_atr, states[0].atr, m_atrLength);
            if (fieldChanged) {
                return !stopped();
            }
            continue; // only another program's use of the card changed
        }
        if (result == pcsc::E_TIMEOUT) {
            continue;
        }
        if (result == pcsc::E_CANCELLED) {
            return !stopped();
        }
        if (ContextStale(result)) {
            // The service went: no reader, no card, until it is back.
            {
                CScopedLock lock(m_lock);
                m_context.Release();
            }
            const bool hadCard = CardPresent();
            m_state = pcsc::STATE_UNAVAILABLE;
            m_readerCount = pcsc::STATE_UNAWARE;
            m_atrLength = 0;
            if (hadCard) {
                return !stopped();
            }
            continue;
        }
        // Another failure: look again after a while.
        if (WaitForSingleObject(stopEvent, kFirstRetry) != WAIT_TIMEOUT) {
            return false;
        }
    }
}

void CPcscWatch::CancelWait() noexcept {
    m_cancelPending = true;
    CScopedLock lock(m_lock);
    if (m_context.IsOpen()) {
        m_library.Calls().Cancel(m_context.Get());
    }
}
