#include "readerkit/monitor/MonThread.h"

#include "readerkit/errors/KitExceptions.h"
#include "readerkit/errors/TextConversion.h"
#include "readerkit/reader/ACR120Base.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

const DWORD kPollInterval = 500;
const size_t kListSize = 160;

WPARAM ArrivalParameter(CardType type) {
    return (WPARAM(type) << 16) | 1;
}

} // namespace

CardType CardTypeFromTag(BYTE tagType) {
    switch (tagType) {
    case acr120::TAG_MIFARE_1K:
        return CARD_TYPE_MIFARE_1K;
    case acr120::TAG_MIFARE_4K:
        return CARD_TYPE_MIFARE_4K;
    case acr120::TAG_MIFARE_ULTRALIGHT:
        return CARD_TYPE_MIFARE_ULTRALIGHT;
    default:
        return CARD_TYPE_UNKNOWN;
    }
}

void DiscardCardEvents(HWND window, UINT message) noexcept {
    MSG queued;
    while (PeekMessageW(&queued, window, message, message, PM_REMOVE)) {
    }
}

// What one run of the loop remembers between polls, and the buffers of a poll.
// Fixed-size: a poll allocates nothing.
struct CMonThread::PollState {
    BYTE previousCount = 0;
    BYTE previousList[kListSize] = {};

    BYTE count = 0;
    BYTE list[kListSize] = {};
    BYTE tagTypes[acr120::SERIAL_TAG_ROOM] = {};
    UINT32 haveType = 0;
    BYTE usbLengths[acr120::USB_TAG_ROOM] = {};
    BYTE usbSerials[acr120::USB_TAG_ROOM * acr120::SERIAL_NUMBER_SIZE] = {};
};

DWORD CMonThread::Run() {
    PollState state;
    do {
        CScopedLock lock(*m_reader->m_lock);
        if (m_reader->m_cardConnected) {
            continue; // the caller's thread works with the card
        }
        try {
            Poll(state);
        } catch (const std::bad_alloc&) {
        } catch (const CHResultException&) {
        } catch (const ICOMSrvException&) {
            // A failed poll reports nothing and keeps the last good state.
        }
    } while (WaitForSingleObject(StopEvent(), kPollInterval) == WAIT_TIMEOUT);
    return 0;
}

void CMonThread::Poll(PollState& state) {
    state.count = 0;
    std::memset(state.list, 0, sizeof state.list);
    std::memset(state.tagTypes, 0, sizeof state.tagTypes);
    state.haveType = 0;

    CACR120Base& reader = *m_reader;
    switch (reader.m_readerKind) {
    case READER_KIND_SERIAL:
        CheckDriverResult(reader.m_serialDriver->ACR120_ListTag(reader.m_handle, reader.m_stationId,
                                                                &state.count, &state.haveType,
                                                                state.tagTypes, state.list));
        // A driver reporting more cards than the room is taken at the room.
        state.count = std::min<BYTE>(state.count, acr120::SERIAL_TAG_ROOM);
        break;
    case READER_KIND_USB: {
        CheckDriverResult(reader.m_usbDriver->ACR120_ListTags(
            reader.m_handle, &state.count, state.tagTypes, state.usbLengths, state.usbSerials));
        state.count = std::min<BYTE>(state.count, acr120::USB_TAG_ROOM);
        // Bytes behind a short serial number and unused entries are whatever
        // the driver left there: clear them so they never look like a change.
        for (int i = 0; i < acr120::USB_TAG_ROOM; ++i) {
            BYTE* entry = state.usbSerials + i * acr120::SERIAL_NUMBER_SIZE;
            const size_t valid = i < state.count ? std::min<size_t>(state.usbLengths[i], 10) : 0;
            std::memset(entry + valid, 0, acr120::SERIAL_NUMBER_SIZE - valid);
        }
        std::memcpy(state.list, state.usbSerials, sizeof state.usbSerials);
        break;
    }
    default:
        throw CCodedException(KERR_READER_TYPE_NOT_SUPPORTED, SOURCE_READER);
    }

    const CardType type = CardTypeFromTag(state.tagTypes[0]);
    const bool changed = state.count != state.previousCount ||
                         std::memcmp(state.list, state.previousList, kListSize) != 0;
    if (state.count == 0) {
        if (state.previousCount != 0) {
            PostMessageW(m_hWnd, m_message, 0, 0);
        }
    } else if (state.previousCount == 0) {
        PostMessageW(m_hWnd, m_message, ArrivalParameter(type), 0);
    } else if (changed) {
        PostMessageW(m_hWnd, m_message, 0, 0);
        PostMessageW(m_hWnd, m_message, ArrivalParameter(type), 0);
    }
    state.previousCount = state.count;
    std::memcpy(state.previousList, state.list, kListSize);
}
