/// @file
/// A worker thread owned by an object: Start creates the stop event and the
/// thread, Stop signals the event, waits with a limit and, as a last resort,
/// terminates the thread. A subclass supplies the body by overriding Run.
#pragma once

#include "readerkit/win32/Handles.h"

/// A worker thread owned by an object; the card monitor is one. Start, Stop
/// and the destructor are called by the owner's thread, Run runs on the
/// worker.
class CMyThread2 {
public:
    /// No thread yet.
    CMyThread2() = default;
    /// Stops nothing: the owner calls Stop first. Handles still held are closed.
    virtual ~CMyThread2() = default;
    CMyThread2(const CMyThread2&) = delete;            ///< one thread, one owner
    CMyThread2& operator=(const CMyThread2&) = delete; ///< one thread, one owner

    /// Leaves the last error 0 on success, 1056 when a thread is already held,
    /// otherwise the failing call's error; true exactly when it is 0.
    virtual bool Start(DWORD stackSize, DWORD creationFlags);
    /// Signals the stop event and waits for the thread up to the limit
    /// (waking it through Wake meanwhile); a thread still running then is
    /// terminated (see WasTerminated). Does nothing without a thread.
    virtual void Stop(DWORD timeoutMilliseconds);
    /// True when the last Stop had to terminate the thread: whatever it held
    /// then (a lock, a call into a driver) was abandoned, not released.
    bool WasTerminated() const { return m_terminated; }
    /// The thread body; its result is the thread's exit code.
    virtual DWORD Run() = 0;
    /// Ends whatever wait Run is in, other than on the stop event; Stop calls
    /// it until the thread ends. Called on the stopping thread.
    virtual void Wake() noexcept {}
    /// Creates the thread that runs ThreadProc; Start calls it. False with
    /// the system's last error when it cannot.
    virtual bool CreateThreadObject(DWORD stackSize, DWORD creationFlags);

    /// The thread's entry: Run of the object given.
    static DWORD WINAPI ThreadProc(LPVOID parameter);

protected:
    /// The event Stop signals; Run ends when it is set.
    HANDLE StopEvent() const { return m_hStopEvent.Get(); }

    /// @cond INTERNAL
    CKernelHandle m_hThread;
    CKernelHandle m_hStopEvent;
    bool m_terminated = false;
    /// @endcond
};
