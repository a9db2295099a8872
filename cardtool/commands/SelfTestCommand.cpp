// cardtool selftest: the self-test of a reader and its drivers on a blank
// card, into a report to send to the kit's makers.
#include "cardtool/commands/Commands.h"

#include "cardtool/selftest/SelfTest.h"

#include <cstdio>

int SelfTestCommand(const CCommandLine& line) {
    if (!line.Has(L"--report")) {
        throw CUsageError();
    }
    CSelfTestOptions options;
    options.port = line.words[1];
    options.reportPath = line.options.at(L"--report");
    options.destructive = line.Has(L"--destructive");
    if (line.Has(L"--wait")) {
        options.waitSeconds = DWORD(WholeNumber(line.options.at(L"--wait"), 0, 300, L"--wait"));
    }
    bool stuck = false;
    const int code = RunSelfTest(options, stuck);
    if (stuck) {
        // The doctor's probe is still inside a driver call that cannot be
        // stopped, nor the process's end wait for it.
        std::fflush(stdout);
        std::fflush(stderr);
        ExitProcess(UINT(code));
    }
    return code;
}
