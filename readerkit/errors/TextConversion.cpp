#include "readerkit/errors/TextConversion.h"

#include <atomic>

namespace {

std::atomic<UINT> g_conversionCodePage{CP_THREAD_ACP};

[[noreturn]] void ThrowLastError() {
    throw CHResultException(HRESULT_FROM_WIN32(GetLastError()));
}

// Without WC_NO_BEST_FIT_CHARS a character outside the code page becomes a
// look-alike ("ł" -> "l"), so different keys and notes would collapse into
// one; with it, it becomes the code page's default character. Code pages that
// take no flags (UTF-8, UTF-7 and a few others) refuse it: they get none.
int WideToNarrowSize(UINT codePage, const std::wstring& text, char* buffer, int size) {
    const int wideLength = static_cast<int>(text.size());
    const int result = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text.data(), wideLength,
                                           buffer, size, nullptr, nullptr);
    if (result == 0 && GetLastError() == ERROR_INVALID_FLAGS) {
        return WideCharToMultiByte(codePage, 0, text.data(), wideLength, buffer, size, nullptr,
                                   nullptr);
    }
    return result;
}

} // namespace

void UseSystemAnsiCodePage() noexcept {
    g_conversionCodePage = CP_ACP;
}

UINT GetConversionCodePage() noexcept {
    return g_conversionCodePage;
}

std::string WideToNarrow(const std::wstring& text) {
    if (text.empty()) {
        return std::string();
    }
    const UINT codePage = GetConversionCodePage();
    int size = WideToNarrowSize(codePage, text, nullptr, 0);
    if (size <= 0) {
        ThrowLastError();
    }
    std::string result(static_cast<size_t>(size), '\0');
    size = WideToNarrowSize(codePage, text, &result[0], size);
    if (size <= 0) {
        ThrowLastError();
    }
    result.resize(static_cast<size_t>(size));
    return result;
}

bool FitsConversionCodePage(const std::wstring& text) {
    return NarrowToWide(WideToNarrow(text)) == text;
}

std::wstring NarrowToWide(const std::string& text) {
    if (text.empty()) {
        return std::wstring();
    }
    const UINT codePage = GetConversionCodePage();
    const int narrowLength = static_cast<int>(text.size());
    int size = MultiByteToWideChar(codePage, 0, text.data(), narrowLength, nullptr, 0);
    if (size <= 0) {
        ThrowLastError();
    }
    std::wstring result(static_cast<size_t>(size), L'\0');
    size = MultiByteToWideChar(codePage, 0, text.data(), narrowLength, &result[0], size);
    if (size <= 0) {
        ThrowLastError();
    }
    result.resize(static_cast<size_t>(size));
    return result;
}
