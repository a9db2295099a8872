/*
 * Derives the title from the executable's path before InitInstance can ask for it, then pumps
 * messages until WM_QUIT, whose code becomes the exit code.
 */
#include "winui/App.h"

CWinApp* CWinApp::s_current = nullptr;

CWinApp::CWinApp() {
    s_current = this;
}

CWinApp::~CWinApp() {
    s_current = nullptr;
}

int CWinApp::Run() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring name(path, length);
    name = name.substr(name.find_last_of(L"\\/") + 1);
    // Cuts at the last dot only: card.demo.exe gives card.demo.
    m_title = name.substr(0, name.find_last_of(L'.'));
    if (!InitInstance()) {
        return 0;
    }
    MSG message = {};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return int(message.wParam);
}
