// A message-only window on the test thread that collects what is posted to it.
#pragma once

#include <windows.h>

#include <vector>

class CMessageCollector {
public:
    explicit CMessageCollector(UINT message);
    ~CMessageCollector();
    CMessageCollector(const CMessageCollector&) = delete;
    CMessageCollector& operator=(const CMessageCollector&) = delete;

    HWND Window() const { return m_window; }
    // Pumps messages until count wParams arrived or the time is up; returns them all.
    const std::vector<WPARAM>& WaitFor(size_t count, DWORD milliseconds);
    // Pumps for the whole time.
    const std::vector<WPARAM>& PumpFor(DWORD milliseconds);
    void Clear() { m_received.clear(); }

private:
    static LRESULT CALLBACK WindowProc(HWND, UINT, WPARAM, LPARAM);

    UINT m_message;
    HWND m_window = nullptr;
    std::vector<WPARAM> m_received;
};

const WPARAM kRemoval = 0;
inline WPARAM Arrival(WORD cardType) {
    return (WPARAM(cardType) << 16) | 1;
}
