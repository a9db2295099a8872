// The guard both sample programs put around each user action that calls the
// kit: three catch clauses, each showing one error box owned by the dialog.
#pragma once

#include "readerkit/errors/ErrorDisplay.h"
#include "readerkit/errors/KitExceptions.h"
#include "readerkit/errors/TextConversion.h"

#include <new>
#include <string>

// Shows the error text in a modal box with OK and the stop icon.
void ShowErrorBox(HWND owner, const wchar_t* caption, const wchar_t* text) noexcept;

// Runs the action; on failure shows the box and returns false. When the
// action left a note (what it had done before it failed, say), the box shows
// it after the error's text.
template <class Action>
bool RunGuarded(HWND owner, const wchar_t* caption, Action&& action,
                const std::wstring* note = nullptr) noexcept {
    const auto show = [&](const std::wstring& text) {
        ShowErrorBox(owner, caption,
                     note != nullptr && !note->empty() ? (text + L"\n\n" + *note).c_str()
                                                       : text.c_str());
    };
    try {
        action();
        return true;
    } catch (const ICOMSrvException& error) {
        try {
            show(DescribeKitError(error));
        } catch (const std::bad_alloc&) {
            ShowErrorBox(owner, caption, DescribeOutOfMemory());
        }
    } catch (const CHResultException& error) {
        try {
            show(DescribeHResultError(error.GetCode()));
        } catch (const std::bad_alloc&) {
            ShowErrorBox(owner, caption, DescribeOutOfMemory());
        }
    } catch (const std::bad_alloc&) {
        ShowErrorBox(owner, caption, DescribeOutOfMemory());
    }
    return false;
}
