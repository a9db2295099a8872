#include "cardtool/selftest/SelfTest.h"

#include "cardtool/CardDump.h"
#include "cardtool/CommandText.h"
#include "cardtool/Doctor.h"
#include "cardtool/FailureText.h"
#include "cardtool/FieldWatch.h"
#include "cardtool/PlanText.h"
#include "cardtool/PortText.h"
#include "cardtool/ToolError.h"
#include "cardtool/commands/CommandSupport.h"
#include "cardtool/selftest/SelfTestReport.h"
#include "readerkit/readerkit_version.h"
#include "tools/Utf8.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>

namespace {

const BYTE kTransportKey[6] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
// The key B the trailer step sets, and the key the refusal step offers: both
// in every key dictionary, neither a secret.
const BYTE kTestKeyB[6] = {0xB0, 0xB1, 0xB2, 0xB3, 0xB4, 0xB5};
const BYTE kWrongKey[6] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
const BYTE kTransportAccess[3] = {0xFF, 0x07, 0x80};
// Sector 1 is the test's: its data blocks, its value block and its trailer.
const BYTE kTestSector = 1;
const BYTE kTestBlocks[] = {4, 5, 6};
const BYTE kValueBlock = 4;
const BYTE kTestTrailer = 7;
// The sector the refused login is tried on.
const BYTE kRefusedSector = 2;
const DWORD kFieldPollInterval = 250;

const char kOk[] = "ok";
const char kUnexpected[] = "unexpected";
const char kSkipped[] = "skipped";
const char kFailed[] = "failed";

std::wstring Widen(const std::string& text) {
    return Utf8ToWide(text);
}

// The bytes as cardtool writes them (FieldWatch.h's Hex).
std::wstring Hex(const BYTE* bytes, size_t count) {
    return ::Hex(std::vector<BYTE>(bytes, bytes + count));
}
using ::Hex;

std::string Narrow(const std::wstring& text) {
    return ReportText(text);
}

std::string Now() {
    SYSTEMTIME now;
    GetLocalTime(&now);
    char text[32];
    snprintf(text, sizeof text, "%04u-%02u-%02uT%02u:%02u:%02u", unsigned(now.wYear),
             unsigned(now.wMonth), unsigned(now.wDay), unsigned(now.wHour), unsigned(now.wMinute),
             unsigned(now.wSecond));
    return text;
}

const char* KindName(ReaderKind kind) {
    switch (kind) {
    case READER_KIND_SERIAL:
        return "serial";
    case READER_KIND_USB:
        return "usb";
    case READER_KIND_PCSC:
        return "pcsc";
    default:
        return "none";
    }
}

std::wstring Joined(const std::vector<std::wstring>& notes) {
    std::wstring text;
    for (const std::wstring& note : notes) {
        text += (text.empty() ? L"" : L"; ") + note;
    }
    return text;
}

// What a step found.
struct CStepResult {
    const char* verdict = kOk;
    std::wstring text;
};

// The card or the reader went: the test cannot go on.
struct CSelfTestBreak {
    std::wstring why;
};

// The kit error's code; -1 for a failure of another kind.
LONG KitCodeOf(const ICOMSrvException& error) {
    const auto* coded = dynamic_cast<const CCodedException*>(&error);
    return coded != nullptr ? coded->GetKitCode() : -1;
}

// Failures that mean the card or the reader is gone, not that a call was refused.
bool IsBreak(const ICOMSrvException& error) {
    if (const auto* driver = dynamic_cast<const CACR120Exception*>(&error)) {
        const LONG code = driver->GetDriverCode();
        return code == -3000 || code == -2000 || code == -2010 || code == -2020;
    }
    const LONG code = KitCodeOf(error);
    return code == KERR_SMART_CARD_SERVICE || code == KERR_READER_UNAVAILABLE ||
           code == KERR_READER_NOT_CONNECTED || code == KERR_DLL_MISSING;
}

enum CardState { CARD_UNCHANGED, CARD_WRITTEN, CARD_RESTORED, CARD_PROVEN };

class CSelfTest {
public:
    CSelfTest(const CSelfTestOptions& options, CSelfTestReport& report)
        : m_options(options), m_report(report), m_dumpPath(SelfTestDumpPath(options.reportPath)) {}

    int Run(bool& stuck);

private:
    using StepFunction = CStepResult (CSelfTest::*)();

    // Runs a step and records what it found; a failure that is no break is
    // the step's result, and the test goes on.
    CStepResult Step(const char* name, const wchar_t* text, StepFunction step);
    CStepResult Skip(const char* name, const wchar_t* text, const std::wstring& why);
    // A call within a step that the card or the bus may refuse: its failure
    // is noted and the step goes on.
    bool Try(const std::wstring& what, const std::function<void()>& call,
             std::vector<std::wstring>& notes);
    void CheckCardPresent();
    int End(const char* verdict, const std::wstring& text);
    std::wstring RestoreCommand() const;
    // The restore command an earlier run gave, on a card that was blank
    // before it, with its report's name left to the user.
    std::wstring InterruptedRunRestoreCommand(bool trailerChanged) const;

