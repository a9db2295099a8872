#include "capi/CardWatch.h"

namespace {

const wchar_t kSource[] = L"readerkit.dll";

[[noreturn]] void ThrowLastError() {
    throw CSystemException(HRESULT_FROM_WIN32(GetLastError()), kSource);
}

} // namespace

CCardWatch::CCardWatch(rk_watch_callback callback, void* context)
    : m_callback(callback), m_context(context) {
    m_ready = CKernelHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!m_ready) {
        ThrowLastError();
    }
    m_thread =
        CKernelHandle(CreateThread(nullptr, 0, &CCardWatch::ThreadMain, this, 0, &m_threadId));
    if (!m_thread) {
        ThrowLastError();
    }
    WaitForSingleObject(m_ready.Get(), INFINITE);
    if (m_window == nullptr) {
        WaitForSingleObject(m_thread.Get(), INFINITE);
        throw CSystemException(HRESULT_FROM_WIN32(m_windowError), kSource);
    }
}

CCardWatch::~CCardWatch() {
    Stop();
}

void CCardWatch::Stop() noexcept {
    if (!m_thread) {
        return;
    }
    m_stopping = true;
    PostThreadMessageW(m_threadId, WM_QUIT, 0, 0);
    WaitForSingleObject(m_thread.Get(), INFINITE);
    m_thread.Close();
}

DWORD WINAPI CCardWatch::ThreadMain(void* parameter) {
    static_cast<CCardWatch*>(parameter)->Run();
    return 0;
}

void CCardWatch::Run() {
    m_window =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    if (m_window == nullptr) {
        m_windowError = GetLastError();
    }
    const HWND window = m_window;
    SetEvent(m_ready.Get());
    if (window == nullptr) {
        return;
    }
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (message.hwnd != window || message.message != WM_CARD_EVENT) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
            continue;
        }
        // Events the monitor posted before it stopped describe a field that
        // is no longer watched.
        if (m_stopping) {
            continue;
        }
        const bool arrived = LOWORD(message.wParam) != 0;
        rk_card_event event;
        event.arrived = arrived ? 1 : 0;
        event.card_type = arrived ? uint32_t(HIWORD(message.wParam)) : 0;
        try {
            m_callback(m_context, &event);
        } catch (...) {
            // A callback written in C++ may throw; nothing leaves this thread.
        }
    }
    DestroyWindow(window);
}
