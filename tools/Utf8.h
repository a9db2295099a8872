// UTF-8, as the tools write their output to files and pipes and the
// simulator its state files, whatever the system's code page; a console is
// written its characters, whatever its code page.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <io.h>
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

// Writes the text to the stream at once: to a console as its characters
// (WriteConsoleW: a Russian console's code page 866 would garble UTF-8), to
// a file or pipe as UTF-8.
inline void PrintText(FILE* stream, const std::wstring& text) {
    std::fflush(stream);
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
    DWORD mode = 0;
    if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
        for (size_t done = 0; done < text.size();) {
            DWORD written = 0;
            const DWORD chunk = DWORD(std::min<size_t>(text.size() - done, 4096));
            if (!WriteConsoleW(handle, text.data() + done, chunk, &written, nullptr) ||
                written == 0) {
                return;
            }
            done += written;
        }
        return;
    }
    const std::string bytes = WideToUtf8(text);
    std::fwrite(bytes.data(), 1, bytes.size(), stream);
    std::fflush(stream);
}
