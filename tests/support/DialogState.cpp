/*
 * Collects an expected picture of a dialog through chained calls and compares it with the live one
 * by way of CDialogDriver. Each call appends to one list, so the order of calls is also the order
 * of the report. ShowsState repeats the comparison until it comes back empty or the time is up,
 * and turns the last result into a GoogleTest assertion.
 */
#include "support/DialogState.h"

#include <sstream>

namespace {

// Used for the report only; texts are compared wide, before this. A character from 0x80 up becomes
// '?', so L"Köln" is reported as "K?ln".
std::string Narrow(const std::wstring& text) {
    std::string result;
    for (wchar_t c : text) {
        result += c < 0x80 ? char(c) : '?';
    }
    return result;
}

} // namespace

CDialogState& CDialogState::Enabled(std::initializer_list<int> ids, bool enabled) {
    return Enabled(std::vector<int>(ids), enabled);
}

CDialogState& CDialogState::Enabled(const std::vector<int>& ids, bool enabled) {
    for (int id : ids) {
        // Entries are not merged: expecting control 5 both enabled and disabled leaves two
        // entries, and one of them differs whatever the dialog shows.
        m_parts.push_back({Part::ENABLED, id, enabled, {}});
    }
    return *this;
}

CDialogState& CDialogState::Text(int id, const std::wstring& text) {
    m_parts.push_back({Part::TEXT, id, false, text});
    return *this;
}

CDialogState& CDialogState::Focus(int id) {
    m_parts.push_back({Part::FOCUS, id, false, {}});
    return *this;
}

std::string CDialogState::Differences(const CDialogDriver& dialog) const {
    std::ostringstream differences;
    for (const Part& part : m_parts) {
        switch (part.kind) {
        case Part::ENABLED:
            if (dialog.IsEnabled(part.id) != part.enabled) {
                differences << "control " << part.id << " is "
                            << (part.enabled ? "disabled" : "enabled") << "\n";
            }
            break;
        case Part::TEXT: {
            const std::wstring text = dialog.Text(part.id);
            if (text != part.text) {
                differences << "control " << part.id << " shows \"" << Narrow(text) << "\", not \""
                            << Narrow(part.text) << "\"\n";
            }
            break;
        }
        case Part::FOCUS: {
            const int focused = dialog.FocusedId();
            if (focused != part.id) {
                differences << "the focus is on " << focused << ", not on " << part.id << "\n";
            }
            break;
        }
        }
    }
    return differences.str();
}

testing::AssertionResult ShowsState(const CDialogDriver& dialog, const CDialogState& state,
                                    DWORD timeoutMilliseconds) {
    std::string differences;
    CDialogDriver::WaitUntil(
        [&] {
            // Overwritten at each poll, so a failure lists what differed at the last look, not
            // differences that have since gone.
            differences = state.Differences(dialog);
            return differences.empty();
        },
        timeoutMilliseconds);
    if (differences.empty()) {
        return testing::AssertionSuccess();
    }
    return testing::AssertionFailure() << "after " << timeoutMilliseconds << " ms:\n"
                                       << differences;
}
