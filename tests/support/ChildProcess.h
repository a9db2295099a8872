// Child programs of a test:
//   RunCopyOfThisProgram  a copy of this test program in a fresh folder beside
//                         only some files of its own directory, for what must
//                         be seen from another program directory (a missing
//                         driver library); the copy runs the tests matching the
//                         filter with READERKIT_CHILD set, and IsChildRun tells
//                         a test it runs in the copy
//   CChildProgram         a program of the test's directory, such as readersim,
//                         with its output captured
#pragma once

#include <windows.h>

#include <initializer_list>
#include <string>

// A started program of the test's own directory; its standard output and error
// go to one captured text (UTF-8, as the tools write it).
class CChildProgram {
public:
    // command: the program's file name (in this program's folder), or its full
    // path in quotes, then its arguments, as one command line.
    explicit CChildProgram(const std::wstring& command);
    ~CChildProgram();
    CChildProgram(const CChildProgram&) = delete;
    CChildProgram& operator=(const CChildProgram&) = delete;

    bool Started() const { return m_process != nullptr; }
    // Waits (bounded) for the end; the exit code, or -1 when it did not end.
    long Wait(DWORD timeoutMilliseconds = 60000);
    // Ends the program at once, as a crash or Task Manager would: the system
    // closes what it held.
    void Terminate();
    const std::string& Output() const { return m_output; }
    // What the program has written so far, while it runs.
    std::string OutputSoFar() const;

private:
    HANDLE m_process = nullptr;
    HANDLE m_outputFile = INVALID_HANDLE_VALUE;
    std::wstring m_outputPath;
    std::string m_output;
};

// Runs the program to its end: its exit code; its output in output.
long RunProgram(const std::wstring& command, std::string& output);

bool IsChildRun();
// The copy's exit code, or -1 when it could not be started.
long RunCopyOfThisProgram(std::initializer_list<const wchar_t*> filesBeside, const wchar_t* filter);
