// ndef: the NDEF message of a card formatted for phones (the NFC Forum
// mapping), or of a .ndef file (a message's bare bytes, as other tools save
// them), record by record.
#include "cardtool/commands/Commands.h"

#include "cardtool/FailureText.h"
#include "cardtool/FieldWatch.h"
#include "cardtool/JsonText.h"
#include "cardtool/KeyList.h"
#include "cardtool/PlanText.h"
#include "cardtool/ToolError.h"
#include "cardtool/commands/CommandSupport.h"
#include "tools/Utf8.h"
#include "tools/wholefile/WholeFile.h"

#include <functional>

namespace {

// A .ndef file is no larger than a message.
const size_t kMaxMessageFile = NDEF_MESSAGE_MAX;

// Hex is called only for bytes that exist, so a record without an id or payload shows as "" in the
// JSON.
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
        PrintText(stdout, text + (records.empty() ? L"]}\n" : L"\n]}\n"));
        return 0;
    }
    if (records.empty()) {
        PrintText(stdout, L"the NDEF message is empty\n");
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const std::vector<std::string> lines = DescribeNdefRecord(records[i]);
        for (size_t line = 0; line < lines.size(); ++line) {
            PrintText(stdout, (line ? L"   " : std::to_wstring(i + 1) + L". ") +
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
            const DWORD error = GetLastError();
            throw CToolError(L"cannot write " + path + L": " + DescribeFileError(path, error));
        }
    }
    return ShowMessage(message, line.Has(L"--json"));
}

std::vector<BYTE> ReadMessageFile(const std::wstring& path) {
    std::vector<BYTE> bytes;
    if (!ReadWholeFile(path, bytes, kMaxMessageFile)) {
        const DWORD error = GetLastError();
        throw CToolError(L"cannot read " + path + L": " +
                         (error == ERROR_FILE_TOO_LARGE ? L"it is larger than any NDEF message"
                                                        : DescribeFileError(path, error)));
    }
    return bytes;
}