    // The card is blank when every sector opens with the transport key and
    // holds the transport access bits; why not, when it is not.
    bool CheckTransport(CSectorLogin& login, BYTE sector, CSectorRead& read, std::wstring& why);
    // Sector 1 holds nothing the run would write over: its data blocks are
    // zeros, and with --destructive its trailer is the transport one with
    // key B FFFFFFFFFFFF. why not, when it is not; a sector that holds only
    // this test's own patterns is a run that stopped before it put the card
    // back, and why says how to put it back.
    bool CheckTestSectorBlank(CSectorLogin& login, std::wstring& why);
    void Write(const std::vector<CMifareBlockTarget>& targets, const std::vector<CMifareKey>& keys,
               const std::vector<CMifareTrailerKey>& trailerKeys);
    bool ReadBack(BYTE block, const BYTE expected[16], std::vector<std::wstring>& notes);

    CStepResult Open();
    CStepResult ProveBlank();
    CStepResult SaveDump();
    CStepResult Select();
    CStepResult LoginKeyA();
    CStepResult Blocks();
    CStepResult Values();
    CStepResult Trailer();
    CStepResult KeyB();
    CStepResult Refusal();
    CStepResult Restore();
    CStepResult Field();
    CStepResult Proof();

    const CSelfTestOptions& m_options;
    CSelfTestReport& m_report;
    const std::wstring m_dumpPath;
    CACR120Mifare m_reader;
    int m_step = 0;
    std::string m_stepName;
    CardState m_card = CARD_UNCHANGED;
    std::vector<BYTE> m_serial;
    CCardImage m_dump;
    bool m_differences = false;
    // What the bus has no call for, in the step that runs.
    std::vector<std::wstring> m_absent;
};

CStepResult CSelfTest::Step(const char* name, const wchar_t* text, StepFunction step) {
    m_stepName = name;
    m_report.BeginStep(++m_step, name, text);
    CStepResult result;
    try {
        // A step before this one may have ended the card session (a listing
        // of the field does): each starts with the card selected.
        if (!m_serial.empty() && m_reader.IsReaderConnected() && !m_reader.IsCardConnected()) {
            Select();
        }
        result = (this->*step)();
    } catch (const ICOMSrvException& error) {
        if (IsBreak(error)) {
            throw CSelfTestBreak{DescribeFailure(error)};
        }
        result = {kFailed, DescribeFailure(error)};
    } catch (const CToolError& error) {
        result = {kFailed, error.Message()};
    }
    m_report.Record("result", {{"step", std::to_string(m_step)},
                               {"name", name},
                               {"verdict", result.verdict},
                               {"text", Narrow(result.text)}});
    PrintText(stdout, L"step " + std::to_wstring(m_step) + L" " + Widen(name) + L": " +
                          Widen(result.verdict) +
                          (result.text.empty() ? L"" : L": " + result.text) + L"\n");
    if (result.verdict == kUnexpected || result.verdict == kFailed) {
        m_differences = true;
        if (m_card != CARD_UNCHANGED) {
            CheckCardPresent();
        }
    }
    return result;
}

CStepResult CSelfTest::Skip(const char* name, const wchar_t* text, const std::wstring& why) {
    m_report.BeginStep(++m_step, name, text);
    m_report.Record("result", {{"step", std::to_string(m_step)},
                               {"name", name},
                               {"verdict", kSkipped},
                               {"text", Narrow(why)}});
    PrintText(stdout, L"step " + std::to_wstring(m_step) + L" " + Widen(name) + L": skipped: " +
                          why + L"\n");
    return {kSkipped, why};
}

bool CSelfTest::Try(const std::wstring& what, const std::function<void()>& call,
                    std::vector<std::wstring>& notes) {
    try {
        call();
        return true;
    } catch (const ICOMSrvException& error) {
        if (IsBreak(error)) {
            throw CSelfTestBreak{DescribeFailure(error)};
        }
        // A bus without the call is no finding of the driver's.
        const bool absent = KitCodeOf(error) == KERR_NO_VALUE_CHANGE;
        if (absent) {
            m_absent.push_back(what);
        } else {
            notes.push_back(what + L": " + DescribeFailure(error));
        }
        return false;
    }
}

// After a step that went wrong with the card written: is it still there?
void CSelfTest::CheckCardPresent() {
    std::vector<CFieldCard> cards;
    try {
        cards = m_reader.ListCards();
    } catch (const ICOMSrvException& error) {
        throw CSelfTestBreak{L"the field cannot be listed: " + DescribeFailure(error)};
    }
    const bool present = std::any_of(cards.begin(), cards.end(), [&](const CFieldCard& card) {
        return card.serialNumber == m_serial;
    });
    if (!present) {
        throw CSelfTestBreak{L"the card left the field"};
    }
}

// An argument of a command the report gives, in quotes.
std::wstring CommandArgument(const std::wstring& argument) {
    return QuotedArgument(argument);
}

std::wstring CSelfTest::RestoreCommand() const {
    std::wstring command =
        L"cardtool restore " + CommandArgument(m_options.port) + L" " + CommandArgument(m_dumpPath);
    if (m_options.destructive) {
        // The trailer step's key B opens sector 1; the dump's own key B is
        // hidden there then, and is named for the trailer.
        const size_t keyB = size_t(kTestTrailer) * 16 + 10;
        command +=
            L" --key-hex " + Hex(kTestKeyB, 6) + L" --trailers --trailer-key " +
            std::to_wstring(kTestSector) + L":B:" +
            (m_dump.bytes.size() > keyB + 6 ? Hex(&m_dump.bytes[keyB], 6) : Hex(kTransportKey, 6));
    }
    return command;
}

std::wstring CSelfTest::InterruptedRunRestoreCommand(bool trailerChanged) const {
    const std::wstring command = L"cardtool restore " + CommandArgument(m_options.port) +
                                 L" \"<that report's name without its extension>-card.mfd\"";
    if (!trailerChanged) {
        return command;
    }
    // That run proved the card blank first: its key B of sector 1 was the
    // transport key, and its trailer now hides the test's key B.
    return command + L" --key-hex " + Hex(kTestKeyB, 6) + L" --trailers --trailer-key " +
           std::to_wstring(kTestSector) + L":B:" + Hex(kTransportKey, 6);
}

int CSelfTest::End(const char* verdict, const std::wstring& text) {
    // The reader's close is a call of the report too.
    m_reader.Disconnect();
    // A driver whose value calls take another argument list is the finding
    // the test is for, whatever else passed.
    const std::vector<std::wstring> abi = m_report.RecordAbi();
    std::wstring said = text;
    if (!abi.empty() && std::strcmp(verdict, "passed") == 0) {
        verdict = "differences";
        said = L"the card is back as it was, and the driver's argument lists differ from the "
               L"kit's: " +
               Joined(abi);
    } else if (!abi.empty()) {
        said += L"; " + Joined(abi);
    }
    const char* card = m_card == CARD_PROVEN     ? "transport"
                       : m_card == CARD_RESTORED ? "restored"
                       : m_card == CARD_WRITTEN  ? "changed"
                                                 : "unchanged";
    m_report.Record("end", {{"verdict", verdict}, {"card", card}, {"text", Narrow(said)}});
    PrintText(stdout, L"selftest " + Widen(verdict) + L": " + said + L"\nreport: " +
                          m_report.Path() + L"\n");
    if (m_card == CARD_WRITTEN) {
        PrintText(stderr, L"cardtool: the card may not be as it was: put it back on the reader "
                          L"and run\n  " +
                              RestoreCommand() + L"\n");
        return SELFTEST_CARD_CHANGED;
    }
    return std::strcmp(verdict, "passed") == 0 ? SELFTEST_PASSED : SELFTEST_NOT_PASSED;
}

bool CSelfTest::CheckTransport(CSectorLogin& login, BYTE sector, CSectorRead& read,
                               std::wstring& why) {
    const std::wstring name = L"sector " + std::to_wstring(sector);
    if (!ReadSector(login, sector, {MifareKeyOf(kTransportKey)}, read) ||
        read.key.keyType != MIFARE_KEY_TYPE_A) {
        why = name + L" does not open with the transport key A (FFFFFFFFFFFF), or key A may not "
                     L"read it";
        return false;
    }
    const BYTE* trailer = &read.blocks[read.blocks.size() - 16];
    if (std::memcmp(trailer + 6, kTransportAccess, 3) != 0) {
        why = name + L"'s access bits are " + Hex(trailer + 6, 3) +
              L", not the transport ones (FF0780)";
        return false;
    }
    return true;
}

void CSelfTest::Write(const std::vector<CMifareBlockTarget>& targets,
                      const std::vector<CMifareKey>& keys,
                      const std::vector<CMifareTrailerKey>& trailerKeys) {
    CMifareWriteRequest request;
    request.targets = targets;
    request.keys = keys;
    request.trailerKeys = trailerKeys;
    CSectorLogin login(m_reader);
    const CMifareWritePlan plan = PlanWrites(login, request);
    if (!plan.problems.empty()) {
        throw CToolError(L"nothing written: " + DescribePlanProblem(plan.problems.front()));
    }
    m_card = CARD_WRITTEN;
    CMifareWriteProgress progress;
    CarryOutWrites(login, plan, progress);
}

bool CSelfTest::ReadBack(BYTE block, const BYTE expected[16], std::vector<std::wstring>& notes) {
    m_reader.ReadBlock(block);
    const std::vector<BYTE>& data = m_reader.Data();
    if (data.size() == 16 && std::equal(data.begin(), data.end(), expected)) {
        return true;
    }
    notes.push_back(L"block " + std::to_wstring(block) + L" reads back " + Hex(data) + L", not " +
                    Hex(expected, 16));
    return false;
}

CStepResult CSelfTest::Open() {
    Connect(m_reader, m_options.port);
    return {kOk, L"the reader is open"};
}

// Each test block gets bytes of its own, so that a write that lands on
// another block shows.
CMifareBlockTarget Pattern(BYTE block, BYTE salt) {
    CMifareBlockTarget target;
    target.block = block;
    for (BYTE i = 0; i < 16; ++i) {
        target.data[i] = BYTE((block << 4 | i) ^ salt);
    }
    return target;
}

// The salts of the blocks step and of key B's write.
const BYTE kBlocksSalt = 0x5A;
const BYTE kKeyBSalt = 0xC3;
// The values the value step leaves in its block: formatted, increased, decreased.
const LONG kTestValues[] = {1000, 1005, 1002};

// Whether the block holds what one of this test's steps writes there: bytes
// no other program writes. (A value block alone is not taken for the value
// step's: any card may hold one; see IsTestValue.)
bool IsTestPattern(BYTE block, const BYTE* data) {
    for (BYTE salt : {kBlocksSalt, kKeyBSalt}) {
        if (std::memcmp(Pattern(block, salt).data, data, 16) == 0) {
            return true;
        }
    }
    return false;
}

// Whether the block holds the value the value step leaves there: the test's
// only beside other evidence of the test (a value block alone may be anyone's).
bool IsTestValue(BYTE block, const BYTE* data) {
    LONG value = 0;
    BYTE address = 0;
    return block == kValueBlock && MifareDecodeValueBlock(data, value, address) &&
           address == kValueBlock &&
           std::find(std::begin(kTestValues), std::end(kTestValues), value) !=
               std::end(kTestValues);
}

bool CSelfTest::CheckTestSectorBlank(CSectorLogin& login, std::wstring& why) {
    CSectorRead read;
    if (!ReadSector(login, kTestSector, {MifareKeyOf(kTransportKey)}, read) ||
        read.key.keyType != MIFARE_KEY_TYPE_A) {
        why = L"sector 1 does not open with the transport key A (FFFFFFFFFFFF), or key A may "
              L"not read it";
        return false;
    }
    const BYTE* trailer = &read.blocks[read.blocks.size() - 16];
    const BYTE zeros[16] = {};
    const std::array<BYTE, 3> testAccess = MifareAccessBits(0, 0, 0, 3);
    const bool transportTrailer =
        std::memcmp(trailer + 6, kTransportAccess, 3) == 0 &&
        (!m_options.destructive || std::memcmp(trailer + 10, kTransportKey, 6) == 0);
    // The trailer step's access bits are the test's only if its key B opens
    // the sector too.
    const bool testTrailer = std::equal(testAccess.begin(), testAccess.end(), trailer + 6) &&
                             login.Login(kTestSector, {MIFARE_KEY_TYPE_B, MifareKeyOf(kTestKeyB)});
    bool patterns = testTrailer;
    for (size_t i = 0; i < std::size(kTestBlocks); ++i) {
        patterns |= IsTestPattern(kTestBlocks[i], &read.blocks[i * 16]);
    }
    std::wstring foreign;
    for (size_t i = 0; i < std::size(kTestBlocks); ++i) {
        const BYTE* data = &read.blocks[i * 16];
        const bool ours =
            IsTestPattern(kTestBlocks[i], data) || (patterns && IsTestValue(kTestBlocks[i], data));
        if (!ours && std::memcmp(data, zeros, 16) != 0 && foreign.empty()) {
            foreign = L"block " + std::to_wstring(kTestBlocks[i]) + L" holds data (" +
                      Hex(data, 16) + L"), which the test would write over";
        }
    }
    if (foreign.empty() && !transportTrailer && !testTrailer) {
        foreign = std::memcmp(trailer + 6, kTransportAccess, 3) != 0
                      ? L"sector 1's access bits are " + Hex(trailer + 6, 3) +
                            L", not the transport ones (FF0780)"
                      : L"sector 1's key B is " + Hex(trailer + 10, 6) +
                            L", not the transport key, and --destructive changes it";
    }
    if (!foreign.empty()) {
        why = foreign;
        return false;
    }
    if (patterns) {
        why = L"sector 1 holds this test's own patterns: an earlier selftest stopped before it "
              L"put the card back. Put it back with the restore command that run's report and "
              L"its stderr gave, such as: " +
              InterruptedRunRestoreCommand(testTrailer);
        return false;
    }
    return true;
}

CStepResult CSelfTest::ProveBlank() {
    CCardSession session(m_reader);
    const CardType type = m_reader.GetCardType();
    m_reader.GetSerialNumber();
    m_serial = m_reader.Data();
    if (type != CARD_TYPE_MIFARE_1K && type != CARD_TYPE_MIFARE_4K) {
        return {kFailed, L"the card is no Mifare 1K or 4K"};
    }
    CSectorLogin login(m_reader, true);
    const BYTE sectors = m_reader.GetSectorCount();
    for (BYTE sector = 0; sector < sectors; ++sector) {
        CSectorRead read;
        std::wstring why;
        if (sector == kTestSector ? !CheckTestSectorBlank(login, why)
                                  : !CheckTransport(login, sector, read, why)) {
            return {kFailed, L"the card is not blank: " + why};
        }
    }
    return {kOk, std::wstring(CardTypeName(type)) + L", serial number " + Hex(m_serial) + L": " +
                     std::to_wstring(sectors) +
                     L" sectors open with the transport key and hold the transport access bits"};
}

CStepResult CSelfTest::SaveDump() {
    std::vector<int> unread;
    {
        CCardSession session(m_reader);
        m_dump = DumpCard(m_reader, {MifareKeyOf(kTransportKey)}, unread);
    }
    if (!unread.empty() || !m_dump.AllKnown(0, m_dump.bytes.size())) {
        return {kFailed, L"the card could not be dumped whole"};
    }
    WriteCardFile(m_dumpPath, m_dump);
    m_report.Record("dump",
                    {{"file", Narrow(m_dumpPath)}, {"bytes", std::to_string(m_dump.bytes.size())}});
    m_report.Record("restore", {{"command", Narrow(RestoreCommand())}});
    return {kOk,
            L"the card's " + std::to_wstring(m_dump.bytes.size()) + L" bytes are in " + m_dumpPath};
}

CStepResult CSelfTest::Select() {
    m_reader.ConnectCard();
    m_reader.GetSerialNumber();
    if (m_reader.Data() != m_serial) {
        throw CSelfTestBreak{L"another card is on the reader: " + Hex(m_reader.Data())};
    }
    return {kOk, std::wstring(CardTypeName(m_reader.GetCardType())) + L", serial number " +
                     Hex(m_serial)};
}

CStepResult CSelfTest::LoginKeyA() {
    m_reader.SetKey(FALSE, MIFARE_KEY_TYPE_A, 0, kTransportKey);
    m_reader.Login(kTestSector, FALSE, MIFARE_KEY_TYPE_A, 0);
    return {kOk, L"sector 1 opens with key A"};
}

CStepResult CSelfTest::Blocks() {
    std::vector<std::wstring> notes;
    std::vector<CMifareBlockTarget> targets;
    for (BYTE block : kTestBlocks) {
        ReadBack(block, &m_dump.bytes[size_t(block) * 16], notes);
        targets.push_back(Pattern(block, kBlocksSalt));
    }
    Write(targets, {MifareKeyOf(kTransportKey)}, {});
    m_reader.SetKey(FALSE, MIFARE_KEY_TYPE_A, 0, kTransportKey);
    m_reader.Login(kTestSector, FALSE, MIFARE_KEY_TYPE_A, 0);
    for (const CMifareBlockTarget& target : targets) {
        ReadBack(target.block, target.data, notes);
    }
    if (!notes.empty()) {
        return {kUnexpected, Joined(notes)};
    }
    return {kOk, L"blocks 4, 5 and 6 read, written and read back"};
}

CStepResult CSelfTest::Values() {
    // Under the transport access bits, key A may do all four to block 4.
    const CMifareDataRights rights = MifareDataRights(0);
    for (MifareKeys allowed : {rights.write, rights.increment, rights.decrement}) {
        if (!MifareKeyMay(allowed, MIFARE_KEY_TYPE_A, 1)) {
            return {kSkipped, L"key A may not change block 4"};
        }
    }
    m_absent.clear();
    std::vector<std::wstring> notes;
    const auto expect = [&](const wchar_t* what, LONG value, LONG expected) {
        if (value != expected) {
            notes.push_back(std::wstring(what) + L" gave " + std::to_wstring(value) + L", not " +
                            std::to_wstring(expected));
        }
    };
    m_reader.SetKey(FALSE, MIFARE_KEY_TYPE_A, 0, kTransportKey);
    m_reader.Login(kTestSector, FALSE, MIFARE_KEY_TYPE_A, 0);
    m_card = CARD_WRITTEN;
    bool formatted = Try(
        L"the value write of 1000", [&] { m_reader.WriteValue(kValueBlock, kTestValues[0]); },
        notes);
    LONG value = 0;
    if (formatted &&
        Try(
            L"the value read", [&] { value = m_reader.ReadValue(kValueBlock); }, notes)) {
        expect(L"the value read", value, 1000);
    }
    LONG expected = 1000;
    bool changes = false;
    if (formatted && Try(
                         L"the increment by 5",
                         [&] { value = m_reader.IncrementValue(kValueBlock, 5); }, notes)) {
        expect(L"the increment by 5", value, expected += 5);
        changes = true;
    }
    if (formatted && Try(
                         L"the decrement by 3",
                         [&] { value = m_reader.DecrementValue(kValueBlock, 3); }, notes)) {
        expect(L"the decrement by 3", value, expected -= 3);
        changes = true;
    }
    if (formatted) {
        Try(
            L"the block read whole",
            [&] {
                m_reader.ReadBlock(kValueBlock);
                LONG stored = 0;
                BYTE address = 0;
                if (!MifareDecodeValueBlock(m_reader.Data().data(), stored, address) ||
                    address != kValueBlock) {
                    notes.push_back(L"block 4 is no value block of address 4: " +
                                    Hex(m_reader.Data()));
                    return;
                }
                expect(L"block 4 read whole", stored, expected);
            },
            notes);
    }
    if (!notes.empty()) {
        return {kUnexpected, Joined(notes)};
    }
    const std::wstring absent =
        m_absent.empty() ? L"" : L"; not on this bus (kit error 19): " + Joined(m_absent);
    m_absent.clear();
    return {kOk, (changes ? L"block 4 formatted as 1000, read, increased by 5 and decreased by 3"
                          : L"block 4 formatted as 1000 and read") +
                     absent};
}

CStepResult CSelfTest::Trailer() {
    CMifareBlockTarget target;
    target.block = kTestTrailer;
    MifareComposeTrailer(kTransportKey, 0, 0, 0, 3, 0x69, kTestKeyB, target.data);
    CMifareTrailerKey keyB;
    keyB.sector = kTestSector;
    keyB.keyType = MIFARE_KEY_TYPE_B;
    keyB.key = MifareKeyOf(kTestKeyB);
    Write({target}, {MifareKeyOf(kTransportKey)}, {keyB});
    // Key A still reads the trailer: key A as zeros, the access bits, key B
    // hidden as zeros.
    BYTE shown[16] = {};
    std::memcpy(shown + 6, target.data + 6, 4);
    std::vector<std::wstring> notes;
    m_reader.SetKey(FALSE, MIFARE_KEY_TYPE_A, 0, kTransportKey);
    m_reader.Login(kTestSector, FALSE, MIFARE_KEY_TYPE_A, 0);
    ReadBack(kTestTrailer, shown, notes);
    if (!notes.empty()) {
        return {kUnexpected, Joined(notes)};
    }
    return {kOk, L"sector 1's trailer now hides key B (access bits " + Hex(target.data + 6, 4) +
                     L"), and reads back so"};
}

CStepResult CSelfTest::KeyB() {
    m_reader.SetKey(FALSE, MIFARE_KEY_TYPE_B, 0, kTestKeyB);
    m_reader.Login(kTestSector, FALSE, MIFARE_KEY_TYPE_B, 0);
    m_reader.ReadBlock(5);
    const CMifareBlockTarget target = Pattern(6, kKeyBSalt);
    Write({target}, {MifareKeyOf(kTestKeyB)}, {});
    std::vector<std::wstring> notes;
    m_reader.SetKey(FALSE, MIFARE_KEY_TYPE_B, 0, kTestKeyB);
    m_reader.Login(kTestSector, FALSE, MIFARE_KEY_TYPE_B, 0);
    ReadBack(target.block, target.data, notes);
    if (!notes.empty()) {
        return {kUnexpected, Joined(notes)};
    }
    return {kOk, L"key B logs in to sector 1, reads block 5, writes block 6 and reads it back"};
}

CStepResult CSelfTest::Refusal() {
    m_reader.SetKey(FALSE, MIFARE_KEY_TYPE_A, 0, kWrongKey);
    LONG refusal = 0;
    try {
        m_reader.Login(kRefusedSector, FALSE, MIFARE_KEY_TYPE_A, 0);
    } catch (const CACR120Exception& error) {
        if (IsBreak(error)) {
            throw CSelfTestBreak{DescribeFailure(error)};
        }
        refusal = error.GetDriverCode();
    }
    if (refusal == 0) {
        return {kUnexpected, L"sector 2 took the key 000000000000"};
    }
    // A refusal halts the card: the next login selects it first.
    m_reader.SetKey(FALSE, MIFARE_KEY_TYPE_A, 0, kTransportKey);
    m_reader.Login(kRefusedSector, FALSE, MIFARE_KEY_TYPE_A, 0);
    return {refusal == -4011 ? kOk : kUnexpected,
            L"sector 2 refused a wrong key with " + std::to_wstring(refusal) +
                (refusal == -4011 ? L"" : L" (the kit expects -4011)") +
                L"; selected again, it opened with the transport key"};
}

CStepResult CSelfTest::Restore() {
    CRestoreRequest request;
    request.dump = m_dump.bytes;
    request.keys = {MifareKeyOf(kTransportKey), MifareKeyOf(kTestKeyB)};
    request.trailers = true;
    CMifareTrailerKey keyB;
    keyB.sector = kTestSector;
    keyB.keyType = MIFARE_KEY_TYPE_B;
    std::memcpy(keyB.key.bytes, &m_dump.bytes[size_t(kTestTrailer) * 16 + 10], 6);
    request.trailerKeys = {keyB};
    CCardSession session(m_reader);
    CSectorLogin login(m_reader, true);
    const CRestorePlan plan = PlanRestore(login, request);
    if (!plan.writes.problems.empty()) {
        throw CSelfTestBreak{L"the card cannot be restored: " +
                             DescribePlanProblem(plan.writes.problems.front())};
    }
    CMifareWriteProgress progress;
    CarryOutWrites(login, plan.writes, progress);
    m_card = CARD_RESTORED;
    return {kOk, std::to_wstring(plan.writes.writes.size()) + L" block(s) written back from " +
                     m_dumpPath};
}

CStepResult CSelfTest::Field() {
    PrintText(stderr, L"cardtool: take the card off the reader, then put it back (" +
                          std::to_wstring(m_options.waitSeconds) + L" s each)\n");
    const auto cardThere = [&]() {
        const std::vector<CFieldCard> cards = m_reader.ListCards();
        return std::any_of(cards.begin(), cards.end(),
                           [&](const CFieldCard& card) { return card.serialNumber == m_serial; });
    };
    const auto waitFor = [&](bool there) {
        const ULONGLONG end = GetTickCount64() + ULONGLONG(m_options.waitSeconds) * 1000;
        while (cardThere() != there) {
            if (GetTickCount64() >= end) {
                return false;
            }
            Sleep(kFieldPollInterval);
        }
        return true;
    };
    if (!waitFor(false)) {
        return {kSkipped, L"the card stayed in the field for " +
                              std::to_wstring(m_options.waitSeconds) + L" s"};
    }
    if (!waitFor(true)) {
        throw CSelfTestBreak{L"the card did not come back within " +
                             std::to_wstring(m_options.waitSeconds) + L" s"};
    }
    return {kOk, L"the listings saw the card leave and come back"};
}

CStepResult CSelfTest::Proof() {
    CCardSession session(m_reader);
    m_reader.GetSerialNumber();
    if (m_reader.Data() != m_serial) {
        throw CSelfTestBreak{L"another card is on the reader: " + Hex(m_reader.Data())};
    }
    CSectorLogin login(m_reader, true);
    std::vector<std::wstring> notes;
    for (BYTE sector = 0; sector < m_reader.GetSectorCount(); ++sector) {
        CSectorRead read;
        std::wstring why;
        if (!CheckTransport(login, sector, read, why)) {
            notes.push_back(why);
            continue;
        }
        const size_t first = size_t(CACR120Mifare::FirstBlockOf(sector)) * 16;
        for (size_t i = 0; i < read.blocks.size(); ++i) {
            // The card never shows key A.
            const bool keyA = i >= read.blocks.size() - 16 && i < read.blocks.size() - 10;
            if (!keyA && read.blocks[i] != m_dump.bytes[first + i]) {
                notes.push_back(L"block " + std::to_wstring((first + i) / 16) +
                                L" differs from the dump");
                break;
            }
        }
    }
    if (!notes.empty()) {
        m_card = CARD_WRITTEN;
        return {kUnexpected, Joined(notes)};
    }
    m_card = CARD_PROVEN;
    return {kOk, L"every block as the dump holds it, every sector in transport configuration"};
}

int CSelfTest::Run(bool& stuck) {
    m_report.Record("readerkit-selftest", {{"format", "1"}});
    m_report.Comment(L"cardtool selftest: every driver call the kit makes, on a blank card. "
                     L"Fields are separated by tabs; key bytes after the first are **.");
    m_report.Record("kit", {{"version", READERKIT_VERSION_TEXT},
                            {"program", "cardtool"},
                            {"bits", std::to_string(sizeof(void*) * 8)}});
    m_report.Record("started", {{"time", Now()}});
    m_reader.SetPort(m_options.port.c_str());
    m_report.Record("port", {{"name", Narrow(m_options.port)},
                             {"kind", KindName(m_reader.GetReaderKind())},
                             {"destructive", m_options.destructive ? "yes" : "no"}});
    if (m_reader.GetReaderKind() == READER_KIND_NONE) {
        return End("refused", NoSuchPortText(m_options.port));
    }

    const CDoctorReport doctor = RunDoctor(m_options.port);
    stuck = doctor.stuck;
    for (const CDriverFile& file : doctor.drivers) {
        m_report.Record("driver", {{"file", Narrow(file.name)},
                                   {"found", file.found ? "yes" : "no"},
                                   {"version", Narrow(file.version)},
                                   {"bits", std::to_string(file.bits)},
                                   {"simulated", file.simulated ? "yes" : "no"}});
    }
    for (const CDoctorCheck& check : doctor.checks) {
        m_report.Record("doctor", {{"verdict", Narrow(VerdictWord(check.verdict))},
                                   {"subject", Narrow(check.subject)},
                                   {"text", Narrow(check.text)}});
    }
    for (const CDriverEntryPoint& entry : DriverEntryPoints(m_reader.GetReaderKind())) {
        m_report.Record("entry", {{"name", entry.name},
                                  {"parameters", entry.parameters},
                                  {"use", entry.resolvedOnly ? "bound"
                                          : entry.guarded    ? "guarded"
                                                             : "called"}});
    }
    m_report.BeginStep(0, "doctor", L"the doctor's probe of the port, with its own reader");
    for (const CDriverCall& call : doctor.calls) {
        m_report.OnDriverCall(call);
    }
    if (!doctor.ready) {
        return End("refused", doctor.stuck ? L"the reader does not answer"
                                           : L"no reader with a Mifare 1K or 4K card is ready "
                                             L"(see the doctor's findings)");
    }

    m_reader.SetCallLog(&m_report);
    try {
        // Nothing is written unless the card is proven blank and dumped.
        const struct {
            const char* name;
            const wchar_t* text;
            StepFunction step;
        } before[] = {
            {"open", L"the reader opens", &CSelfTest::Open},
            {"blank", L"the card is blank: every sector opens with the transport key",
             &CSelfTest::ProveBlank},
            {"dump", L"the card's dump, before anything is written", &CSelfTest::SaveDump},
        };
        for (const auto& each : before) {
            const CStepResult result = Step(each.name, each.text, each.step);
            if (result.verdict != kOk) {
                return End("refused", result.text + L"; nothing was written");
            }
        }
        Step("select", L"the card is listed and selected", &CSelfTest::Select);
        Step("login-a", L"a login with key A", &CSelfTest::LoginKeyA);
        Step("blocks", L"data blocks read, written and read back", &CSelfTest::Blocks);
        const std::wstring notDestructive = L"needs --destructive";
        if (m_options.destructive) {
            Step("value", L"a value block written, read, increased and decreased",
                 &CSelfTest::Values);
            Step("trailer", L"a trailer that hides key B, written and read back",
                 &CSelfTest::Trailer);
            Step("key-b", L"logins, reads and writes with key B", &CSelfTest::KeyB);
        } else {
            Skip("value", L"a value block written, read, increased and decreased", notDestructive);
            Skip("trailer", L"a trailer that hides key B, written and read back", notDestructive);
            Skip("key-b", L"logins, reads and writes with key B", notDestructive);
        }
        Step("refused", L"a refused login, then the selection after it", &CSelfTest::Refusal);
        const CStepResult restored =
            Step("restore", L"the card written back from its dump", &CSelfTest::Restore);
        if (restored.verdict != kOk) {
            return End("stopped", L"the card could not be restored: " + restored.text);
        }
        if (m_options.waitSeconds > 0) {
            Step("field", L"the field listed while the card is taken away and put back",
                 &CSelfTest::Field);
        } else {
            Skip("field", L"the field listed while the card is taken away and put back",
                 L"--wait 0");
        }
        Step("proof", L"the card is as its dump, in transport configuration", &CSelfTest::Proof);
    } catch (const CSelfTestBreak& stop) {
        m_report.Record("result", {{"step", std::to_string(m_step)},
                                   {"name", m_stepName},
                                   {"verdict", kFailed},
                                   {"text", Narrow(L"the test stopped: " + stop.why)}});
        PrintText(stdout, L"step " + std::to_wstring(m_step) + L" " + Widen(m_stepName) +
                              L": the test stopped: " + stop.why + L"\n");
        return End("stopped", stop.why);
    }
    if (m_card != CARD_PROVEN) {
        return End("differences", L"the card could not be proven as it was");
    }
    return End(m_differences ? "differences" : "passed",
               m_differences
                   ? L"some calls answered otherwise than the kit expects (see the "
                     L"results); the card is back as it was"
                   : L"every call answered as the kit expects; the card is back as it was");
}

} // namespace

