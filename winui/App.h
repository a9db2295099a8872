// The application object of a dialog program: one global instance whose
// InitInstance runs the program; the program ends when it returns.
#pragma once

#include "winui/Window.h"

#include <string>

class CWinApp {
public:
    CWinApp();
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    // The program's work; false ends the program without a message loop.
    virtual BOOL InitInstance() = 0;
    // Called from the program entry: runs InitInstance, then, when it returned
    // true, the message loop; gives the exit code.
    int Run();

    // The application's title: the executable's base name.
    const wchar_t* AppTitle() const { return m_title.c_str(); }
    static CWinApp* Current() { return s_current; }

    // The window of the program while it runs.
    CWindow* m_pMainWnd = nullptr;

private:
    std::wstring m_title;
    static CWinApp* s_current;
};
