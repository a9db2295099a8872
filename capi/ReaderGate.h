// Who is inside a reader's calls, so that rk_close never frees a reader under
// a call or a callback:
//   - every call enters the gate and leaves it; once a close has begun,
//     entering is refused with RK_E_READER_CLOSING;
//   - the close waits until no call is inside, then frees the reader;
//   - the watch thread is known from rk_watch until its watch has stopped, so
//     that rk_unwatch and rk_close from a callback are refused even while
//     another thread stops that watch, and a stop under way can be waited for.
#pragma once

#include "readerkit/win32/SystemHeaders.h"

class CReaderGate {
public:
    CReaderGate() noexcept;
    ~CReaderGate();
    CReaderGate(const CReaderGate&) = delete;
    CReaderGate& operator=(const CReaderGate&) = delete;

    // Throws RK_E_READER_CLOSING once a close has begun, unless evenClosing;
    // returns whether one has.
    bool Enter(bool evenClosing = false);
    void Leave() noexcept;
    // Marks the reader closing: RK_E_IN_CALLBACK (thrown) on the thread of
    // its watch, RK_E_READER_CLOSING when another thread closes it already.
    void BeginClose();
    // Returns once no call is inside.
    void WaitUntilIdle() noexcept;

    void WatchStarted(DWORD threadId) noexcept;
    // RK_E_IN_CALLBACK (thrown) on the thread of a watch that runs or stops.
    void CheckNotWatchThread() const;
    bool WatchRunsOrStops() const noexcept;
    // The watch's thread has ended: no callback runs any more.
    void WatchStopped() noexcept;
    // Returns once no watch runs or stops.
    void WaitWatchStopped() noexcept;

private:
    mutable CRITICAL_SECTION m_lock;
    CONDITION_VARIABLE m_changed;
    int m_calls = 0;
    bool m_closing = false;
    DWORD m_watchThread = 0;
};

// A call inside the gate for as long as it lives.
class CGateCall {
public:
    explicit CGateCall(CReaderGate& gate, bool evenClosing = false)
        : m_gate(gate), m_closing(gate.Enter(evenClosing)) {}
    ~CGateCall() { m_gate.Leave(); }
    CGateCall(const CGateCall&) = delete;
    CGateCall& operator=(const CGateCall&) = delete;

    bool Closing() const { return m_closing; }

private:
    CReaderGate& m_gate;
    const bool m_closing;
};
