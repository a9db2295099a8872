/*
 * The whole program runs inside InitInstance, as one modal dialog.
 */
#include "cardwatch/CardWatchApp.h"

#include "cardwatch/CardWatchDlg.h"

CCardWatchApp theApp;

BOOL CCardWatchApp::InitInstance() {
    CCardWatchDlg dialog;
    m_pMainWnd = &dialog;
    dialog.DoModal(nullptr);
    // The dialog is a local, so the pointer is cleared before it goes out of scope.
    m_pMainWnd = nullptr;
    return FALSE;
}

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return theApp.Run();
}
