/*
 * Creates a message-only window and stores the wParam of each message that matches the chosen
 * number. The window finds its collector through a pointer in its user data. Nothing is dispatched
 * in the background: posted messages reach the list while WaitFor or PumpFor pumps on the thread
 * that created the window.
 */
#include "support/MessageCollector.h"

#include <cstdint>

namespace {
const wchar_t kClassName[] = L"ReaderKitTestCollector";
}

CMessageCollector::CMessageCollector(UINT message) : m_message(message) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &CMessageCollector::WindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kClassName;
    RegisterClassW(&windowClass); // fails harmlessly when already registered
    m_window = CreateWindowW(kClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             windowClass.hInstance, nullptr);
    SetWindowLongPtrW(m_window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

CMessageCollector::~CMessageCollector() {
    DestroyWindow(m_window);
}

LRESULT CALLBACK CMessageCollector::WindowProc(HWND window, UINT message, WPARAM wParam,
                                               LPARAM lParam) {
    // Null for messages sent while CreateWindowW is still running, because the constructor stores
    // the pointer afterwards; those go to the default handling.
    auto* self = reinterpret_cast<CMessageCollector*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self != nullptr && message == self->m_message) {
        self->m_received.push_back(wParam);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

const std::vector<WPARAM>& CMessageCollector::WaitFor(size_t count, DWORD milliseconds) {
    const ULONGLONG end = GetTickCount64() + milliseconds;
    while (m_received.size() < count && GetTickCount64() < end) {
        // Sleeps until input arrives, but for 20 ms at most, so that the deadline is checked again
        // even when nothing is posted.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
        MSG msg;
        while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            DispatchMessageW(&msg);
        }
    }
    return m_received;
}

const std::vector<WPARAM>& CMessageCollector::PumpFor(DWORD milliseconds) {
    // A count that cannot be reached leaves the time limit as the one way out of the loop.
    return WaitFor(SIZE_MAX, milliseconds);
}
