// winui: the small dialog framework of the two sample programs.
//
//   CWindow            a window handle with control access by identifier
//   CListBox           the list box calls the dialogs use
//   CDialogImpl<T>     a modal dialog from template T::IDD, dispatching every
//                      message to T's ProcessWindowMessage (its message map)
//   CDialog<T>         the same, initialised as MFC's dialog is: centred unless
//                      its WM_INITDIALOG handler positioned it
//   WINUI_*_MAP macros the message map: handlers by message number and by
//                      control identifier and notification, chaining to a base
#pragma once

#include <windows.h>

#include <string>

class CWindow {
public:
    HWND m_hWnd = nullptr;

    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    std::wstring GetDlgItemText(int id) const;
    void SetDlgItemText(int id, const wchar_t* text) const { ::SetDlgItemTextW(m_hWnd, id, text); }
    void EnableDlgItem(int id, bool enable) const { ::EnableWindow(GetDlgItem(id), enable); }
    void SetFocusTo(int id) const { ::SetFocus(GetDlgItem(id)); }
    LRESULT SendDlgItemMessage(int id, UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const {
        return ::SendDlgItemMessageW(m_hWnd, id, message, wParam, lParam);
    }
    int MessageBox(const wchar_t* text, const wchar_t* caption, UINT type) const {
        return ::MessageBoxW(m_hWnd, text, caption, type);
    }
    // Over the owner when it is visible and not minimised, else over the work
    // area; kept inside the work area.
    void CenterWindow() const;
};

class CListBox {
public:
    HWND m_hWnd = nullptr;

    int AddString(const wchar_t* text) const {
        return int(SendMessageW(m_hWnd, LB_ADDSTRING, 0, LPARAM(text)));
    }
    int GetCurSel() const { return int(SendMessageW(m_hWnd, LB_GETCURSEL, 0, 0)); }
    void SetCurSel(int index) const { SendMessageW(m_hWnd, LB_SETCURSEL, WPARAM(index), 0); }
    std::wstring GetText(int index) const;
};

// The message-map shape: every message of the window with its parameters, a
// result reference and the map number; true when handled.
class CMessageMap {
public:
    virtual BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      LRESULT& result, DWORD mapId) = 0;

protected:
    ~CMessageMap() = default;
};

template <class T> class CDialogImpl : public CMessageMap, public CWindow {
public:
    virtual ~CDialogImpl() = default;

    // Runs the dialog modally from template T::IDD of the program's resources.
    INT_PTR DoModal(HWND owner = ::GetActiveWindow()) {
        return ::DialogBoxParamW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(T::IDD), owner,
                                 &CDialogImpl::StartDialogProc, reinterpret_cast<LPARAM>(this));
    }
    void EndDialog(INT_PTR result) const { ::EndDialog(m_hWnd, result); }

    virtual INT_PTR DialogProc(UINT message, WPARAM wParam, LPARAM lParam) {
        LRESULT result = 0;
        if (!ProcessWindowMessage(m_hWnd, message, wParam, lParam, result, 0)) {
            return FALSE;
        }
        if (message == WM_INITDIALOG || message == WM_QUERYDRAGICON ||
            message == WM_CTLCOLORSTATIC) {
            return result;
        }
        ::SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
    // Called when the window is gone.
    virtual void OnFinalMessage(HWND) {}

private:
    static INT_PTR CALLBACK StartDialogProc(HWND window, UINT message, WPARAM wParam,
                                            LPARAM lParam) {
        if (message == WM_INITDIALOG) {
            auto* self = reinterpret_cast<CDialogImpl*>(lParam);
            self->m_hWnd = window;
            ::SetWindowLongPtrW(window, DWLP_USER, lParam);
        }
        auto* self = reinterpret_cast<CDialogImpl*>(::GetWindowLongPtrW(window, DWLP_USER));
        if (self == nullptr) {
            return FALSE;
        }
        const INT_PTR handled = self->DialogProc(message, wParam, lParam);
        if (message == WM_NCDESTROY) {
            ::SetWindowLongPtrW(window, DWLP_USER, 0);
            self->m_hWnd = nullptr;
            self->OnFinalMessage(window);
        }
        return handled;
    }
};

// MFC's dialog initialisation: a dialog that did not move itself while it
// handled WM_INITDIALOG is centred over its owner, or over the work area.
template <class T> class CDialog : public CDialogImpl<T> {
public:
    INT_PTR DialogProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message != WM_INITDIALOG) {
            return CDialogImpl<T>::DialogProc(message, wParam, lParam);
        }
        RECT before = {};
        ::GetWindowRect(this->m_hWnd, &before);
        const INT_PTR result = CDialogImpl<T>::DialogProc(message, wParam, lParam);
        RECT after = {};
        ::GetWindowRect(this->m_hWnd, &after);
        if (::EqualRect(&before, &after)) {
            this->CenterWindow();
        }
        return result;
    }
};

// The message map of a class, tried in the order written; only map 0 handles.
#define WINUI_BEGIN_MSG_MAP()                                                                      \
    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,             \
                              LRESULT& result, DWORD mapId) override {                             \
        (void)window;                                                                              \
        (void)lParam;                                                                              \
        if (mapId != 0) {                                                                          \
            return FALSE;                                                                          \
        }

// handler(message, wParam, lParam) -> LRESULT
#define WINUI_MESSAGE_HANDLER(messageNumber, handler)                                              \
    if (message == (messageNumber)) {                                                              \
        result = handler(message, wParam, lParam);                                                 \
        return TRUE;                                                                               \
    }

// handler() for a WM_COMMAND from control id with notification code; result 0.
#define WINUI_COMMAND_HANDLER(id, code, handler)                                                   \
    if (message == WM_COMMAND && LOWORD(wParam) == (id) && HIWORD(wParam) == (code)) {             \
        result = 0;                                                                                \
        handler();                                                                                 \
        return TRUE;                                                                               \
    }

#define WINUI_CHAIN_MSG_MAP(Base)                                                                  \
    if (Base::ProcessWindowMessage(window, message, wParam, lParam, result, mapId)) {              \
        return TRUE;                                                                               \
    }

#define WINUI_END_MSG_MAP()                                                                        \
    return FALSE;                                                                                  \
    }
