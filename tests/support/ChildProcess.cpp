#include "support/ChildProcess.h"

#include "support/SimFixture.h"

#include "readersim/SimState.h"

#include <string>
#include <vector>

CChildProgram::CChildProgram(const std::wstring& command) {
    // A name no other file has: a process id of Wine's comes back soon, and
    // a file of an earlier process of that id may still be open.
    wchar_t temp[MAX_PATH], name[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    if (GetTempFileNameW(temp, L"chd", 0, name) == 0) {
        return;
    }
    m_outputPath = name;
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    m_outputFile = CreateFileW(m_outputPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (m_outputFile == INVALID_HANDLE_VALUE) {
        return;
    }
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = m_outputFile;
    startup.hStdError = m_outputFile;
    startup.hStdInput = nullptr;
    // A program given in quotes is a full path; any other lies in this folder.
    std::wstring line =
        command[0] == L'"'
            ? command
            : L"\"" + ExecutableDirectory() + command.substr(0, command.find(L' ')) + L"\"" +
                  (command.find(L' ') == std::wstring::npos ? std::wstring()
                                                            : command.substr(command.find(L' ')));
    PROCESS_INFORMATION process = {};
    if (CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                       &process)) {
        CloseHandle(process.hThread);
        m_process = process.hProcess;
    }
}

void CChildProgram::Terminate() {
    if (m_process != nullptr) {
        TerminateProcess(m_process, 9);
        WaitForSingleObject(m_process, 10000);
    }
}

CChildProgram::~CChildProgram() {
    if (m_process != nullptr) {
        Wait();
        CloseHandle(m_process);
    }
    if (m_outputFile != INVALID_HANDLE_VALUE) {
        CloseHandle(m_outputFile);
    }
    DeleteFileW(m_outputPath.c_str());
}

// A timeout leaves m_output as it was, and Wait can be called again later.
long CChildProgram::Wait(DWORD timeoutMilliseconds) {
    if (m_process == nullptr ||
        WaitForSingleObject(m_process, timeoutMilliseconds) != WAIT_OBJECT_0) {
        return -1;
    }
    DWORD code = DWORD(-1);
    GetExitCodeProcess(m_process, &code);
    std::vector<BYTE> bytes;
    ReadWholeFile(m_outputPath, bytes);
    m_output.assign(bytes.begin(), bytes.end());
    return long(code);
}

std::string CChildProgram::OutputSoFar() const {
    std::vector<BYTE> bytes;
    ReadWholeFile(m_outputPath, bytes);
    return std::string(bytes.begin(), bytes.end());
}

long RunProgram(const std::wstring& command, std::string& output) {
    CChildProgram program(command);
    const long code = program.Wait();
    output = program.Output();
    return code;
}

bool IsChildRun() {
    wchar_t marker[8];
    // The call returns the value's length, 1 for "1", and 0 when the variable is not set.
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
    // A child receives its parent's environment as it is at creation, so the marker is set just
    // before the start and removed right after, whether or not that succeeded. Left in place, it
    // would make IsChildRun true in this process too.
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
