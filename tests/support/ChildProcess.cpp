#include "support/ChildProcess.h"

#include "support/SimFixture.h"

#include <string>

bool IsChildRun() {
    wchar_t marker[8];
    return GetEnvironmentVariableW(L"READERKIT_CHILD", marker, 8) > 0;
}

long RunCopyOfThisProgram(std::initializer_list<const wchar_t*> filesBeside,
                          const wchar_t* filter) {
    SimStateFolder folder;
    CreateDirectoryW(folder.Path().c_str(), nullptr);
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring copy = folder.Path() + L"\\lonely.exe";
    if (!CopyFileW(self, copy.c_str(), FALSE)) {
        return -1;
    }
    for (const wchar_t* file : filesBeside) {
        CopyFileW((ExecutableDirectory() + file).c_str(), (folder.Path() + L"\\" + file).c_str(),
                  FALSE);
    }
    std::wstring command = L"\"" + copy + L"\" --gtest_filter=" + filter;
    SetEnvironmentVariableW(L"READERKIT_CHILD", L"1");
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &process);
    SetEnvironmentVariableW(L"READERKIT_CHILD", nullptr);
    if (!started) {
        return -1;
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = DWORD(-1);
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return long(code);
}
