/*
 * Runs a subclass's Run on a thread and ends it on demand. Start creates the event before the
 * thread, since Run may ask for it at once; Stop signals it and keeps waking the thread. A thread
 * that has ended by itself still has its handle here, so Stop must come before another Start.
 */
#include "readerkit/monitor/MyThread2.h"

#include <algorithm>

namespace {

const DWORD kWakeInterval = 50;

} // namespace

bool CMyThread2::Start(DWORD stackSize, DWORD creationFlags) {
    if (m_hThread) {
        SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
        return false;
    }
    // Manual reset: once set it stays set, so a wait begun after the signal ends too.
    m_hStopEvent = CKernelHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_hStopEvent) {
        return false;
    }
    if (!CreateThreadObject(stackSize, creationFlags)) {
        // Closing the event could change the last error.
        const DWORD error = GetLastError();
        m_hStopEvent.Close();
        SetLastError(error);
        return false;
    }
    SetLastError(0);
    return true;
}

void CMyThread2::Stop(DWORD timeoutMilliseconds) {
    m_terminated = false;
    if (!m_hThread) {
        return;
    }
    SetEvent(m_hStopEvent.Get());
    // The thread may be about to begin a wait as it is woken: wake it until
    // it ends.
    const DWORD start = GetTickCount();
    DWORD waited = WAIT_TIMEOUT;
    for (;;) {
        Wake();
        // Unsigned subtraction survives the tick count's wrap. With a limit of 120 ms and a thread
        // that does not end, the waits are about 50, 50 and 20 ms.
        const DWORD elapsed = GetTickCount() - start;
        const DWORD left = elapsed < timeoutMilliseconds ? timeoutMilliseconds - elapsed : 0;
        waited = WaitForSingleObject(m_hThread.Get(), std::min(left, kWakeInterval));
        if (waited != WAIT_TIMEOUT || left == 0) {
            break;
        }
    }
    if (waited == WAIT_TIMEOUT) {
        if (TerminateThread(m_hThread.Get(), 0xFFFFFFFF)) {
            // TerminateThread returns before the thread is gone; its handle is signalled once it
            // is.
            WaitForSingleObject(m_hThread.Get(), INFINITE);
            m_terminated = true;
        }
    }
    // The event goes only after the thread that waits on it has ended.
    m_hThread.Close();
    m_hStopEvent.Close();
}

bool CMyThread2::CreateThreadObject(DWORD stackSize, DWORD creationFlags) {
    m_hThread = CKernelHandle(
        CreateThread(nullptr, stackSize, &CMyThread2::ThreadProc, this, creationFlags, nullptr));
    return static_cast<bool>(m_hThread);
}

DWORD WINAPI CMyThread2::ThreadProc(LPVOID parameter) {
    return static_cast<CMyThread2*>(parameter)->Run();
}
