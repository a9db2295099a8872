#include "capi/OwnStack.h"

#include "readerkit/win32/Handles.h"

#include <new>

namespace {

// The stack a thread started on: from the base of its reserved region to the
// top of the committed pages that hold the frame it started with (a stack is
// committed from its top down).
struct CStackRange {
    ULONG_PTR low;
    ULONG_PTR high;
};

DWORD g_stackSlot = TLS_OUT_OF_INDEXES;

// The thread of the DLL's own that runs the calls a thread makes on a foreign
// stack: made at its first such call, kept for the next ones, and told to end
// when the calling thread ends.
class COwnThread {
public:
    // A thread started; null when none could be.
    static COwnThread* Start() noexcept {
        COwnThread* own = new (std::nothrow) COwnThread();
        if (own == nullptr) {
            return nullptr;
        }
        CKernelHandle thread(CreateThread(nullptr, 0, &COwnThread::Main, own, 0, nullptr));
        if (!thread) {
            delete own;
            return nullptr;
        }
        return own;
    }
    // Frees itself once its thread has ended; nobody waits for that end (a
    // thread that ends waits for the loader, which runs DLL_THREAD_DETACH).
    void End() noexcept {
        EnterCriticalSection(&m_lock);
        m_ending = true;
        // Woken under the lock: once it is left, the thread may free itself.
        WakeAllConditionVariable(&m_changed);
        LeaveCriticalSection(&m_lock);
    }
    void Run(void (*body)(void* context), void* context) noexcept {
        EnterCriticalSection(&m_lock);
        m_body = body;
        m_context = context;
        m_locale = GetThreadLocale();
        m_done = false;
        WakeAllConditionVariable(&m_changed);
        while (!m_done) {
            SleepConditionVariableCS(&m_changed, &m_lock, INFINITE);
        }
        LeaveCriticalSection(&m_lock);
    }

private:
    COwnThread() noexcept {
        InitializeCriticalSection(&m_lock);
        InitializeConditionVariable(&m_changed);
    }
    ~COwnThread() { DeleteCriticalSection(&m_lock); }

    static DWORD WINAPI Main(void* parameter) {
        COwnThread& own = *static_cast<COwnThread*>(parameter);
        EnterCriticalSection(&own.m_lock);
        for (;;) {
            while (own.m_body == nullptr && !own.m_ending) {
                SleepConditionVariableCS(&own.m_changed, &own.m_lock, INFINITE);
            }
            if (own.m_body == nullptr) {
                break;
            }
            SetThreadLocale(own.m_locale);
            LeaveCriticalSection(&own.m_lock);
            own.m_body(own.m_context);
            EnterCriticalSection(&own.m_lock);
            own.m_body = nullptr;
            own.m_done = true;
            WakeAllConditionVariable(&own.m_changed);
        }
        LeaveCriticalSection(&own.m_lock);
        delete &own;
        return 0;
    }

    CRITICAL_SECTION m_lock;
    CONDITION_VARIABLE m_changed;
    void (*m_body)(void* context) = nullptr;
    void* m_context = nullptr;
    LCID m_locale = 0;
    bool m_done = false;
    bool m_ending = false;
};

// What the DLL knows of a thread: its own stack when it saw the thread
// start (or load it), and its thread of the DLL's own once it has needed one.
struct CThreadRecord {
    bool stackKnown;
    CStackRange stack;
    COwnThread* own;
};

CThreadRecord* ThisThread() noexcept {
    return g_stackSlot == TLS_OUT_OF_INDEXES
               ? nullptr
               : static_cast<CThreadRecord*>(TlsGetValue(g_stackSlot));
}

} // namespace

void RecordOwnStack() noexcept {
    if (g_stackSlot == TLS_OUT_OF_INDEXES) {
        g_stackSlot = TlsAlloc();
        if (g_stackSlot == TLS_OUT_OF_INDEXES) {
            return;
        }
    }
    volatile char here = 0;
    MEMORY_BASIC_INFORMATION region;
    if (VirtualQuery(const_cast<char*>(&here), &region, sizeof region) != sizeof region) {
        return;
    }
    ForgetOwnStack();
    CThreadRecord* record = new (std::nothrow)
        CThreadRecord{true,
                      {reinterpret_cast<ULONG_PTR>(region.AllocationBase),
                       reinterpret_cast<ULONG_PTR>(region.BaseAddress) + region.RegionSize},
                      nullptr};
    TlsSetValue(g_stackSlot, record);
}

void ForgetOwnStack() noexcept {
    CThreadRecord* record = ThisThread();
    if (record == nullptr) {
        return;
    }
    if (record->own != nullptr) {
        record->own->End();
    }
    delete record;
    TlsSetValue(g_stackSlot, nullptr);
}

bool OnForeignStack() noexcept {
    if (g_stackSlot == TLS_OUT_OF_INDEXES) {
        return false;
    }
    const CThreadRecord* record = ThisThread();
    if (record == nullptr || !record->stackKnown) {
        return true;
    }
    volatile char here = 0;
    const ULONG_PTR at = reinterpret_cast<ULONG_PTR>(&here);
    return at < record->stack.low || at >= record->stack.high;
}

bool RunOnOwnThread(void (*body)(void* context), void* context) noexcept {
    CThreadRecord* record = ThisThread();
    if (record == nullptr) {
        // A thread that ran before the DLL was loaded: freed when it ends,
        // as every thread's (DLL_THREAD_DETACH).
        record = new (std::nothrow) CThreadRecord{false, {0, 0}, nullptr};
        if (record == nullptr || !TlsSetValue(g_stackSlot, record)) {
            delete record;
            return false;
        }
    }
    if (record->own == nullptr) {
        record->own = COwnThread::Start();
        if (record->own == nullptr) {
            return false;
        }
    }
    record->own->Run(body, context);
    return true;
}
