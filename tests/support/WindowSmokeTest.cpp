// Proves the display set-up of the test runner: a real top-level window is
// created on the virtual display and a message posted to it arrives.
#include <windows.h>

#include <gtest/gtest.h>

namespace {

const UINT kTestMessage = WM_APP + 7;
WPARAM g_received = 0;

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kTestMessage) {
        g_received = wParam;
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

TEST(Display, TopLevelWindowReceivesPostedMessage) {
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = TestWindowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = L"ReaderKitSmoke";
    ASSERT_NE(RegisterClassW(&windowClass), 0);
    HWND window = CreateWindowW(L"ReaderKitSmoke", L"smoke", WS_OVERLAPPEDWINDOW, 0, 0, 200, 100,
                                nullptr, nullptr, windowClass.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOW);
    ASSERT_TRUE(PostMessageW(window, kTestMessage, 0x10001, 0));
    MSG msg;
    while (g_received == 0 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        DispatchMessageW(&msg);
    }
    EXPECT_EQ(g_received, WPARAM(0x10001));
    DestroyWindow(window);
}

} // namespace
