// The guard both sample programs put around each user action that calls the
// kit: three catch clauses, each showing one error box owned by the dialog.
#pragma once

#include "readerkit/errors/ErrorDisplay.h"
#include "readerkit/errors/KitExceptions.h"
#include "readerkit/errors/TextConversion.h"

#include <new>

// Shows the error text in a modal box with OK and the stop icon.
void ShowErrorBox(HWND owner, const wchar_t* caption, const wchar_t* text) noexcept;

// Runs the action; on failure shows the box and returns false.
template <class Action>
bool RunGuarded(HWND owner, const wchar_t* caption, Action&& action) noexcept {
    try {
        action();
        return true;
    } catch (const ICOMSrvException& error) {
        try {
            ShowErrorBox(owner, caption, DescribeKitError(error).c_str());
        } catch (const std::bad_alloc&) {
            ShowErrorBox(owner, caption, DescribeOutOfMemory());
        }
    } catch (const CHResultException& error) {
        try {
            ShowErrorBox(owner, caption, DescribeHResultError(error.GetCode()).c_str());
        } catch (const std::bad_alloc&) {
            ShowErrorBox(owner, caption, DescribeOutOfMemory());
        }
    } catch (const std::bad_alloc&) {
        ShowErrorBox(owner, caption, DescribeOutOfMemory());
    }
    return false;
}
