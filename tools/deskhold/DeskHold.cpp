// deskhold: holds Wine's desktop open for a whole test or demo session.
//
// Wine starts its desktop process (explorer.exe /desktop) for the first
// program that uses a window, and that process inherits the program's
// standard handles. It then lives as long as any program uses the desktop, so
// a test runner waiting for the first test's output to end waits for the
// whole run. Started first, with its output in a file, this program makes the
// desktop process start here instead. It owns one hidden window, writes
// "ready" when the desktop is up, and runs until it is killed or told to quit.
#include <windows.h>

#include <cstdio>

int wmain() {
    HWND window = CreateWindowExW(0, L"STATIC", L"deskhold", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    if (window == nullptr) {
        std::fprintf(stderr, "deskhold: no window (error %lu)\n", GetLastError());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        DispatchMessageW(&message);
    }
    DestroyWindow(window);
    return 0;
}