// 1 to 63 letters, digits and dashes, as a Text record's language takes it.
bool IsLanguage(const std::wstring& language) {
    // 63 is the most that the six length bits in a Text record's status byte can hold.
    return !language.empty() && language.size() <= 63 &&
           language.find_first_not_of(L"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                      L"0123456789-") == std::wstring::npos;
}

// The records the options name, in their order.
std::vector<CNdefRecord> RecordsOf(const CCommandLine& line) {
    std::vector<CNdefRecord> records;
    bool lastIsText = false;
    for (const auto& option : line.ordered) {
        const std::wstring& name = option.first;
        const std::vector<std::wstring>& values = option.second;
        if (name == L"--lang") {
            if (!lastIsText) {
                throw CToolError(L"--lang gives the language of the --text before it, and must "
                                 L"follow one");
            }
            if (!IsLanguage(values[0])) {
                throw CToolError(L"--lang takes 1 to 63 letters, digits and dashes (en, de-CH), "
                                 L"not \"" +
                                 values[0] + L"\"");
            }
            std::string text, language;
            bool utf16 = false;
            DecodeNdefText(records.back(), language, text, utf16);
            records.back() = NdefTextRecord(text, WideToUtf8(values[0]));
        } else if (name == L"--uri") {
            records.push_back(NdefUriRecord(WideToUtf8(values[0])));
        } else if (name == L"--text") {
            records.push_back(NdefTextRecord(WideToUtf8(values[0]), "en"));
        } else if (name == L"--mime") {
            records.push_back(NdefMimeRecord(WideToUtf8(values[0]), ReadMessageFile(values[1])));
        } else if (name == L"--message") {
            std::vector<CNdefRecord> more;
            std::wstring why;
            if (!DecodeNdefMessage(ReadMessageFile(values[0]), more, why)) {
                throw CToolError(values[0] + L": " + why);
            }
            records.insert(records.end(), more.begin(), more.end());
        }
        lastIsText = name == L"--text";
    }
    return records;
}

// A writer: a failure of the kit's that reaches here came before its first
// write (CarryOut answers for those after), and is said to have written
// nothing.
int BeforeAnyWrite(int (*writer)(const CCommandLine& line), const CCommandLine& line) {
    try {
        return writer(line);
    } catch (const ICOMSrvException& error) {
        throw CToolError(L"nothing was written: " + DescribeFailure(error), FailureStatus(error));
    }
}

// What the card holds after part of a plan: from how far it got.
using CStateAfterPart = std::function<std::wstring(const CMifareWriteProgress& progress)>;

// Carries out the plan; one whose problems stop it writes nothing, and one
// that stops after writing part says how far it got, what the card holds,
// and how to finish. 0 when done, 3 when it stopped after writing part.
int CarryOut(const CCommandLine& line, CSectorLogin& login, const CMifareWritePlan& plan,
             const std::wstring& what, const CStateAfterPart& stateAfterPart,
             const std::wstring& problemsHint = L"") {
    if (!plan.problems.empty()) {
        std::wstring problems;
        for (const CMifarePlanProblem& problem : plan.problems) {
            problems += L"\n  " + DescribePlanProblem(problem);
        }
        throw CToolError(L"nothing was written: the card on " + line.words[2] +
                         L" does not allow " + what + L":" + problems +
                         (problemsHint.empty() ? L"" : L"\n  " + problemsHint));
    }
    CMifareWriteProgress progress;
    try {
        CarryOutWrites(login, plan, progress);
    } catch (const ICOMSrvException& error) {
        if (progress.written == 0 && !progress.unknown) {
            throw CToolError(L"nothing was written: " + DescribeFailure(error),
                             FailureStatus(error));
        }
        return ReportStoppedWrites(what, plan.writes, progress, DescribeFailure(error),
                                   stateAfterPart(progress), FinishText(line));
    }
    return 0;
}

// What the card holds after part of a message's plan. The planner's order:
// the message's length 0 first (when the old message is not empty already),
// the other blocks, then the real length; a lone block alone.
std::wstring MessageState(const CMifareWritePlan& plan, const CMifareWriteProgress& progress,
                          bool erasing) {
    const size_t count = plan.writes.size();
    const bool lengthZeroFirst =
        count >= 2 && plan.writes.front().block == plan.writes.back().block;
    const size_t reached = progress.written + (progress.unknown ? 1 : 0);
    if (reached >= count) {
        if (erasing) {
            return count == 1 ? L"the card holds the old message or an empty one"
                              : L"the card holds an empty message";
        }
        return count == 1 ? L"the card holds the old message or the new one"
                          : L"the card holds an empty message or the new one";
    }
    if (lengthZeroFirst && progress.written == 0) {
        return L"the card holds the old message or an empty one";
    }
    return L"the card holds an empty message";
}

// Writes the message; one that does not fit is refused with the card's
// capacity, before any write.
int WriteToCard(const CCommandLine& line, const std::vector<BYTE>& message) {
    CACR120Mifare reader;
    Connect(reader, line.words[2]);
    CCardSession session(reader);
    CSectorLogin login(reader);
    const CNdefArea area = ReadNdefArea(login);
    const size_t capacity = NdefCapacity(area.Size());
    if (message.size() > capacity) {
        throw CToolError(L"nothing was written: the message is " + std::to_wstring(message.size()) +
                         L" bytes, and the card on " + line.words[2] + L" holds at most " +
                         std::to_wstring(capacity));
    }
    const CMifareWritePlan plan = PlanNdefMessage(login, area, message);
    const int code = CarryOut(line, login, plan, message.empty() ? L"the erase" : L"the write",
                              [&](const CMifareWriteProgress& progress) {
                                  return MessageState(plan, progress, message.empty());
                              });
    if (code != 0) {
        return code;
    }
    PrintText(stdout, message.empty()
                          ? L"the NDEF message is now empty\n"
                          : L"wrote an NDEF message of " + std::to_wstring(message.size()) +
                                L" bytes (" + std::to_wstring(capacity) + L" at most)\n");
    return 0;
}

int EraseCard(const CCommandLine& line) {
    return WriteToCard(line, {});
}

int WriteRecords(const CCommandLine& line) {
    const std::vector<CNdefRecord> records = RecordsOf(line);
    // A .ndef file of the empty message asks for it; no record at all is
    // no command.
    if (records.empty() && !line.Has(L"--message")) {
        throw CUsageError();
    }
    std::vector<BYTE> message;
    std::wstring why;
    if (!EncodeNdefMessage(records, message, why)) {
        throw CToolError(why);
    }
    return WriteToCard(line, message);
}

// Formats the card for NDEF with the user's key B, after a plan that every
// sector allows: nothing is written otherwise, and each problem is named.
int FormatCard(const CCommandLine& line) {
    CMifareKey keyB;
    if (!line.Has(L"--key-b") || !ParseHexKey(line.options.at(L"--key-b"), keyB)) {
        throw CToolError(L"ndef format takes --key-b with 12 hexadecimal digits: the key B every "
                         L"sector gets, which only its owner knows");
    }
    const std::vector<CMifareKey> keys = KeysOf(line);
    CACR120Mifare reader;
    Connect(reader, line.words[2]);
    CCardSession session(reader);
    CSectorLogin login(reader);
    CMifareWritePlan plan;
    try {
        plan = PlanNdefFormat(login, keyB.bytes, keys);
    } catch (const CCodedException& error) {
        if (error.GetKitCode() != KERR_NDEF_NOT_EMPTY) {
            throw;
        }
        const CSharedText detail = error.GetDetail();
        throw CToolError(L"nothing was written: the card on " + line.words[2] +
                         L" holds an NDEF message" +
                         (detail.empty() ? L"" : L" (" + detail.str() + L")") +
                         L", which a format would erase; run \"cardtool ndef erase " +
                         line.words[2] + L"\" first");
    }
    // Sector 0's trailer, which says "a directory is here", is the last write.
    const int code =
        CarryOut(line, login, plan, L"the format", [&](const CMifareWriteProgress& progress) {
            const bool lastInDoubt = progress.unknown && progress.written + 1 == plan.writes.size();
            return std::wstring(
                lastInDoubt
                    ? L"the card reads as formatted for NDEF, or as it did before the format "
                      L"(sector 0's trailer, written last, may or may not be on it)"
                    : L"the card reads as it did before the format until the format is finished "
                      L"(sector 0's trailer, which says a directory is there, is written last); "
                      L"the sectors whose trailers were written have the new keys");
        });
    if (code != 0) {
        return code;
    }
    PrintText(stdout, L"formatted for NDEF: " + std::to_wstring(plan.writes.size()) +
                          L" block(s) written; the message is empty\n");
    return 0;
}

// Makes the NDEF sectors read-only for good, only with --irreversible.
int LockCard(const CCommandLine& line) {
    CMifareKey keyB;
    if (!line.Has(L"--key-b") || !ParseHexKey(line.options.at(L"--key-b"), keyB)) {
        throw CToolError(L"ndef lock takes --key-b with the 12 hexadecimal digits of the NDEF "
                         L"sectors' key B");
    }
    if (!line.Has(L"--irreversible")) {
        throw CToolError(L"nothing was written: ndef lock makes the message read-only for good, "
                         L"and the card's keys can never change again; add --irreversible to "
                         L"confirm");
    }
    CACR120Mifare reader;
    Connect(reader, line.words[2]);
    CCardSession session(reader);
    CSectorLogin login(reader);
    const CMifareWritePlan plan = PlanNdefLock(login, keyB.bytes);
    const int code = CarryOut(
        line, login, plan, L"the lock",
        [](const CMifareWriteProgress&) {
            return L"the sectors of the trailers written are read-only for good, the others not "
                   L"yet";
        },
        L"(is the key B given the NDEF sectors' own?)");
    if (code != 0) {
        return code;
    }
    // Each of the lock's writes is a sector's trailer.
    PrintText(stdout, L"the NDEF message is read-only now, for good (" +
                          std::to_wstring(plan.writes.size()) + L" sector(s) locked)\n");
    return 0;
}

} // namespace

