// Waits for a card on a reader, then reads block 0 of a Mifare 1K/4K card
// (its maker's block, with the serial number) with the transport key and
// prints it. Usage: consumer [PORT] (COM1 when none is given).
//
// An ordinary Windows program: the whole <windows.h> first, then the kit.
#include <windows.h>

#include "readerkit/readerkit.h"

#include <cstdio>

namespace {

const DWORD kWaitLimit = 15000;

// Waits for the monitor's arrival message on this thread's message-only window.
bool WaitForCard(HWND window) {
    const ULONGLONG end = GetTickCount64() + kWaitLimit;
    MSG message;
    while (GetTickCount64() < end) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
        while (PeekMessageW(&message, window, 0, 0, PM_REMOVE)) {
            if (message.message == WM_CARD_EVENT && LOBYTE(message.wParam) != 0) {
                return true;
            }
        }
    }
    return false;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const wchar_t* port = argc > 1 ? argv[1] : L"COM1";
    HWND window = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  GetModuleHandleW(nullptr), nullptr);
    try {
        CACR120Mifare reader;
        reader.SetPort(port);
        reader.Connect();
        reader.StartMonitor(window, WM_CARD_EVENT);
        std::wprintf(L"waiting for a card on %ls\n", port);
        if (!WaitForCard(window)) {
            std::wprintf(L"no card came within %lu s\n", kWaitLimit / 1000);
            return 1;
        }
        CCardSession session(reader);
        BYTE key[6];
        AccessKeyToKey(L"", key);
        reader.SetKey(FALSE, 0x60, 0, key);
        reader.Login(0, FALSE, 0x60, 0);
        reader.ReadBlock(0);
        wchar_t text[33];
        BytesToHex(reader.Data().data(), reader.Data().size(), text);
        std::wprintf(L"block 0: %ls\n", text);
        return 0;
    } catch (const ICOMSrvException& error) {
        std::wprintf(L"%ls\n", DescribeKitError(error).c_str());
    } catch (const CHResultException& error) {
        std::wprintf(L"%ls\n", DescribeHResultError(error.GetCode()).c_str());
    }
    return 1;
}
