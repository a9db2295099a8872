#include "tools/wholefile/WholeFile.h"

#include "readerkit/win32/Handles.h"

bool ReadWholeFile(const std::wstring& path, std::vector<BYTE>& content, size_t maxSize) {
    CFileHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return false;
    }
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.Get(), &size)) {
        return false;
    }
    // Checked before the buffer is allocated. The limit is inclusive: with the default of 1048576
    // a file of exactly that size is still read.
    if (ULONGLONG(size.QuadPart) > maxSize) {
        SetLastError(ERROR_FILE_TOO_LARGE);
        return false;
    }
    content.assign(size_t(size.QuadPart), 0);
    DWORD read = 0;
    // An empty file skips the read and succeeds with empty content.
    if (!content.empty() &&
        !(ReadFile(file.Get(), content.data(), DWORD(content.size()), &read, nullptr) &&
          read == content.size())) {
        if (GetLastError() == ERROR_SUCCESS) {
            SetLastError(ERROR_HANDLE_EOF); // the file shrank while it was read
        }
        return false;
    }
    return true;
}

namespace {

const int kReplaceAttempts = 20;
const DWORD kReplaceRetryMilliseconds = 5;

} // namespace

bool WriteWholeFile(const std::wstring& path, const std::vector<BYTE>& content) {
    // A name of this process and thread: two writers never share a temporary
    // file.
    const std::wstring temporary = path + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                   std::to_wstring(GetCurrentThreadId()) +
                                   WHOLE_FILE_TEMPORARY_SUFFIX;
    bool ok = false;
    {
        CFileHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) {
            return false;
        }
        DWORD written = 0;
        ok = (content.empty() ||
              (WriteFile(file.Get(), content.data(), DWORD(content.size()), &written, nullptr) &&
               written == content.size())) &&
             FlushFileBuffers(file.Get());
    }
    // Another process opening the file at that moment can refuse the
    // replacement for a moment (seen under Wine): tried again, a while only.
    for (int attempt = 0; ok; ++attempt) {
        if (MoveFileExW(temporary.c_str(), path.c_str(),
                        MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return true;
        }
        const DWORD refused = GetLastError();
        if (attempt == kReplaceAttempts ||
            (refused != ERROR_ACCESS_DENIED && refused != ERROR_SHARING_VIOLATION)) {
            break;
        }
        Sleep(kReplaceRetryMilliseconds);
    }
    const DWORD error = GetLastError();
    DeleteFileW(temporary.c_str());
    SetLastError(error);
    return false;
}
