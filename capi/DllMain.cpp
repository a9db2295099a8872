// readerkit.dll's start: the driver libraries are looked for beside this DLL,
// whatever program loaded it, and access key texts are converted with the
// system's ANSI code page, as CardMemo converts them.
#include "readerkit/reader/DriverLibrary.h"
#include "readerkit/readerkit.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    if (reason == DLL_PROCESS_ATTACH) {
        DisableThreadLibraryCalls(instance);
        SetDriverHomeModule(instance);
        UseSystemAnsiCodePage();
    }
    return TRUE;
}
