#include "cardwatch/CardWatchApp.h"

#include "cardwatch/CardWatchDlg.h"

CCardWatchApp theApp;

BOOL CCardWatchApp::InitInstance() {
    CCardWatchDlg dialog;
    // The window handle is known once the dialog runs.
    dialog.DoModal(nullptr);
    m_pMainWnd = nullptr;
    return FALSE;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return theApp.Run();
}
