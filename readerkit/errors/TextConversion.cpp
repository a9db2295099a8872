#include "readerkit/errors/TextConversion.h"

#include <atomic>

namespace {

std::atomic<UINT> g_conversionCodePage{CP_THREAD_ACP};

[[noreturn]] void ThrowLastError() {
    throw CHResultException(HRESULT_FROM_WIN32(GetLastError()));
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
    const int wideLength = static_cast<int>(text.size());
    int size =
        WideCharToMultiByte(codePage, 0, text.data(), wideLength, nullptr, 0, nullptr, nullptr);
    if (size <= 0) {
        ThrowLastError();
    }
    std::string result(static_cast<size_t>(size), '\0');
    size = WideCharToMultiByte(codePage, 0, text.data(), wideLength, &result[0], size, nullptr,
                               nullptr);
    if (size <= 0) {
        ThrowLastError();
    }
    result.resize(static_cast<size_t>(size));
    return result;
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
