/*
 * Counts the process's own handles and threads, and runs a watchdog thread that ends the process
 * once an armed deadline has passed. Arm and Disarm share the deadline and report with that thread
 * under one lock, and the destructor stops it through an event.
 */
#include "soak/SoakProbes.h"

#include <tlhelp32.h>

#include <cstdio>

int CountHandles() {
    int count = 0;
    DWORD flags = 0;
    // Handle values are multiples of 4, so this probes 32767 of them, 4 to 0x1FFFC; a handle above
    // that is not counted.
    for (ULONG_PTR value = 4; value < 0x20000; value += 4) {
        if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) {
            ++count;
        }
    }
    return count;
}

int CountThreads() {
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return -1;
    }
    int count = 0;
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        // A thread snapshot covers the whole system, whatever process id it was given.
        if (entry.th32OwnerProcessID == GetCurrentProcessId()) {
            ++count;
        }
    }
    CloseHandle(snapshot);
    return count;
}

CWatchdog::CWatchdog(DWORD boundMilliseconds) : m_bound(boundMilliseconds) {
    InitializeCriticalSection(&m_lock);
    m_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    m_thread = CreateThread(nullptr, 0, &CWatchdog::ThreadMain, this, 0, nullptr);
}

CWatchdog::~CWatchdog() {
    SetEvent(m_stop);
    // The thread uses the event and the lock until it returns, so both must outlive it.
    WaitForSingleObject(m_thread, INFINITE);
    CloseHandle(m_thread);
    CloseHandle(m_stop);
    DeleteCriticalSection(&m_lock);
}

void CWatchdog::Arm(const std::string& report) {
    EnterCriticalSection(&m_lock);
    m_report = report;
    m_deadline = GetTickCount64() + m_bound;
    LeaveCriticalSection(&m_lock);
}

void CWatchdog::Disarm() {
    EnterCriticalSection(&m_lock);
    // Zero means disarmed.
    m_deadline = 0;
    LeaveCriticalSection(&m_lock);
}

DWORD WINAPI CWatchdog::ThreadMain(void* parameter) {
    CWatchdog& dog = *static_cast<CWatchdog*>(parameter);
    while (WaitForSingleObject(dog.m_stop, 500) == WAIT_TIMEOUT) {
        EnterCriticalSection(&dog.m_lock);
        const bool late = dog.m_deadline != 0 && GetTickCount64() > dog.m_deadline;
        const std::string report = dog.m_report;
        LeaveCriticalSection(&dog.m_lock);
        if (late) {
            std::printf("%s\n", report.c_str());
            // TerminateProcess does not flush stdio buffers; without this the report could be
            // lost.
            std::fflush(stdout);
            TerminateProcess(GetCurrentProcess(), 1);
        }
    }
    return 0;
}
