// The exported functions of readerkit.dll: each checks its arguments, then
// works on the kit's reader object under the reader's lock, inside the one
// barrier of Guarded.
#include "capi/CardWatch.h"
#include "capi/ReaderGate.h"
#include "capi/Status.h"

#include "readerkit/readerkit.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

// The handle a C caller holds: the kit's reader object, the lock that
// serialises calls on it from several threads, its watch, if any, the gate
// that keeps rk_close from freeing it under a call or a callback, and the
// outcome of its last call, which rk_reader_error_text tells on any thread
// (under a lock of its own, never waiting for a call).
struct rk_reader {
    CACR120Mifare reader;
    CCriticalSection lock;
    std::unique_ptr<CCardWatch> watch;
    CReaderGate gate;
    CCriticalSection lastCallLock;
    CLastFailure lastCall = {RK_OK, {}};
};

namespace {

// rk_login sets its key in this slot and logs in from the same one, so each login replaces the key
// of the login before.
const BYTE kKeySlot = 0;
const size_t kBlockSize = 16;

// The calling thread's last failure becomes the reader's last call's.
void KeepLastCall(rk_reader& reader) noexcept {
    const CLastFailure failure = LastFailure();
    CScopedLock lock(reader.lastCallLock);
    reader.lastCall = failure;
}

// Runs the work on the reader under its lock, inside its gate and the
// barrier; the work returns nothing or a status, as Guarded's does. The
// reader keeps the outcome, with what the kit said was wrong.
template <class Work> int32_t OnReader(rk_reader* reader, Work&& work) noexcept {
    return Guarded([&] {
        CheckPointer(reader);
        CGateCall call(reader->gate);
        CScopedLock lock(reader->lock);
        try {
            if constexpr (std::is_void_v<decltype(work(reader->reader))>) {
                work(reader->reader);
                ForgetLastFailure();
                KeepLastCall(*reader);
            } else {
                const int32_t status = work(reader->reader);
                RememberStatus(status);
                KeepLastCall(*reader);
                return status;
            }
        } catch (...) {
            CurrentExceptionStatus();
            KeepLastCall(*reader);
            throw;
        }
    });
}

// The message, cut to fit the text's chars (see rk_error_text); its full
// length.
uint32_t CopyMessage(const std::wstring& message, wchar_t* text, uint32_t chars) noexcept {
    if (text != nullptr && chars > 0) {
        const size_t copied = std::min<size_t>(message.size(), chars - 1);
        std::memcpy(text, message.data(), copied * sizeof(wchar_t));
        text[copied] = L'\0';
    }
    return uint32_t(message.size());
}

// The header's one rule for a buffer and its size: a null buffer comes with
// a size of 0, checked before anything else is done.
void CheckBuffer(const void* buffer, uint32_t size) {
    if (size > 0) {
        CheckPointer(buffer);
    }
}

// Maps 'A' to 0x60 and 'B' to 0x61. Any other character, lower case 'a' and 'b' included, throws
// before the kit is called.
BYTE KeyTypeOf(char keyType) {
    if (keyType != 'A' && keyType != 'B') {
        throw CStatusError{RK_E_INVALID_ARGUMENT};
    }
    return keyType == 'A' ? 0x60 : 0x61;
}

// Stops the reader's watch, or waits for another thread that stops it:
// returns once no callback of the reader runs. RK_E_IN_CALLBACK on the watch
// thread itself. The watch stops outside the reader's lock: its callback may
// be waiting for that lock.
void StopWatch(rk_reader& reader) {
    // Checked before anything changes: the watch thread would otherwise wait here for its own end.
    reader.gate.CheckNotWatchThread();
    std::unique_ptr<CCardWatch> watch;
    {
        CScopedLock lock(reader.lock);
        // The monitor was given the watch's window, so it stops before the watch that owns the
        // window is destroyed.
        reader.reader.StopMonitor();
        // Moving the pointer out under the lock gives the stop to a single thread; a second one
        // finds the pointer empty.
        watch = std::move(reader.watch);
    }
    // Empty means that there was no watch, and the wait returns at once, or that another thread
    // took it and is still stopping it.
    if (!watch) {
        reader.gate.WaitWatchStopped();
        return;
    }
    watch.reset();
    // Told to the gate only after the watch is destroyed. Until then the gate still knows the
    // thread, so calls from a last callback are refused and other threads keep waiting.
    reader.gate.WatchStopped();
}

} // namespace

