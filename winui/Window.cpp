/*
 * Reads control and list box texts by asking for the length, then filling a buffer of that size,
 * and computes where a centred dialog goes.
 */
#include "winui/Window.h"

std::wstring CWindow::GetDlgItemText(int id) const {
    const HWND control = GetDlgItem(id);
    std::wstring text(size_t(::GetWindowTextLengthW(control)) + 1, L'\0');
    // The buffer had room for the terminator; this trims it to the characters copied, none for an
    // empty control.
    text.resize(size_t(::GetWindowTextW(control, &text[0], int(text.size()))));
    return text;
}

void CWindow::CenterWindow() const {
    RECT window;
    ::GetWindowRect(m_hWnd, &window);
    RECT area;
    ::SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0);
    RECT around = area;
    const HWND owner = ::GetWindow(m_hWnd, GW_OWNER);
    if (owner != nullptr && ::IsWindowVisible(owner) && !::IsIconic(owner)) {
        ::GetWindowRect(owner, &around);
    }
    const LONG width = window.right - window.left;
    const LONG height = window.bottom - window.top;
    // With an owner from 1500 to 1900, a width of 600 and a work area ending at 1920, x is 1400
    // and is then pulled back to 1320.
    LONG x = (around.left + around.right - width) / 2;
    LONG y = (around.top + around.bottom - height) / 2;
    x = x + width > area.right ? area.right - width : x;
    y = y + height > area.bottom ? area.bottom - height : y;
    // Left and top are applied last, so a dialog larger than the work area keeps its top left
    // corner visible.
    x = x < area.left ? area.left : x;
    y = y < area.top ? area.top : y;
    ::SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::wstring CListBox::GetText(int index) const {
    const LRESULT length = SendMessageW(m_hWnd, LB_GETTEXTLEN, WPARAM(index), 0);
    if (length == LB_ERR) {
        return std::wstring();
    }
    std::wstring text(size_t(length) + 1, L'\0');
    const LRESULT copied = SendMessageW(m_hWnd, LB_GETTEXT, WPARAM(index), LPARAM(&text[0]));
    text.resize(copied == LB_ERR ? 0 : size_t(copied));
    return text;
}
