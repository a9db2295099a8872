// ndef: the NDEF message of a card formatted for phones (the NFC Forum
// mapping), or of a .ndef file (a message's bare bytes, as other tools save
// them), record by record.
#include "cardtool/commands/Commands.h"

#include "cardtool/FieldWatch.h"
#include "cardtool/JsonText.h"
#include "cardtool/ToolError.h"
#include "cardtool/commands/CommandSupport.h"
#include "tools/Utf8.h"
#include "tools/wholefile/WholeFile.h"

namespace {

// A message is at most 65534 bytes; a .ndef file no larger.
const size_t kMaxMessageFile = 65534;

std::wstring HexOf(const std::vector<BYTE>& bytes) {
    return bytes.empty() ? std::wstring() : Hex(bytes);
}

// The records in words, or as JSON with every field.
int ShowMessage(const std::vector<BYTE>& message, bool json) {
    std::vector<CNdefRecord> records;
    std::wstring why;
    if (!DecodeNdefMessage(message, records, why)) {
        throw CToolError(why);
    }
    if (json) {
        std::wstring text = L"{\"bytes\": " + std::to_wstring(message.size()) + L", \"records\": [";
        for (size_t i = 0; i < records.size(); ++i) {
            const CNdefRecord& record = records[i];
            std::wstring summary;
            for (const std::string& line : DescribeNdefRecord(record)) {
                summary += (summary.empty() ? L"" : L"\n") + Utf8ToWide(line);
            }
            text += (i ? L",\n  " : L"\n  ") + std::wstring(L"{\"tnf\": ") +
                    std::to_wstring(record.tnf) + L", \"type\": " +
                    JsonString(Utf8ToWide(record.type)) + L", \"id\": " +
                    JsonString(HexOf(record.id)) + L", \"payload\": " +
                    JsonString(HexOf(record.payload)) + L", \"summary\": " + JsonString(summary) +
                    L"}";
        }
        PrintUtf8(stdout, text + (records.empty() ? L"]}\n" : L"\n]}\n"));
        return 0;
    }
    if (records.empty()) {
        PrintUtf8(stdout, L"the NDEF message is empty\n");
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const std::vector<std::string> lines = DescribeNdefRecord(records[i]);
        for (size_t line = 0; line < lines.size(); ++line) {
            PrintUtf8(stdout, (line ? L"   " : std::to_wstring(i + 1) + L". ") +
                                  Utf8ToWide(lines[line]) + L"\n");
        }
    }
    return 0;
}

int ReadFromCard(const CCommandLine& line) {
    CACR120Mifare reader;
    Connect(reader, line.words[1]);
    std::vector<BYTE> message;
    {
        CCardSession session(reader);
        message = ReadNdefMessage(reader);
    }
    if (line.Has(L"--save")) {
        const std::wstring& path = line.options.at(L"--save");
        if (!WriteWholeFile(path, message)) {
            throw CToolError(L"cannot write " + path + L": " + SystemText(GetLastError()));
        }
    }
    return ShowMessage(message, line.Has(L"--json"));
}

int DecodeFile(const CCommandLine& line) {
    const std::wstring& path = line.words[2];
    std::vector<BYTE> message;
    if (!ReadWholeFile(path, message, kMaxMessageFile)) {
        const DWORD error = GetLastError();
        throw CToolError(L"cannot read " + path + L": " +
                         (error == ERROR_FILE_TOO_LARGE ? L"it is larger than any NDEF message"
                                                        : SystemText(error)));
    }
    return ShowMessage(message, line.Has(L"--json"));
}

} // namespace

int NdefCommand(const CCommandLine& line) {
    if (line.words.size() == 3 && line.words[1] == L"decode" && !line.Has(L"--save")) {
        return DecodeFile(line);
    }
    if (line.words.size() == 2 && line.words[1] != L"decode") {
        return ReadFromCard(line);
    }
    throw CUsageError();
}