int NdefCommand(const CCommandLine& line) {
    const std::wstring action = line.words.size() > 1 ? line.words[1] : L"";
    const bool writes = line.Has(L"--uri") || line.Has(L"--text") || line.Has(L"--lang") ||
                        line.Has(L"--mime") || line.Has(L"--message");
    if (action == L"write" && line.words.size() == 3 && !line.Has(L"--save") &&
        !line.Has(L"--json")) {
        return BeforeAnyWrite(WriteRecords, line);
    }
    if (writes) {
        throw CUsageError();
    }
    if (action == L"format" && line.words.size() == 3 && !line.Has(L"--save") &&
        !line.Has(L"--json")) {
        return BeforeAnyWrite(FormatCard, line);
    }
    if (action == L"lock" && line.words.size() == 3 && !line.Has(L"--save") &&
        !line.Has(L"--json") && !line.Has(L"--keys") && !line.Has(L"--key") &&
        !line.Has(L"--key-hex")) {
        return BeforeAnyWrite(LockCard, line);
    }
    if (line.Has(L"--key-b") || line.Has(L"--key") || line.Has(L"--key-hex") ||
        line.Has(L"--keys") || line.Has(L"--irreversible")) {
        throw CUsageError();
    }
    if (action == L"erase" && line.words.size() == 3 && !line.Has(L"--save") &&
        !line.Has(L"--json")) {
        return BeforeAnyWrite(EraseCard, line);
    }
    if (action == L"decode" && line.words.size() == 3 && !line.Has(L"--save")) {
        return ShowMessage(ReadMessageFile(line.words[2]), line.Has(L"--json"));
    }
    if (line.words.size() == 2 && action != L"decode" && action != L"write" && action != L"erase" &&
        action != L"format") {
        return ReadFromCard(line);
    }
    throw CUsageError();
}
