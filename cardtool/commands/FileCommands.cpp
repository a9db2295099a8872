// convert and diff: card files, without a reader.
#include "cardtool/commands/Commands.h"

#include "cardtool/commands/CommandSupport.h"
#include "cardtool/ToolError.h"
#include "tools/Utf8.h"

int ConvertCommand(const CCommandLine& line) {
    const CCardImage image = ReadCardFile(line.words[1]);
    WriteCardFile(line.words[2], image);
    PrintText(stdout, L"wrote " + line.words[2] + L": " + std::to_wstring(image.bytes.size()) +
                          L" bytes\n");
    return 0;
}

namespace {

// Exit 0 when the files hold the same bytes, 1 when they differ; a byte
// unknown in either file is no difference, and is counted.
int CompareFiles(const CCommandLine& line) {
    const CCardImage a = ReadCardFile(line.words[1]);
    const CCardImage b = ReadCardFile(line.words[2]);
    const bool json = line.Has(L"--json");
    if (a.bytes.size() != b.bytes.size()) {
        PrintText(stdout, json ? L"{\"equal\": false, \"sizes\": [" +
                                     std::to_wstring(a.bytes.size()) + L", " +
                                     std::to_wstring(b.bytes.size()) + L"]}\n"
                               : L"the files hold cards of " + std::to_wstring(a.bytes.size()) +
                                     L" and " + std::to_wstring(b.bytes.size()) + L" bytes\n");
        return 1;
    }
    size_t differing = 0, unknown = 0;
    std::wstring text, blocks;
    for (size_t block = 0; block < a.BlockCount(); ++block) {
        std::wstring bytes, jsonBytes;
        for (size_t i = block * 16; i < block * 16 + 16; ++i) {
            if (!a.known[i] || !b.known[i]) {
                ++unknown;
            } else if (a.bytes[i] != b.bytes[i]) {
                wchar_t entry[64];
                swprintf(entry, 64, L" %zu:%02X>%02X", i % 16, a.bytes[i], b.bytes[i]);
                bytes += entry;
                swprintf(entry, 64, L"%ls{\"offset\": %zu, \"a\": \"%02X\", \"b\": \"%02X\"}",
                         jsonBytes.empty() ? L"" : L", ", i % 16, a.bytes[i], b.bytes[i]);
                jsonBytes += entry;
                ++differing;
            }
        }
        if (!bytes.empty()) {
            text += L"block " + std::to_wstring(block) + L":" + bytes + L"\n";
            blocks += (blocks.empty() ? L"\n  " : L",\n  ") + std::wstring(L"{\"block\": ") +
                      std::to_wstring(block) + L", \"bytes\": [" + jsonBytes + L"]}";
        }
    }
    if (json) {
        PrintText(stdout, L"{\"equal\": " + std::wstring(differing ? L"false" : L"true") +
                              L", \"differingBytes\": " + std::to_wstring(differing) +
                              L", \"unknownBytes\": " + std::to_wstring(unknown) +
                              L", \"blocks\": [" + blocks + (blocks.empty() ? L"]}\n" : L"\n]}\n"));
    } else {
        const size_t count = size_t(std::count(text.begin(), text.end(), L'\n'));
        PrintText(stdout, text + std::to_wstring(differing) + L" byte(s) differ in " +
                              std::to_wstring(count) + L" block(s); " + std::to_wstring(unknown) +
                              L" byte(s) unknown in either file not compared\n");
    }
    return differing == 0 ? 0 : 1;
}

} // namespace

int DiffCommand(const CCommandLine& line) {
    try {
        return CompareFiles(line);
    } catch (const CToolError& error) {
        // A file that cannot be read is not a difference: exit 2.
        PrintFailure(line.Has(L"--json"), error.Message());
        return 2;
    }
}
