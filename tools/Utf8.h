// UTF-8, as the tools write their output and the simulator its state files,
// whatever the console's or the system's code page.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

inline std::string WideToUtf8(const std::wstring& text) {
    const int size = text.empty() ? 0
                                  : WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()),
                                                        nullptr, 0, nullptr, nullptr);
    std::string result(size_t(size > 0 ? size : 0), '\0');
    if (size > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text.data(), int(text.size()), &result[0], size, nullptr,
                            nullptr);
    }
    return result;
}

inline std::wstring Utf8ToWide(const std::string& text) {
    const int size =
        text.empty() ? 0
                     : MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring result(size_t(size > 0 ? size : 0), L'\0');
    if (size > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), &result[0], size);
    }
    return result;
}

// Writes the text to the stream as UTF-8, at once.
inline void PrintUtf8(FILE* stream, const std::wstring& text) {
    const std::string bytes = WideToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}
