// The self-test's report: a text file that a person reads and a program
// parses, written line by line as the test goes, so that a test that stops
// leaves all it learned so far.
//
// Each line is one record: its name, then fields NAME=VALUE, all separated
// by tabs (UTF-8; no value holds a tab or a line break). Lines that start
// with # are for people. The records, in the order they come:
//   readerkit-selftest  format
//   kit                 version program bits
//   started             time
//   port                name kind destructive
//   driver              file found version bits simulated       (each ACR120 driver)
//   doctor              verdict subject text                    (each finding)
//   entry               name parameters use                     (the kit's argument lists)
//   step                n name text                             (then its calls)
//   call                n step entry args result us [sw] [out.NAME]... [stack.*]
//   result              step name verdict text                  (ok, unexpected, skipped, failed)
//   dump                file bytes                              (the card before the test)
//   abi                 entry calls declared removed guards verdict   (x86 guarded calls)
//   restore             command                                 (how to put the card back)
//   end                 verdict card text
// A call's args are its arguments in the order of the kit's list, comma
// separated; key bytes after the first are "**", a pointer the call fills
// is "-". stack.declared, stack.removed and stack.guards (guard slots the
// driver wrote, or "none") come with the calls whose argument lists are the
// kit's assumption, on x86. An entry's use is called, guarded (the kit's
// assumed list, called through the thunk that restores the stack on x86) or
// bound (resolved, never called).
#pragma once

#include "readerkit/readerkit.h"
#include "readerkit/win32/Handles.h"

#include <string>
#include <utility>
#include <vector>

struct CReportField {
    const char* name;
    std::string value;
};

// Text for a field, as UTF-8.
std::string ReportText(const std::wstring& text);

class CSelfTestReport : public IDriverCallLog {
public:
    // Creates the file, or replaces one there; a tool error when it cannot.
    explicit CSelfTestReport(const std::wstring& path);
    CSelfTestReport(const CSelfTestReport&) = delete;
    CSelfTestReport& operator=(const CSelfTestReport&) = delete;

    const std::wstring& Path() const { return m_path; }
    void Record(const char* name, const std::vector<CReportField>& fields);
    void Comment(const std::wstring& text);
    // The calls that follow belong to step n.
    void BeginStep(int n, const std::string& name, const std::wstring& text);
    void OnDriverCall(const CDriverCall& call) noexcept override;
    // One abi record for each guarded entry point that was measured; how
    // those whose driver differs from the kit's list differ.
    std::vector<std::wstring> RecordAbi();
    // Whether every line reached the file.
    bool Complete() const { return !m_failed; }

private:
    struct CAbi {
        int calls = 0;
        DWORD declared = 0;
        LONG removed = 0;
        BYTE guards = 0;
        bool varies = false;
    };

    void WriteLine(const std::string& line) noexcept;

    std::wstring m_path;
    CFileHandle m_file;
    CCriticalSection m_lock;
    int m_step = 0;
    int m_calls = 0;
    bool m_failed = false;
    std::vector<std::pair<std::string, CAbi>> m_abi;
};
