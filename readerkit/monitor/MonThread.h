// The card monitor: polls the reader's field every 500 ms and posts a window
// message when the set of cards changes.
//   card arrival: wParam = (card type << 16) | 1    card removal: wParam = 0
//   lParam is always 0.
#pragma once

#include "readerkit/monitor/MyThread2.h"
#include "readerkit/reader/ReaderBus.h"

class CACR120Base;

// The message both sample programs pass to StartMonitor.
const UINT WM_CARD_EVENT = 0x80A5;

// Removes the card event messages still queued for the window. A window calls
// it once the monitor has stopped: what the monitor posted before the stop
// describes a field that is no longer watched.
void DiscardCardEvents(HWND window, UINT message) noexcept;

class CMonThread : public CMyThread2 {
public:
    explicit CMonThread(CACR120Base* reader) : m_reader(reader) {}

    DWORD Run() override;

    UINT m_message = 0;
    HWND m_hWnd = nullptr;
    CACR120Base* const m_reader;

private:
    // What one run of the loop remembers between polls, and its listing.
    // Fixed-size: a poll allocates nothing.
    struct PollState {
        BYTE previousCount = 0;
        BYTE previousList[sizeof CFieldList::serialNumbers] = {};
        CFieldList field;
    };
    void Poll(PollState& state);
};
