// The card monitor's view of a PC/SC reader: its own context, which only the
// monitor's thread uses, and what the service's last status change said (the
// reader's state word and the card's ATR). Listing the field is reading that
// view: no command reaches the card, and nothing waits for another program
// that holds the card. A context the service left (it stopped, or restarted
// since) is released and made again, at growing intervals.
#pragma once

#include "readerkit/reader/PcscLibrary.h"
#include "readerkit/win32/Handles.h"

#include <atomic>
#include <string>

class CPcscWatch {
public:
    CPcscWatch(CPcscLibrary& library, const std::wstring& readerName)
        : m_library(library), m_readerName(readerName), m_context(library) {}
    CPcscWatch(const CPcscWatch&) = delete;
    CPcscWatch& operator=(const CPcscWatch&) = delete;

    // Opens the context; the service's result.
    DWORD Open();
    void Close() noexcept;
    // Forgets what was seen: the next wait returns the state at once.
    void Forget() noexcept;
    // A new monitor's start: nothing seen, and no cancel an earlier monitor's
    // stop left.
    void Restart() noexcept;

    // Waits until the reader's state differs from what was seen, CancelWait
    // is called, or the stop event is set (false then). A service that
    // stopped or restarted: the view says "no card" at once, and the context
    // is made again (100 ms, doubling to 5 s, between tries). The wait never
    // lasts more than a second without looking at the stop event and at a
    // cancel that came just before it.
    bool Wait(HANDLE stopEvent);
    // Ends the monitor's wait from another thread; one that comes before the
    // wait begins is not lost.
    void CancelWait() noexcept;

    // The view: whether a card is there (and the reader with it), its ATR,
    // and the count of card insertions and removals.
    bool CardPresent() const;
    const BYTE* Atr() const { return m_atr; }
    DWORD AtrLength() const { return m_atrLength; }
    WORD EventCount() const { return WORD(m_state >> 16); }

    // The longest single wait, and the intervals between tries to make the
    // context again.
    static const DWORD kWaitSlice = 1000;
    static const DWORD kFirstRetry = 100;
    static const DWORD kLongestRetry = 5000;

private:
    // Makes the context again until it opens or the stop event is set.
    bool Reopen(HANDLE stopEvent);

    CPcscLibrary& m_library;
    const std::wstring m_readerName;
    // The context; m_lock guards its handle against CancelWait's thread.
    CPcscContext m_context;
    CCriticalSection m_lock;
    std::atomic<bool> m_cancelPending{false};
    // What the last wait saw (the monitor's thread only).
    DWORD m_state = 0;
    DWORD m_readerCount = 0;
    BYTE m_atr[36] = {};
    DWORD m_atrLength = 0;
};
