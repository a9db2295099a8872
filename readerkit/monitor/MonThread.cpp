#include "readerkit/monitor/MonThread.h"

#include "readerkit/errors/KitExceptions.h"
#include "readerkit/errors/TextConversion.h"
#include "readerkit/reader/ACR120Base.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

const DWORD kPollInterval = 500;
const size_t kListSize = sizeof CFieldList::serialNumbers;

// The low 1 marks an arrival even when the card type is 0; type 3 gives 0x00030001.
WPARAM ArrivalParameter(CardType type) {
    return (WPARAM(type) << 16) | 1;
}

} // namespace

void DiscardCardEvents(HWND window, UINT message) noexcept {
    MSG queued;
    // Equal bounds take this message alone. PeekMessageW looks at the calling thread's queue, so
    // call this on the window's thread.
    while (PeekMessageW(&queued, window, message, message, PM_REMOVE)) {
    }
}

DWORD CMonThread::Run() {
    PollState state;
    IReaderBus& bus = m_reader->Bus(SOURCE_READER);
    // A bus that hears of changes waits first (its first wait returns the
    // field as it is) and lists what it heard; no call to the service is
    // made under the reader object's lock. Another lists the field under the
    // lock and waits its interval.
    const bool fromWatch = bus.ListsFromWatch();
    if (fromWatch) {
        bus.BeginWatching();
    }
    // A change the watch heard while a card session ran is reported once the
    // session ends: until then the field is looked at every interval.
    bool heldBack = false;
    for (;;) {
        if (fromWatch) {
            const bool go = heldBack
                                ? WaitForSingleObject(StopEvent(), kPollInterval) == WAIT_TIMEOUT
                                : bus.WaitForFieldChange(StopEvent(), kPollInterval);
            if (!go) {
                return 0;
            }
        }
        {
            CScopedLock lock(*m_reader->m_lock);
            // While a card session runs, the caller's thread works with the card.
            heldBack = m_reader->m_cardConnected;
            if (!heldBack) {
                try {
                    if (fromWatch) {
                        bus.WatchedField(state.field);
                        Report(state);
                    } else {
                        Poll(state);
                    }
                } catch (const std::bad_alloc&) {
                } catch (const CHResultException&) {
                } catch (const ICOMSrvException&) {
                    // A failed poll reports nothing and keeps the last good state.
                }
            }
        }
        if (!fromWatch && !bus.WaitForFieldChange(StopEvent(), kPollInterval)) {
            return 0;
        }
    }
}

void CMonThread::Wake() noexcept {
    try {
        m_reader->Bus(SOURCE_READER).CancelWait();
    } catch (...) {
        // No bus, no wait of its own.
    }
}

void CMonThread::Poll(PollState& state) {
    CACR120Base& reader = *m_reader;
    CheckDriverResult(
        reader.Bus(SOURCE_READER).ListField(reader.m_handle, reader.m_stationId, state.field));
    Report(state);
}

void CMonThread::Report(PollState& state) {
    const CFieldList& field = state.field;

    const CardType type = CardTypeFromTag(field.tagTypes[0]);
    const bool changed = field.count != state.previousCount ||
                         std::memcmp(field.serialNumbers, state.previousList, kListSize) != 0;
    if (field.count == 0) {
        if (state.previousCount != 0) {
            PostMessageW(m_hWnd, m_message, 0, 0);
        }
    } else if (state.previousCount == 0) {
        PostMessageW(m_hWnd, m_message, ArrivalParameter(type), 0);
    } else if (changed) {
        PostMessageW(m_hWnd, m_message, 0, 0);
        PostMessageW(m_hWnd, m_message, ArrivalParameter(type), 0);
    }
    state.previousCount = field.count;
    std::memcpy(state.previousList, field.serialNumbers, kListSize);
}