std::wstring SelfTestDumpPath(const std::wstring& reportPath) {
    const size_t folder = reportPath.find_last_of(L"\\/");
    const size_t dot = reportPath.find_last_of(L'.');
    const bool extension =
        dot != std::wstring::npos && (folder == std::wstring::npos || dot > folder);
    return (extension ? reportPath.substr(0, dot) : reportPath) + L"-card.mfd";
}

int RunSelfTest(const CSelfTestOptions& options, bool& stuck) {
    stuck = false;
    // A report or dump that is there may be the only word of an earlier run
    // on how to put a card back: nothing goes over it, and no card is touched.
    const DWORD reportAttributes = GetFileAttributesW(options.reportPath.c_str());
    if (reportAttributes != INVALID_FILE_ATTRIBUTES &&
        (reportAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        PrintText(stderr, L"cardtool: selftest did not start, and touched no card: " +
                              options.reportPath + L" is a folder: give --report a file's name\n");
        return SELFTEST_NOT_PASSED;
    }
    std::wstring existing;
    int count = 0;
    for (const std::wstring& path : {options.reportPath, SelfTestDumpPath(options.reportPath)}) {
        if (GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
            existing += (existing.empty() ? L"" : L" and ") + path;
            ++count;
        }
    }
    if (!existing.empty()) {
        PrintText(stderr, L"cardtool: selftest did not start, and touched no card: " + existing +
                              (count == 1 ? L" already exists" : L" already exist") +
                              L", perhaps from an earlier run whose report says "
                              L"how to put its card back; give --report another name, or move "
                              L"the file" +
                              (count == 1 ? L"" : L"s") + L" away\n");
        return SELFTEST_NOT_PASSED;
    }
    CSelfTestReport report(options.reportPath);
    CSelfTest test(options, report);
    const int code = test.Run(stuck);
    if (!report.Complete()) {
        PrintText(stderr,
                  L"cardtool: the report " + options.reportPath + L" could not be written whole\n");
    }
    return code;
}
