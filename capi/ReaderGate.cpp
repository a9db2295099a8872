/*
 * Counts the calls inside a reader and remembers the thread of its watch, both under one critical
 * section. Every change that a waiter may be waiting for wakes the one condition variable. A close
 * calls BeginClose first, so that ordinary calls are refused before WaitUntilIdle waits for the
 * count to reach zero.
 */
#include "capi/ReaderGate.h"

#include "capi/Status.h"

namespace {

// The gate's lock, held for a few instructions at a time, never while
// waiting for a call, a watch or a callback.
class CGateLock {
public:
    explicit CGateLock(CRITICAL_SECTION& lock) : m_lock(lock) { EnterCriticalSection(&m_lock); }
    ~CGateLock() { LeaveCriticalSection(&m_lock); }
    CGateLock(const CGateLock&) = delete;
    CGateLock& operator=(const CGateLock&) = delete;

private:
    CRITICAL_SECTION& m_lock;
};

} // namespace

CReaderGate::CReaderGate() noexcept {
    InitializeCriticalSection(&m_lock);
    InitializeConditionVariable(&m_changed);
}

CReaderGate::~CReaderGate() {
    DeleteCriticalSection(&m_lock);
}

bool CReaderGate::Enter(bool evenClosing) {
    CGateLock lock(m_lock);
    if (m_closing && !evenClosing) {
        throw CStatusError{RK_E_READER_CLOSING};
    }
    // The closing test and the count share one hold of the lock, so a call is either counted
    // before the close begins or refused.
    ++m_calls;
    return m_closing;
}

void CReaderGate::Leave() noexcept {
    CGateLock lock(m_lock);
    --m_calls;
    // Waiters for idle calls and for a stopped watch share the variable; waking just one could
    // pick the wrong one.
    WakeAllConditionVariable(&m_changed);
}

void CReaderGate::BeginClose() {
    CGateLock lock(m_lock);
    // Thread id 0 stands for no watch. A refusal here leaves m_closing unset, so the reader stays
    // usable.
    if (m_watchThread != 0 && m_watchThread == GetCurrentThreadId()) {
        throw CStatusError{RK_E_IN_CALLBACK};
    }
    if (m_closing) {
        throw CStatusError{RK_E_READER_CLOSING};
    }
    m_closing = true;
}

void CReaderGate::WaitUntilIdle() noexcept {
    CGateLock lock(m_lock);
    while (m_calls > 0) {
        SleepConditionVariableCS(&m_changed, &m_lock, INFINITE);
    }
}

void CReaderGate::WatchStarted(DWORD threadId) noexcept {
    CGateLock lock(m_lock);
    m_watchThread = threadId;
}

void CReaderGate::CheckNotWatchThread() const {
    CGateLock lock(m_lock);
    if (m_watchThread != 0 && m_watchThread == GetCurrentThreadId()) {
        throw CStatusError{RK_E_IN_CALLBACK};
    }
}

bool CReaderGate::WatchRunsOrStops() const noexcept {
    CGateLock lock(m_lock);
    return m_watchThread != 0;
}

void CReaderGate::WatchStopped() noexcept {
    CGateLock lock(m_lock);
    m_watchThread = 0;
    WakeAllConditionVariable(&m_changed);
}

void CReaderGate::WaitWatchStopped() noexcept {
    CGateLock lock(m_lock);
    while (m_watchThread != 0) {
        SleepConditionVariableCS(&m_changed, &m_lock, INFINITE);
    }
}