extern "C" {

RK_API int32_t RK_CALL rk_ports(wchar_t* buffer, uint32_t chars, uint32_t* needed) {
    return Guarded([&]() -> int32_t {
        CheckBuffer(buffer, chars);
        std::vector<std::wstring> ports;
        EnumPorts(ports);
        std::wstring list;
        for (const std::wstring& port : ports) {
            list += port;
            list += L'\0';
        }
        list += L'\0';
        if (needed != nullptr) {
            *needed = uint32_t(list.size());
        }
        if (chars < list.size()) {
            return RK_E_BUFFER_TOO_SMALL;
        }
        std::memcpy(buffer, list.data(), list.size() * sizeof(wchar_t));
        return RK_OK;
    });
}

RK_API int32_t RK_CALL rk_open(const wchar_t* port, rk_reader** reader) {
    return Guarded([&] {
        CheckPointer(port);
        CheckPointer(reader);
        *reader = nullptr;
        std::unique_ptr<rk_reader> opened(new rk_reader());
        opened->reader.SetPort(port);
        if (opened->reader.GetReaderKind() == READER_KIND_NONE) {
            throw CStatusError{RK_E_NO_SUCH_PORT};
        }
        opened->reader.Connect();
        *reader = opened.release();
    });
}

RK_API int32_t RK_CALL rk_close(rk_reader* reader) {
    return Guarded([&] {
        // A null handle counts as closed already and gives RK_OK, unlike in the other calls on a
        // reader.
        if (reader == nullptr) {
            return;
        }
        // From here on every new call on the reader is refused; those inside,
        // a callback under way and a stop of the watch finish first.
        reader->gate.BeginClose();
        StopWatch(*reader);
        // This call does not enter the gate itself; if it did, the count could never reach zero
        // and the wait would not end.
        reader->gate.WaitUntilIdle();
        delete reader;
    });
}

RK_API int32_t RK_CALL rk_connect_card(rk_reader* reader, rk_card_info* card) {
    return OnReader(reader, [&](CACR120Mifare& kit) {
        kit.ConnectCard();
        // The card details are optional: with null the card is connected and nothing more is asked
        // of it.
        if (card == nullptr) {
            return;
        }
        // Filled locally and copied out at the end, so a failure halfway leaves the caller's
        // structure as it was. The zeroed start also clears the uid bytes beyond uid_length.
        rk_card_info info = {};
        info.type = kit.GetCardType();
        kit.GetSerialNumber();
        const std::vector<BYTE>& serial = kit.Data();
        // A serial longer than the uid field is cut to the field's size, and uid_length gives the
        // bytes really copied.
        info.uid_length = uint8_t(std::min<size_t>(serial.size(), sizeof info.uid));
        std::memcpy(info.uid, serial.data(), info.uid_length);
        info.sector_count = kit.GetSectorCount();
        info.data_block_count = kit.GetDataBlockCount();
        *card = info;
    });
}

RK_API int32_t RK_CALL rk_release_card(rk_reader* reader) {
    return OnReader(reader, [&](CACR120Mifare& kit) { kit.ReleaseCard(); });
}

RK_API int32_t RK_CALL rk_login(rk_reader* reader, uint8_t sector, char key_type,
                                const uint8_t key[6]) {
    return OnReader(reader, [&](CACR120Mifare& kit) {
        CheckPointer(key);
        const BYTE keyType = KeyTypeOf(key_type);
        // The key has to be in the slot before Login names that slot; both calls must use the same
        // key type and slot.
        kit.SetKey(FALSE, keyType, kKeySlot, key);
        kit.Login(sector, FALSE, keyType, kKeySlot);
    });
}

RK_API int32_t RK_CALL rk_access_key(const wchar_t* text, uint8_t key[6]) {
    // Needs no reader, so it takes neither a gate nor a lock.
    return Guarded([&] {
        CheckPointer(text);
        CheckPointer(key);
        // The conversion goes to a local array first, so text that cannot be converted leaves the
        // caller's key untouched.
        BYTE converted[6];
        AccessKeyToKey(text, converted);
        std::memcpy(key, converted, sizeof converted);
    });
}

// As a parameter, data[16] is a plain pointer: the caller must provide room for 16 bytes, and only
// null is detected.
RK_API int32_t RK_CALL rk_read_block(rk_reader* reader, uint8_t block, uint8_t data[16]) {
    return OnReader(reader, [&](CACR120Mifare& kit) {
        CheckPointer(data);
        kit.ReadBlock(block);
        std::memcpy(data, kit.Data().data(), kBlockSize);
    });
}

RK_API int32_t RK_CALL rk_write_block(rk_reader* reader, uint8_t block, const uint8_t data[16]) {
    return OnReader(reader, [&](CACR120Mifare& kit) {
        CheckPointer(data);
        kit.WriteBlock(block, data);
    });
}

namespace {

void CheckConditions(uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3) {
    if (c0 > 7 || c1 > 7 || c2 > 7 || c3 > 7) {
        throw CStatusError{RK_E_INVALID_ARGUMENT};
    }
}

} // namespace

RK_API int32_t RK_CALL rk_write_trailer(rk_reader* reader, uint8_t sector, const uint8_t key_a[6],
                                        const uint8_t key_b[6], uint8_t c0, uint8_t c1, uint8_t c2,
                                        uint8_t c3) {
    return OnReader(reader, [&](CACR120Mifare& kit) {
        CheckPointer(key_a);
        CheckPointer(key_b);
        CheckConditions(c0, c1, c2, c3);
        kit.WriteTrailer(sector, key_a, key_b, c0, c1, c2, c3);
    });
}

RK_API int32_t RK_CALL rk_write_trailer_confirmed(rk_reader* reader, uint8_t sector,
                                                  const uint8_t key_a[6], const uint8_t key_b[6],
                                                  uint8_t c0, uint8_t c1, uint8_t c2, uint8_t c3,
                                                  uint32_t confirm) {
    return OnReader(reader, [&](CACR120Mifare& kit) {
        CheckPointer(key_a);
        CheckPointer(key_b);
        CheckConditions(c0, c1, c2, c3);
        if (confirm != RK_IRREVERSIBLE_CONFIRM) {
            throw CStatusError{RK_E_INVALID_ARGUMENT};
        }
        kit.WriteTrailer(sector, key_a, key_b, c0, c1, c2, c3, MIFARE_IRREVERSIBLE_CONFIRMED);
    });
}

RK_API int32_t RK_CALL rk_read_data(rk_reader* reader, const uint8_t* blocks, uint8_t block_count,
                                    uint32_t offset, uint8_t* data, uint32_t length) {
    return OnReader(reader, [&](CACR120Mifare& kit) {
        CheckBuffer(blocks, block_count);
        CheckBuffer(data, length);
        kit.ReadData(blocks, block_count, offset, length);
        if (length > 0) {
            std::memcpy(data, kit.Data().data(), length);
        }
    });
}

RK_API int32_t RK_CALL rk_write_data(rk_reader* reader, const uint8_t* blocks, uint8_t block_count,
                                     uint32_t offset, const uint8_t* data, uint32_t length) {
    return OnReader(reader, [&](CACR120Mifare& kit) {
        CheckBuffer(blocks, block_count);
        CheckBuffer(data, length);
        kit.WriteData(blocks, block_count, offset, data, length);
    });
}

RK_API int32_t RK_CALL rk_write_data_reported(rk_reader* reader, const uint8_t* blocks,
                                              uint8_t block_count, uint32_t offset,
                                              const uint8_t* data, uint32_t length,
                                              rk_data_write_report* report) {
    // The report is filled at the end: the caller may hand in its blocks as
    // the list to write again.
    rk_data_write_report result = rk_data_write_report();
    const int32_t status = OnReader(reader, [&](CACR120Mifare& kit) {
        CheckBuffer(report, 1);
        CheckBuffer(blocks, block_count);
        CheckBuffer(data, length);
        CDataWriteProgress progress;
        const auto fill = [&] {
            uint8_t* next = result.blocks;
            for (const auto* part : {&progress.written, &progress.unknown, &progress.notWritten}) {
                next = std::copy(part->begin(), part->end(), next);
            }
            result.written = uint8_t(progress.written.size());
            result.unknown = uint8_t(progress.unknown.size());
            result.not_written = uint8_t(progress.notWritten.size());
        };
        try {
            kit.WriteData(blocks, block_count, offset, data, length, progress);
        } catch (...) {
            fill();
            throw;
        }
        fill();
    });
    if (report != nullptr) {
        *report = result;
    }
    return status;
}

RK_API int32_t RK_CALL rk_ndef_read(rk_reader* reader, uint8_t* buffer, uint32_t size,
                                    uint32_t* needed) {
    return OnReader(reader, [&](CACR120Mifare& kit) -> int32_t {
        CheckBuffer(buffer, size);
        const std::vector<BYTE> message = ReadNdefMessage(kit);
        if (needed != nullptr) {
            *needed = uint32_t(message.size());
        }
        if (size < message.size()) {
            return RK_E_BUFFER_TOO_SMALL;
        }
        if (!message.empty()) {
            std::memcpy(buffer, message.data(), message.size());
        }
        return RK_OK;
    });
}

RK_API int32_t RK_CALL rk_ndef_write(rk_reader* reader, const uint8_t* message, uint32_t length) {
    return OnReader(reader, [&](CACR120Mifare& kit) {
        CheckBuffer(message, length);
        // Nothing of the caller's is read before its length is known to fit
        // the card.
        kit.CheckCardConnected();
        if (length > NDEF_MESSAGE_MAX) {
            throw CCodedException(KERR_NDEF_TOO_LARGE, SOURCE_MIFARE);
        }
        WriteNdefMessage(kit, message, length);
    });
}

RK_API int32_t RK_CALL rk_ndef_capacity(rk_reader* reader, uint32_t* bytes) {
    return OnReader(reader, [&](CACR120Mifare& kit) {
        CheckPointer(bytes);
        *bytes = uint32_t(NdefMessageCapacity(kit));
    });
}

RK_API int32_t RK_CALL rk_ndef_format(rk_reader* reader, const uint8_t key_b[6]) {
    return OnReader(reader, [&](CACR120Mifare& kit) {
        CheckPointer(key_b);
        CMifareKey transport;
        AccessKeyToKey(L"", transport.bytes);
        FormatNdef(kit, key_b, {transport});
    });
}

RK_API int32_t RK_CALL rk_ndef_erase(rk_reader* reader) {
    return OnReader(reader, [&](CACR120Mifare& kit) { WriteNdefMessage(kit, {}); });
}

RK_API int32_t RK_CALL rk_ndef_lock(rk_reader* reader, const uint8_t key_b[6], uint32_t confirm) {
    return OnReader(reader, [&](CACR120Mifare& kit) {
        CheckPointer(key_b);
        if (confirm != RK_IRREVERSIBLE_CONFIRM) {
            throw CStatusError{RK_E_INVALID_ARGUMENT};
        }
        LockNdef(kit, key_b, true);
    });
}

RK_API int32_t RK_CALL rk_read_value(rk_reader* reader, uint8_t block, int32_t* value) {
    return OnReader(reader, [&](CACR120Mifare& kit) {
        // Tested before the read, so a null result pointer costs no access to the card.
        CheckPointer(value);
        *value = kit.ReadValue(block);
    });
}

RK_API int32_t RK_CALL rk_write_value(rk_reader* reader, uint8_t block, int32_t value) {
    return OnReader(reader, [&](CACR120Mifare& kit) { kit.WriteValue(block, value); });
}

RK_API int32_t RK_CALL rk_increment(rk_reader* reader, uint8_t block, int32_t amount,
                                    int32_t* new_value) {
    return OnReader(reader, [&](CACR120Mifare& kit) {
        const int32_t value = kit.IncrementValue(block, amount);
        // The new value is optional. The kit has done the increment by now, whether or not the
        // caller wants the result.
        if (new_value != nullptr) {
            *new_value = value;
        }
    });
}

RK_API int32_t RK_CALL rk_decrement(rk_reader* reader, uint8_t block, int32_t amount,
                                    int32_t* new_value) {
    return OnReader(reader, [&](CACR120Mifare& kit) {
        // The amount goes to the kit as given, negative or zero included; no range is checked
        // here.
        const int32_t value = kit.DecrementValue(block, amount);
        if (new_value != nullptr) {
            *new_value = value;
        }
    });
}

RK_API int32_t RK_CALL rk_watch(rk_reader* reader, rk_watch_callback callback, void* context) {
    return Guarded([&] {
        CheckPointer(reader);
        // Enters the gate and takes the lock in the same order as OnReader, which cannot serve
        // here because it hands the work only the kit's object, not the watch or the gate.
        CGateCall call(reader->gate);
        if (callback == nullptr) {
            throw CStatusError{RK_E_NULL_POINTER};
        }
        CScopedLock lock(reader->lock);
        // A watch that another thread is stopping still counts.
        if (reader->watch || reader->gate.WatchRunsOrStops()) {
            throw CStatusError{RK_E_ALREADY_WATCHING};
        }
        // Created before the monitor starts, because the monitor needs the window it posts to.
        auto watch = std::make_unique<CCardWatch>(callback, context);
        // A monitor that cannot start throws; the watch stops with nothing delivered.
        if (!reader->reader.StartMonitor(watch->Window(), WM_CARD_EVENT)) {
            throw CStatusError{RK_E_UNEXPECTED};
        }
        // The thread id and the pointer are set under one hold of the reader's lock, so a
        // StopWatch that takes the lock afterwards finds both.
        reader->gate.WatchStarted(watch->ThreadId());
        reader->watch = std::move(watch);
    });
}

RK_API int32_t RK_CALL rk_unwatch(rk_reader* reader) {
    return Guarded([&] {
        CheckPointer(reader);
        // While another thread closes the reader, the watch still stops
        // before this returns: no callback runs after rk_unwatch.
        CGateCall call(reader->gate, true);
        StopWatch(*reader);
        // Tells whether a close had begun when this call entered. The status then reports the
        // closing although the watch has stopped.
        if (call.Closing()) {
            throw CStatusError{RK_E_READER_CLOSING};
        }
    });
}

RK_API uint32_t RK_CALL rk_reader_error_text(rk_reader* reader, int32_t status, wchar_t* text,
                                             uint32_t chars) {
    try {
        std::wstring message = StatusText(status);
        if (reader != nullptr) {
            // Even while the reader closes: rk_close frees it only once this is out.
            CGateCall call(reader->gate, true);
            CScopedLock lock(reader->lastCallLock);
            message += FailureDetail(reader->lastCall, status);
        }
        return CopyMessage(message, text, chars);
    } catch (...) {
        if (text != nullptr && chars > 0) {
            text[0] = L'\0';
        }
        return 0;
    }
}

RK_API uint32_t RK_CALL rk_version(void) {
    return uint32_t(READERKIT_VERSION);
}

RK_API uint32_t RK_CALL rk_error_text(int32_t status, wchar_t* text, uint32_t chars) {
    try {
        return CopyMessage(StatusText(status) + FailureDetail(LastFailure(), status), text, chars);
    } catch (...) {
        if (text != nullptr && chars > 0) {
            text[0] = L'\0';
        }
        return 0;
    }
}

RK_API const char* RK_CALL rk_status_name(int32_t status) {
    return StatusName(status);
}

} // extern "C"
