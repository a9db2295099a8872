/*
 * Blocks the caller in a message box until it is dismissed.
 */
#include "winui/ErrorGuard.h"

void ShowErrorBox(HWND owner, const wchar_t* caption, const wchar_t* text) noexcept {
    ::MessageBoxW(owner, text, caption, MB_OK | MB_ICONERROR);
}
