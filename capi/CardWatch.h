// The thread that delivers a reader's card events to a C callback: it owns a
// message-only window, to which the card monitor posts, and calls the
// callback for each event, under no lock of the kit or of the interface.
#pragma once

#include "readerkit/readerkit.h"
#include "readerkit/readerkit_c.h"
#include "readerkit/win32/Handles.h"

#include <atomic>
#include <memory>

class CCardWatch {
public:
    // The thread and its window, ready for the monitor; CSystemException
    // when either cannot be made.
    CCardWatch(rk_watch_callback callback, void* context);
    // Stop(), then the thread's handle closed.
    ~CCardWatch();
    CCardWatch(const CCardWatch&) = delete;
    CCardWatch& operator=(const CCardWatch&) = delete;

    HWND Window() const { return m_window; }
    DWORD ThreadId() const { return m_threadId; }
    // Call once the monitor has stopped: events still queued are dropped, a
    // callback under way finishes, and none runs after this returns. Never
    // from the watch thread itself.
    void Stop() noexcept;

private:
    static DWORD WINAPI ThreadMain(void* parameter);
    void Run();

    rk_watch_callback m_callback;
    void* m_context;
    CKernelHandle m_ready;
    CKernelHandle m_thread;
    DWORD m_threadId = 0;
    HWND m_window = nullptr;
    DWORD m_windowError = 0;
    std::atomic<bool> m_stopping{false};
};
