// cardtool selftest: every driver call the kit makes, tried on a blank card
// (transport keys and access bits) and written into a report for the kit's
// makers, who cannot see how the reader maker's drivers answer otherwise.
//
// The card is proven blank and dumped before anything is written, every
// write is planned against what the card allows, and the card is restored
// from the dump at the end and proven so. A test that stops on the way
// (the card taken away, the reader unplugged) still leaves its report,
// which says how to put the card back.
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <string>

struct CSelfTestOptions {
    std::wstring port;
    std::wstring reportPath;
    // Also value blocks, a sector trailer and key B logins.
    bool destructive = false;
    // How long the field step waits for the card to leave, and again for it
    // to come back; 0 leaves the step out.
    DWORD waitSeconds = 30;
};

// The exit codes of selftest.
const int SELFTEST_PASSED = 0;       // every answer as the kit expects; the card proven as it was
const int SELFTEST_NOT_PASSED = 1;   // refused, stopped before writing, or answers that differ;
                                     // the card as it was, or restored
const int SELFTEST_CARD_CHANGED = 3; // stopped after writing: the card may differ from its dump

// Runs the test and writes its report; the exit code. stuck is set when the
// reader did not answer the doctor's probe: a driver call still runs, and
// the process must end without waiting for it.
int RunSelfTest(const CSelfTestOptions& options, bool& stuck);

// The dump beside the report: its name without its extension, then
// "-card.mfd".
std::wstring SelfTestDumpPath(const std::wstring& reportPath);
