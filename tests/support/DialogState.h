// What a dialog shows as a whole: which controls are enabled, their texts and
// which control has the focus. The dialogs set a state control by control, so
// a test waits until every part of the state is there, with a bound, and then
// reports each part that differs.
#pragma once

#include "tools/uidriver/DialogDriver.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

class CDialogState {
public:
    CDialogState& Enabled(std::initializer_list<int> ids, bool enabled);
    CDialogState& Enabled(const std::vector<int>& ids, bool enabled);
    CDialogState& Text(int id, const std::wstring& text);
    CDialogState& Focus(int id);

    // The parts the dialog does not show now, one per line; empty when all match.
    std::string Differences(const CDialogDriver& dialog) const;

private:
    struct Part {
        enum Kind { ENABLED, TEXT, FOCUS } kind;
        int id;
        bool enabled;
        std::wstring text;
    };
    std::vector<Part> m_parts;
};

// Waits up to the bound for the whole state; the result lists what differs.
testing::AssertionResult ShowsState(const CDialogDriver& dialog, const CDialogState& state,
                                    DWORD timeoutMilliseconds = 5000);
