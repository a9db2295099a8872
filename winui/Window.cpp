#include "winui/Window.h"

std::wstring CWindow::GetDlgItemText(int id) const {
    const HWND control = GetDlgItem(id);
    std::wstring text(size_t(::GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(size_t(::GetWindowTextW(control, &text[0], int(text.size()))));
    return text;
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
