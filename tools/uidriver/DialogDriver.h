// Drives a dialog from outside its thread or process, as a user would: finds
// it by caption, clicks buttons, reads and sets control texts, and reads and
// dismisses the message boxes it shows. Used by the dialog tests and by the
// uidriver tool of the scripted demonstrations.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

struct CMessageBoxInfo {
    std::wstring caption;
    std::wstring text;
};

class CDialogDriver {
public:
    // Waits for a top-level window with this caption.
    static HWND FindDialog(const wchar_t* caption, DWORD timeoutMilliseconds);
    static bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMilliseconds);

    explicit CDialogDriver(HWND dialog) : m_dialog(dialog) {}
    HWND Dialog() const { return m_dialog; }

    // A click on an enabled button (a disabled one ignores it, as for a user).
    void Click(int id) const;
    // A click that returns when its handler has run; only for a handler that
    // shows no message box.
    void ClickAndWait(int id) const;
    // Replaces the edit's text as typing would: with notifications and limits.
    void Type(int id, const std::wstring& text) const;
    std::wstring Text(int id) const;
    void SetText(int id, const std::wstring& text) const;
    bool IsEnabled(int id) const;
    // The control with the keyboard focus in the dialog's thread, 0 when none.
    int FocusedId() const;
    std::vector<std::wstring> ListItems(int id) const;
    int ListSelection(int id) const;
    // Selects the list box item with exactly this text, as a click would.
    bool SelectListItem(int id, const std::wstring& text) const;
    void Post(UINT message, WPARAM wParam, LPARAM lParam) const;
    // Reads the message box the dialog shows, then presses its OK button.
    bool TakeMessageBox(CMessageBoxInfo& box, DWORD timeoutMilliseconds) const;

private:
    HWND m_dialog;
};
