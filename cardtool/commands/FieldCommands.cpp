// ports and watch: the reader ports, and the cards that come and go.
#include "cardtool/commands/Commands.h"

#include "cardtool/FieldWatch.h"
#include "cardtool/commands/CommandSupport.h"
#include "cardtool/ToolError.h"
#include "tools/Utf8.h"

int PortsCommand(const CCommandLine&) {
    std::vector<std::wstring> ports;
    EnumPorts(ports);
    for (const std::wstring& port : ports) {
        PrintText(stdout, port + L"\n");
    }
    return 0;
}

namespace {

// Global because a console control handler gets no argument of its own.
HANDLE g_interrupted = nullptr;

// Windows calls this on a separate thread. Returning TRUE keeps the default handler from ending
// the process, so WatchField can stop by itself.
BOOL WINAPI OnInterrupt(DWORD) {
    SetEvent(g_interrupted);
    return TRUE;
}

} // namespace

int WatchCommand(const CCommandLine& line) {
    int count = -1;
    if (line.Has(L"--count")) {
        const std::wstring& text = line.options.at(L"--count");
        // A usage error, as ever, that names the option and the value.
        try {
            count = int(WholeNumber(text, 1, 999999999, L"--count"));
        } catch (const CToolError& error) {
            throw CUsageError(error.Message());
        }
    }
    CACR120Base reader;
    Connect(reader, line.words[1]);
    g_interrupted = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(&OnInterrupt, TRUE);
    WatchField(reader, count, g_interrupted,
               [](const std::wstring& text) { PrintText(stdout, text + L"\n"); });
    return 0;
}
