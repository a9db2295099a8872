#include "cardtool/commands/CommandSupport.h"

#include "cardtool/FailureText.h"
#include "cardtool/JsonText.h"
#include "cardtool/PlanText.h"
#include "cardtool/PortText.h"
#include "cardtool/ToolError.h"
#include "tools/Utf8.h"
#include "tools/wholefile/WholeFile.h"

#include <algorithm>

namespace {

// Card files are small; anything larger is not one.
const size_t kMaxCardFileSize = 1 << 20;

// The port of the command, for its failures: cardtool runs one command.
std::wstring g_commandPort;

// GetConsoleMode succeeds only on a console handle, so its failure is the sign of a file or pipe.
bool StderrIsConsole() {
    DWORD mode = 0;
    return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != FALSE;
}

} // namespace

void Connect(CACR120Base& reader, const std::wstring& port) {
    g_commandPort = port;
    reader.SetPort(port.c_str());
    if (reader.GetReaderKind() == READER_KIND_NONE) {
        throw CToolError(NoSuchPortText(port));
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

const std::wstring& CommandPort() {
    return g_commandPort;
}

void PrintFailure(bool json, const std::wstring& text, std::optional<long> status) {
    PrintText(stderr, L"cardtool: " + text + L"\n");
    if (json) {
        std::wstring number = L"null", code = L"null";
        if (status) {
            const std::string name = StatusCode(int32_t(*status));
            number = std::to_wstring(*status);
            code = JsonString(std::wstring(name.begin(), name.end()));
        }
        PrintText(stdout, L"{\"error\": {\"status\": " + number + L", \"code\": " + code +
                              L", \"text\": " + JsonString(text) + L"}}\n");
    }
}

CCardImage ReadCardFile(const std::wstring& path) {
    std::vector<BYTE> bytes;
    if (!ReadWholeFile(path, bytes, kMaxCardFileSize)) {
        const DWORD error = GetLastError();
        throw CToolError(L"cannot read " + path + L": " +
                         (error == ERROR_FILE_TOO_LARGE ? L"it is too large for a card file"
                                                        : DescribeFileError(path, error)));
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
        const DWORD error = GetLastError();
        throw CToolError(L"cannot write " + path + L": " + DescribeFileError(path, error));
    }
}

std::wstring JsonNumbers(const std::vector<BYTE>& numbers) {
    std::wstring text;
    for (BYTE number : numbers) {
        // The numbers 1 and 12 give "[1, 12]", no numbers give "[]".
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

std::vector<BYTE> WrittenBlocks(const std::vector<CMifareWrite>& writes) {
    return BlocksOf(writes, 0, writes.size());
}

namespace {

// The plan's writes first to last as a list, "none" for none; a block the
// plan writes twice is named with which of its writes it is.
std::wstring WriteList(const std::vector<CMifareWrite>& writes, size_t first, size_t last) {
    std::vector<std::wstring> items;
    for (size_t i = first; i < last && i < writes.size(); ++i) {
        const BYTE block = writes[i].block;
        std::wstring item = std::to_wstring(block);
        const bool earlier = std::any_of(writes.begin(), writes.begin() + long(i),
                                         [&](const CMifareWrite& w) { return w.block == block; });
        const bool later = std::any_of(writes.begin() + long(i) + 1, writes.end(),
                                       [&](const CMifareWrite& w) { return w.block == block; });
        if (earlier || later) {
            item += later ? L" (its first write)" : L" (its last write)";
        }
        items.push_back(item);
    }
    if (items.empty()) {
        return L"none";
    }
    std::wstring text;
    for (size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? L"" : i + 1 == items.size() ? L" and " : L", ") + items[i];
    }
    return text;
}

} // namespace

int ReportStoppedWrites(const std::wstring& what, const std::vector<CMifareWrite>& writes,
                        const CMifareWriteProgress& progress, const std::wstring& why,
                        const std::wstring& state, const std::wstring& finish) {
    const size_t unknownEnd = progress.written + (progress.unknown ? 1 : 0);
    PrintText(
        stderr,
        L"cardtool: " + (g_commandPort.empty() ? std::wstring() : g_commandPort + L": ") + what +
            L" stopped: " + why + L"\n  written: block(s) " +
            WriteList(writes, 0, progress.written) + L"\n  may or may not be written: block(s) " +
            WriteList(writes, progress.written, unknownEnd) + L"\n  not written: block(s) " +
            WriteList(writes, unknownEnd, writes.size()) + (state.empty() ? L"" : L"\n  " + state) +
            (finish.empty() ? L"" : L"\n  " + finish) + L"\n");
    return 3;
}
