// readerkit.dll's start: the driver libraries are looked for beside this DLL,
// whatever program loaded it, and access key texts are converted with the
// system's ANSI code page, as CardMemo converts them. Each thread's own stack
// is noted as it starts (OwnStack.h).
#include "capi/OwnStack.h"
#include "readerkit/reader/DriverLibrary.h"
#include "readerkit/readerkit.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, void*) {
    switch (reason) {
    case DLL_PROCESS_ATTACH:
        SetDriverHomeModule(instance);
        UseSystemAnsiCodePage();
        RecordOwnStack();
        break;
    case DLL_THREAD_ATTACH:
        RecordOwnStack();
        break;
    case DLL_THREAD_DETACH:
        ForgetOwnStack();
        break;
    default:
        break;
    }
    return TRUE;
}
