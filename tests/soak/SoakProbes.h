// What the soak watches besides the cards: the process's handles and threads,
// and a bound on each session.
#pragma once

#include <windows.h>

#include <string>

// Open handles, found by probing the handle table: Wine's
// GetProcessHandleCount always answers 0.
int CountHandles();
// This process's threads, by Toolhelp.
int CountThreads();

// Ends the process with a report when a session runs past its bound.
class CWatchdog {
public:
    explicit CWatchdog(DWORD boundMilliseconds);
    ~CWatchdog();
    CWatchdog(const CWatchdog&) = delete;
    CWatchdog& operator=(const CWatchdog&) = delete;

    // What to print if the session armed now never ends.
    void Arm(const std::string& report);
    void Disarm();

private:
    static DWORD WINAPI ThreadMain(void* parameter);

    const DWORD m_bound;
    CRITICAL_SECTION m_lock;
    std::string m_report;
    ULONGLONG m_deadline = 0;
    HANDLE m_stop;
    HANDLE m_thread;
};
