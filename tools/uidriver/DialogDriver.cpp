/*
 * Operates a dialog from outside its thread, using window messages and polling instead of calls
 * into its code. Controls are looked up by id under m_dialog on each call, so no control handle is
 * kept between calls. WaitUntil is the shared polling loop behind FindDialog and TakeMessageBox.
 * Methods that post return at once, while those that send wait for the dialog's thread to answer.
 */
#include "tools/uidriver/DialogDriver.h"

namespace {

// Milliseconds allowed for one sent message, so a dialog that stops answering cannot hold the test
// for good.
const DWORD kSendLimit = 5000;

std::wstring WindowText(HWND window) {
    wchar_t text[4096] = {};
    DWORD_PTR copied = 0;
    // WM_GETTEXT is sent directly because GetWindowTextW does not fetch the text of a control in
    // another process. The buffer size includes the terminator, so at most 4095 characters come
    // back.
    SendMessageTimeoutW(window, WM_GETTEXT, std::size(text), LPARAM(text), SMTO_ABORTIFHUNG,
                        kSendLimit, &copied);
    return std::wstring(text, copied);
}

struct BoxSearch {
    HWND owner;
    HWND found;
};

BOOL CALLBACK FindOwnedBox(HWND window, LPARAM parameter) {
    auto* search = reinterpret_cast<BoxSearch*>(parameter);
    wchar_t className[16] = {};
    GetClassNameW(window, className, 16);
    // Several conditions together pick out a message box: owned by this dialog, of the system
    // dialog class, visible, and with the child 0xFFFF from which TakeMessageBox reads the text.
    if (GetWindow(window, GW_OWNER) == search->owner && lstrcmpW(className, L"#32770") == 0 &&
        IsWindowVisible(window) && GetDlgItem(window, 0xFFFF) != nullptr) {
        search->found = window;
        // FALSE ends the enumeration at the first match.
        return FALSE;
    }
    return TRUE;
}

} // namespace

HWND CDialogDriver::FindDialog(const wchar_t* caption, DWORD timeoutMilliseconds) {
    HWND dialog = nullptr;
    WaitUntil(
        [&] {
            dialog = FindWindowW(nullptr, caption);
            return dialog != nullptr && IsWindowVisible(dialog);
        },
        timeoutMilliseconds);
    return dialog;
}

bool CDialogDriver::WaitUntil(const std::function<bool()>& condition, DWORD timeoutMilliseconds) {
    const ULONGLONG end = GetTickCount64() + timeoutMilliseconds;
    for (;;) {
        // The condition comes before the clock, so even a timeout of 0 gives it one try.
        if (condition()) {
            return true;
        }
        if (GetTickCount64() >= end) {
            return false;
        }
        Sleep(20);
    }
}

void CDialogDriver::Click(int id) const {
    HWND button = GetDlgItem(m_dialog, id);
    if (button != nullptr && IsWindowEnabled(button)) {
        // Posted, so the caller is free to handle a modal box that the click opens. WM_COMMAND
        // goes straight to the dialog and would reach it even for a disabled button, hence the
        // check above.
        PostMessageW(m_dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(button));
    }
}

void CDialogDriver::ClickAndWait(int id) const {
    HWND button = GetDlgItem(m_dialog, id);
    DWORD_PTR ignored = 0;
    if (button != nullptr && IsWindowEnabled(button)) {
        // Returns once the dialog has handled the command, or after 30 seconds. A handler that
        // opens a modal box does not return until the box is closed; use Click for those.
        SendMessageTimeoutW(m_dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), LPARAM(button),
                            SMTO_BLOCK, 30000, &ignored);
    }
}

void CDialogDriver::Type(int id, const std::wstring& text) const {
    HWND edit = GetDlgItem(m_dialog, id);
    DWORD_PTR ignored = 0;
    // The range 0 to -1 selects the whole text, so the next message replaces it instead of
    // inserting.
    SendMessageTimeoutW(edit, EM_SETSEL, 0, -1, SMTO_BLOCK, kSendLimit, &ignored);
    SendMessageTimeoutW(edit, EM_REPLACESEL, TRUE, LPARAM(text.c_str()), SMTO_BLOCK, kSendLimit,
                        &ignored);
}

std::wstring CDialogDriver::Text(int id) const {
    return WindowText(GetDlgItem(m_dialog, id));
}

void CDialogDriver::SetText(int id, const std::wstring& text) const {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(GetDlgItem(m_dialog, id), WM_SETTEXT, 0, LPARAM(text.c_str()),
                        SMTO_ABORTIFHUNG, kSendLimit, &ignored);
}

bool CDialogDriver::IsEnabled(int id) const {
    return IsWindowEnabled(GetDlgItem(m_dialog, id)) != FALSE;
}

int CDialogDriver::FocusedId() const {
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    // GetFocus would see only the calling thread's own focus, so the dialog's thread is asked. The
    // result is 0 when nothing there has the focus.
    if (!GetGUIThreadInfo(GetWindowThreadProcessId(m_dialog, nullptr), &info) ||
        info.hwndFocus == nullptr) {
        return 0;
    }
    return GetDlgCtrlID(info.hwndFocus);
}

std::vector<std::wstring> CDialogDriver::ListItems(int id) const {
    HWND list = GetDlgItem(m_dialog, id);
    std::vector<std::wstring> items;
    const LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    // LB_ERR is negative, so a failed count gives an empty list.
    for (LRESULT i = 0; i < count; ++i) {
        wchar_t text[256] = {};
        SendMessageW(list, LB_GETTEXT, WPARAM(i), LPARAM(text));
        items.push_back(text);
    }
    return items;
}

int CDialogDriver::ListSelection(int id) const {
    return int(SendMessageW(GetDlgItem(m_dialog, id), LB_GETCURSEL, 0, 0));
}

bool CDialogDriver::SelectListItem(int id, const std::wstring& text) const {
    HWND list = GetDlgItem(m_dialog, id);
    const LRESULT index = SendMessageW(list, LB_FINDSTRINGEXACT, WPARAM(-1), LPARAM(text.c_str()));
    // LB_SETCURSEL does not make the list send LBN_SELCHANGE; a dialog that reacts to the
    // selection has to be notified separately.
    return index != LB_ERR && SendMessageW(list, LB_SETCURSEL, WPARAM(index), 0) != LB_ERR;
}

void CDialogDriver::Post(UINT message, WPARAM wParam, LPARAM lParam) const {
    PostMessageW(m_dialog, message, wParam, lParam);
}

bool CDialogDriver::TakeMessageBox(CMessageBoxInfo& box, DWORD timeoutMilliseconds) const {
    BoxSearch search = {m_dialog, nullptr};
    const bool found = WaitUntil(
        [&] {
            search.found = nullptr;
            EnumWindows(&FindOwnedBox, LPARAM(&search));
            return search.found != nullptr;
        },
        timeoutMilliseconds);
    if (!found) {
        return false;
    }
    // Both texts are read before OK is posted, since the box is destroyed after that.
    box.caption = WindowText(search.found);
    box.text = WindowText(GetDlgItem(search.found, 0xFFFF));
    PostMessageW(search.found, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    // Lets the box disappear so that the next call does not find it again. This wait has its own
    // full limit: with 2000 ms the whole call can take about 4000.
    WaitUntil([&] { return !IsWindow(search.found); }, timeoutMilliseconds);
    return true;
}
