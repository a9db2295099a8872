// cardtool doctor: the findings of the doctor's checks, one a line, or as
// JSON. A port whose probe did not end is left to the process's end.
#include "cardtool/Doctor.h"
#include "cardtool/JsonText.h"
#include "cardtool/commands/Commands.h"

#include "readerkit/readerkit.h"
#include "tools/Utf8.h"

#include <cstdio>

namespace {

std::wstring TextLines(const CDoctorReport& report) {
    std::wstring text;
    for (const CDoctorCheck& check : report.checks) {
        std::wstring word = VerdictWord(check.verdict);
        word.resize(8, L' ');
        text += word + check.text + L"\n";
    }
    return text;
}

std::wstring Json(const CDoctorReport& report) {
    std::wstring checks;
    for (const CDoctorCheck& check : report.checks) {
        checks += (checks.empty() ? L"\n    " : L",\n    ") + std::wstring(L"{\"verdict\": ") +
                  JsonString(VerdictWord(check.verdict)) + L", \"subject\": " +
                  JsonString(check.subject) + L", \"text\": " + JsonString(check.text) + L"}";
    }
    return L"{\"ready\": " + std::wstring(report.ready ? L"true" : L"false") + L", \"checks\": [" +
           checks + L"\n]}\n";
}

} // namespace

int DoctorCommand(const CCommandLine& line) {
    if (line.words.size() > 2) {
        throw CUsageError();
    }
    const CDoctorReport report = RunDoctor(line.words.size() > 1 ? line.words[1] : L"");
    PrintText(stdout, line.Has(L"--json") ? Json(report) : TextLines(report));
    const int code = report.ready ? 0 : 1;
    if (report.stuck) {
        // A probe inside a driver call cannot be stopped, nor the process's
        // end wait for it.
        std::fflush(stdout);
        ExitProcess(UINT(code));
    }
    return code;
}
