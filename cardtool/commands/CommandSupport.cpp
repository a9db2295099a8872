#include "cardtool/commands/CommandSupport.h"

#include "cardtool/FailureText.h"
#include "cardtool/PlanText.h"
#include "cardtool/PortText.h"
#include "cardtool/ToolError.h"
#include "tools/Utf8.h"
#include "tools/wholefile/WholeFile.h"

namespace {

// Card files are small; anything larger is not one.
const size_t kMaxCardFileSize = 1 << 20;

// The port of the command, for its failures: cardtool runs one command.
std::wstring g_commandPort;

bool StderrIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

} // namespace

void Connect(CACR120Base& reader, const std::wstring& port) {
    g_commandPort = port;
    reader.SetPort(port.c_str());
    if (reader.GetReaderKind() == READER_KIND_NONE) {
        throw CToolError(L"no such port \"" + port +
                         L"\": COM1–COM8, USB1–USB8, or PCSC: and a "
                         L"reader's name");
    }
    reader.Connect();
}

void ShowProgress(int sector, int sectors) {
    if (StderrIsConsole()) {
        PrintText(stderr, L"\rsector " + std::to_wstring(sector + 1) + L" of " +
                              std::to_wstring(sectors) + L"   ");
    }
}

void EndProgress() {
    if (StderrIsConsole()) {
        PrintText(stderr, L"\r                         \r");
    }
}

std::wstring SystemText(DWORD error) {
    return DescribeWin32Error(error);
}

const std::wstring& CommandPort() {
    return g_commandPort;
}

CCardImage ReadCardFile(const std::wstring& path) {
    std::vector<BYTE> bytes;
    if (!ReadWholeFile(path, bytes, kMaxCardFileSize)) {
        const DWORD error = GetLastError();
        throw CToolError(L"cannot read " + path + L": " +
                         (error == ERROR_FILE_TOO_LARGE ? L"it is too large for a card file"
                                                        : SystemText(error)));
    }
    CCardImage image;
    std::wstring why, notice;
    if (!ParseCardFile(std::string(bytes.begin(), bytes.end()), image, why, notice)) {
        throw CToolError(path + L": " + why);
    }
    if (!notice.empty()) {
        PrintText(stderr, L"cardtool: note: " + path + L": " + notice + L"\n");
    }
    const std::wstring block0 = CheckBlock0(image);
    if (!block0.empty()) {
        PrintText(stderr, L"cardtool: warning: " + path + L": " + block0 + L"\n");
    }
    return image;
}

void WriteCardFile(const std::wstring& path, const CCardImage& image) {
    std::string content;
    std::wstring why;
    if (!FormatCardFile(CardFileFormatOfName(path), image, content, why)) {
        throw CToolError(L"nothing written to " + path + L": " + why);
    }
    if (!WriteWholeFile(path, std::vector<BYTE>(content.begin(), content.end()))) {
        throw CToolError(L"cannot write " + path + L": " + SystemText(GetLastError()));
    }
}

std::wstring JsonNumbers(const std::vector<BYTE>& numbers) {
    std::wstring text;
    for (BYTE number : numbers) {
        text += (text.empty() ? L"" : L", ") + std::to_wstring(number);
    }
    return L"[" + text + L"]";
}

namespace {

std::vector<BYTE> BlocksOf(const std::vector<CMifareWrite>& writes, size_t first, size_t last) {
    std::vector<BYTE> blocks;
    for (size_t i = first; i < last && i < writes.size(); ++i) {
        blocks.push_back(writes[i].block);
    }
    return blocks;
}

} // namespace

CStoppedWrites StoppedWrites(const std::vector<CMifareWrite>& writes,
                             const CMifareWriteProgress& progress) {
    CStoppedWrites stopped;
    stopped.written = BlocksOf(writes, 0, progress.written);
    stopped.unknown =
        BlocksOf(writes, progress.written, progress.unknown ? progress.written + 1 : 0);
    stopped.notWritten = BlocksOf(writes, progress.written + stopped.unknown.size(), writes.size());
    return stopped;
}

int ReportStoppedWrites(const std::wstring& what, const CStoppedWrites& stopped,
                        const std::wstring& why, const std::wstring& state,
                        const std::wstring& finish) {
    PrintText(stderr, L"cardtool: " + what + L" stopped: " + why + L"\n  written: block(s) " +
                          NumberList(stopped.written) +
                          L"\n  may or may not be written: block(s) " +
                          NumberList(stopped.unknown) + L"\n  not written: block(s) " +
                          NumberList(stopped.notWritten) + (state.empty() ? L"" : L"\n  " + state) +
                          (finish.empty() ? L"" : L"\n  " + finish) + L"\n");
    return 3;
}
