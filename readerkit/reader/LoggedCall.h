// The buses' way into the driver call log: each driver call is made through
// LoggedCall, which times it and, when the reader has a log, describes it
// there. Without a log the call is made as it is and nothing is described.
#pragma once

#include "readerkit/reader/DriverCallLog.h"
#include "readerkit/reader/StackRestoringCall.h"

#include <atomic>
#include <string>

// A number as a call's argument or output.
std::string CallNumber(LONG value);
// Bytes in upper-case hexadecimal.
std::string CallBytes(const BYTE* bytes, size_t count);
// A key: its first byte, then "**" for each of the other five.
std::string CallKey(const BYTE* key);
// A block's 16 bytes; a sector trailer's key areas masked as keys.
std::string CallBlock(BYTE block, const BYTE* data);
// A name in UTF-8, control characters as '?'.
std::string CallText(const std::wstring& text);
// A pointer argument that the call fills.
extern const char kCallFills[];

// Microseconds from its construction.
class CCallClock {
public:
    CCallClock() noexcept;
    DWORD Elapsed() const noexcept;

private:
    LARGE_INTEGER m_start = {};
};

// The log a bus reports its calls to; null for none. Set from the caller's
// thread while the card monitor may be polling.
class CCallLogSlot {
public:
    void Set(IDriverCallLog* log) noexcept { m_log.store(log); }
    IDriverCallLog* Get() const noexcept { return m_log.load(); }

private:
    std::atomic<IDriverCallLog*> m_log{nullptr};
};

// Makes the call (a function returning its result) and, with a log, gives
// the log its record: describe(record) fills the arguments and what the
// call returned. A log that cannot be told (no memory) is skipped; the
// call's result is what it is.
template <class Result, class Call, class Describe>
Result LoggedCall(const CCallLogSlot& slot, const char* entry, Call&& call, Describe&& describe) {
    IDriverCallLog* const log = slot.Get();
    if (log == nullptr) {
        return call();
    }
    LastGuardedCall() = CGuardedCallReport();
    const CCallClock clock;
    const Result result = call();
    const DWORD elapsed = clock.Elapsed();
    const CGuardedCallReport stack = LastGuardedCall();
    try {
        CDriverCall record;
        record.entry = entry;
        record.result = LONG(result);
        record.microseconds = elapsed;
        record.stackMeasured = stack.measured;
        record.stackBytesDeclared = stack.declaredBytes;
        record.stackBytesRemoved = stack.removedBytes;
        record.guardSlotsWritten = stack.guardSlotsWritten;
        describe(record);
        log->OnDriverCall(record);
    } catch (...) {
        // A call is never failed for want of its description.
    }
    return result;
}
