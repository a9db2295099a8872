// cardtool in a Russian console (code page 866): the kit's Russian texts
// are written as the characters they are, not as UTF-8 bytes the console
// would show as others.
#include "cardtool/CardToolFixture.h"

#include <vector>

namespace {

// The characters of the console's screen buffer, row by row, trailing blanks
// kept.
std::wstring ScreenText() {
    HANDLE screen =
        CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    std::wstring text;
    if (screen != INVALID_HANDLE_VALUE && GetConsoleScreenBufferInfo(screen, &info)) {
        const DWORD cells = DWORD(info.dwSize.X) * DWORD(info.dwCursorPosition.Y + 1);
        text.assign(cells, L' ');
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, &text[0], cells, COORD{0, 0}, &read);
        text.resize(read);
    }
    if (screen != INVALID_HANDLE_VALUE) {
        CloseHandle(screen);
    }
    return text;
}

TEST_F(CardToolTest, ARussianConsoleShowsTheKitsRussianTexts) {
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    ASSERT_TRUE(SetConsoleOutputCP(866));
    // cardtool runs with this program's Russian locale (LC_ALL, tests/CMakeLists.txt).
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    std::wstring command = L"\"" + ExecutableDirectory() + L"cardtool.exe\" info COM7";
    const BOOL started = CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                                        nullptr, &startup, &process);
    ASSERT_TRUE(started);
    EXPECT_EQ(WaitForSingleObject(process.hProcess, 60000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const std::wstring screen = ScreenText();
    FreeConsole();
    EXPECT_EQ(code, 1u);
    // No reader on COM7: the driver's "The port is invalid", in Russian.
    EXPECT_NE(screen.find(L"COM7: no reader answers on this port (reader error -2000: "
                          L"Неправильный порт)"),
              std::wstring::npos)
        << std::string(screen.begin(), screen.end());
}

} // namespace
