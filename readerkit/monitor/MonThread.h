// The card monitor: lists the reader's field whenever its bus says it may
// have changed (every 500 ms on an ACR120, on each change on a PC/SC reader)
// and posts a window message (CardEvents.h) when the set of cards changes.
// An ACR120's field is listed under the reader object's lock; a PC/SC
// reader's comes from the service's wait, made without the lock.
#pragma once

#include "readerkit/monitor/CardEvents.h"
#include "readerkit/monitor/MyThread2.h"
#include "readerkit/reader/ReaderBus.h"

class CACR120Base;

class CMonThread : public CMyThread2 {
public:
    explicit CMonThread(CACR120Base* reader) : m_reader(reader) {}

    DWORD Run() override;
    void Wake() noexcept override;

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
    // Lists the field under the reader object's lock, and reports it.
    void Poll(PollState& state);
    // Posts what changed since the last listing.
    void Report(PollState& state);
};
