#include "readerkit/reader/LoggedCall.h"

#include "readerkit/mifare/MifareGeometry.h"
#include "readerkit/reader/ACR120Api.h"

#include <cstdio>

namespace {

const size_t kKeySize = 6;
const size_t kTrailerKeyBOffset = 10;

LONGLONG Ticks() noexcept {
    LARGE_INTEGER now = {};
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

} // namespace

const char kCallFills[] = "-";

std::string CallNumber(LONG value) {
    return std::to_string(value);
}

std::string CallBytes(const BYTE* bytes, size_t count) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    if (bytes == nullptr && count != 0) {
        return "null";
    }
    text.reserve(2 * count);
    for (size_t i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0x0F];
    }
    return text;
}

std::string CallText(const std::wstring& text) {
    std::wstring shown = text;
    for (wchar_t& c : shown) {
        c = c < L' ' || c == 0x7F ? L'?' : c;
    }
    const int size = WideCharToMultiByte(CP_UTF8, 0, shown.data(), int(shown.size()), nullptr, 0,
                                         nullptr, nullptr);
    std::string narrow(size_t(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, shown.data(), int(shown.size()), &narrow[0], size, nullptr,
                            nullptr);
    }
    return narrow;
}

std::string CallKey(const BYTE* key) {
    if (key == nullptr) {
        return "null";
    }
    std::string text = CallBytes(key, 1);
    for (size_t i = 1; i < kKeySize; ++i) {
        text += "**";
    }
    return text;
}

std::string CallBlock(BYTE block, const BYTE* data) {
    if (data == nullptr || !MifareIsTrailer(block)) {
        return CallBytes(data, 16);
    }
    return CallKey(data) + CallBytes(data + kKeySize, kTrailerKeyBOffset - kKeySize) +
           CallKey(data + kTrailerKeyBOffset);
}

CCallClock::CCallClock() noexcept {
    m_start.QuadPart = Ticks();
}

DWORD CCallClock::Elapsed() const noexcept {
    LARGE_INTEGER frequency = {};
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0) {
        return 0;
    }
    const LONGLONG ticks = Ticks() - m_start.QuadPart;
    return DWORD(ticks * 1000000 / frequency.QuadPart);
}

#define ENTRY_POINT_ROW_CALLED(Name, parameters) {"ACR120_" #Name, #parameters, false, false},
#define ENTRY_POINT_ROW_GUARDED(Name, parameters) {"ACR120_" #Name, #parameters, true, false},
#define ENTRY_POINT_ROW_RESOLVED(Name, parameters) {"ACR120_" #Name, #parameters, false, true},
#define ENTRY_POINT_ROW(Name, parameters, arguments, use, ...)                                     \
    ENTRY_POINT_ROW_##use(Name, parameters)

std::vector<CDriverEntryPoint> DriverEntryPoints(ReaderKind kind) {
    switch (kind) {
    case READER_KIND_SERIAL:
        return {ACR120_SERIAL_ENTRY_POINTS(ENTRY_POINT_ROW)};
    case READER_KIND_USB:
        return {ACR120_USB_ENTRY_POINTS(ENTRY_POINT_ROW)};
    default:
        return {};
    }
}
