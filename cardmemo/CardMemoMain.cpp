// CardMemo's program entry.
#include "cardmemo/MainDlg.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    // Every conversion of the run, the kit's included, uses the system ANSI code page.
    UseSystemAnsiCodePage();
    CMainDlg dialog;
    dialog.DoModal(::GetActiveWindow());
    dialog.m_reader.reset();
    return 0;
}
