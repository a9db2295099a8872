// cardtool: the reader kit's command-line program. It lists reader ports,
// watches a reader's field, describes the card on it, dumps a Mifare Classic
// card to a file and writes a dump back, keeps value blocks, and changes a
// card's key. This file holds the table of its commands; each family of
// commands lives in a file of its own under commands/.
#include "cardtool/FailureText.h"
#include "cardtool/ToolError.h"
#include "cardtool/commands/CommandSupport.h"
#include "cardtool/commands/Commands.h"
#include "tools/Utf8.h"

#include <cstdio>

namespace {

// Whether the command asked for --json (as an option, not as another
// option's value): its failure is printed as JSON too.
bool g_jsonAsked = false;

const std::vector<std::wstring> kKeyOptions = {L"--key", L"--key-hex", L"--keys"};

std::vector<std::wstring> KeyOptionsAnd(const std::vector<std::wstring>& more) {
    std::vector<std::wstring> options = kKeyOptions;
    options.insert(options.end(), more.begin(), more.end());
    return options;
}

struct CCommand {
    const wchar_t* name;
    const wchar_t* arguments; // as the usage shows them
    const wchar_t* help;      // one line
    size_t words;             // on the command line, the command's name included; 0: any
    std::vector<std::wstring> valued;
    std::vector<std::wstring> flags;
    int (*run)(const CCommandLine& line);
    std::vector<std::wstring> paired; // options of two values
};

const CCommand kCommands[] = {
    {L"ports", L"", L"the reader ports that port discovery finds", 1, {}, {}, PortsCommand, {}},
    {L"doctor",
     L"[PORT] [--json]",
     L"why a reader does not work: this program, the drivers, the smart card service, the "
     L"ports, the reader and the card, one check a line (exit 0 when a reader with a card is "
     L"ready); writes nothing",
     0,
     {},
     {L"--json"},
     DoctorCommand,
     {}},
    {L"selftest",
     L"PORT --report FILE [--destructive] [--wait SECONDS]",
     L"every driver call the kit makes, tried on a blank card and written to FILE for the kit's "
     L"makers; the card is dumped first and restored at the end",
     2,
     {L"--report", L"--wait"},
     {L"--destructive"},
     SelfTestCommand,
     {}},
    {L"watch",
     L"PORT [--count N]",
     L"one line per card that arrives or leaves, until Ctrl+C or N lines",
     2,
     {L"--count"},
     {},
     WatchCommand,
     {}},
    {L"info",
     L"PORT [KEYS] [--json]",
     L"the card's type and serial number; which key reads and writes each sector",
     2,
     kKeyOptions,
     {L"--json"},
     InfoCommand,
     {}},
    {L"dump",
     L"PORT FILE [KEYS] [--partial] [--json]",
     L"the whole card into FILE, in the format of its extension",
     3,
     kKeyOptions,
     {L"--partial", L"--json"},
     DumpCommand,
     {}},
    {L"restore",
     L"PORT FILE [KEYS] [--trailers [--trailer-key SECTOR:A|B:HEX]... [--irreversible]]\n"
     L"    [--force] [--json]",
     L"the file's blocks that differ back onto the card, all checked before any write",
     3,
     KeyOptionsAnd({L"--trailer-key"}),
     {L"--trailers", L"--irreversible", L"--force", L"--json"},
     RestoreCommand,
     {}},
    {L"keys",
     L"PORT [KEYS] [--json]",
     L"each sector's key A and key B among the keys given, or \"unknown\"",
     2,
     kKeyOptions,
     {L"--json"},
     KeysCommand,
     {}},
    {L"convert",
     L"IN OUT",
     L"a card file into another format (IN in any)",
     3,
     {},
     {},
     ConvertCommand,
     {}},
    {L"diff",
     L"A B [--json]",
     L"the bytes two card files differ in; exit 0 equal, 1 different, 2 unreadable",
     3,
     {},
     {L"--json"},
     DiffCommand,
     {}},
    {L"value",
     L"PORT BLOCK [KEYS] [--set N | --add N | --sub N]",
     L"a value block's value; --set formats it, --add and --sub change it",
     3,
     KeyOptionsAnd({L"--set", L"--add", L"--sub"}),
     {},
     ValueCommand,
     {}},
    {L"personalize",
     L"PORT --key OLD --new-key NEW",
     L"every sector's key A becomes NEW, as CardMemo changes it",
     2,
     {L"--key", L"--key-hex", L"--new-key", L"--new-key-hex"},
     {},
     PersonalizeCommand,
     {}},
    {L"ndef",
     L"PORT [--save FILE.ndef] [--json] | ndef decode FILE.ndef [--json]\n"
     L"    | ndef write PORT RECORDS... | ndef erase PORT\n"
     L"    | ndef format PORT --key-b HEX [KEYS] | ndef lock PORT --key-b HEX --irreversible",
     L"the card's NDEF message (as phones read it) or a .ndef file; write, erase, format, lock",
     0,
     {L"--save", L"--uri", L"--text", L"--lang", L"--message", L"--key-b", L"--key", L"--key-hex",
      L"--keys"},
     {L"--json", L"--irreversible"},
     NdefCommand,
     {L"--mime"}},
};

const wchar_t kUsageNotes[] =
    L"FILE: .mfd .bin .dump (raw), .eml, .json (Proxmark3), .mct (MIFARE Classic Tool),\n"
    L"      .nfc (Flipper). dump --partial keeps going past sectors no key reads.\n"
    L"restore never writes block 0; --trailers also writes the trailers that change, when\n"
    L"      each key of them opens the sector now, is shown by the card, or is given with\n"
    L"      --trailer-key; --irreversible also writes a trailer under which no key could\n"
    L"      change the sector's access conditions again (frozen for good); --force writes\n"
    L"      onto a card of another serial number.\n"
    L"KEYS: --key TEXT (an access key, as CardMemo takes it; empty for the transport key),\n"
    L"      --key-hex HEX (12 digits), --keys FILE (a key dictionary of Proxmark3, MCT\n"
    L"      or Flipper: 12 hex digits a line, # comments; other lines are skipped).\n"
    L"      Without keys, the transport key. personalize takes --key-hex and --new-key-hex\n"
    L"      too.\n"
    L"RECORDS of ndef write, in order: --uri URI, --text TEXT [--lang xx] (en without),\n"
    L"      --mime TYPE FILE, --message FILE.ndef (its records).\n"
    L"--json prints JSON; dump, restore and keys show their progress on stderr when it is\n"
    L"a console.\n"
    L"selftest needs a blank card: every sector opens with key A FFFFFFFFFFFF and holds the\n"
    L"      transport access bits FF0780, and sector 1's data blocks are empty (with\n"
    L"      --destructive its key B is FFFFFFFFFFFF too); any other card is refused before a\n"
    L"      write. The card\n"
    L"      is dumped beside the report (NAME-card.mfd) and written back at the end. Without\n"
    L"      --destructive only blocks 4-6 are written. --destructive also formats and changes\n"
    L"      a value block (the driver calls whose argument lists the kit assumes), and gives\n"
    L"      sector 1 a trailer whose key B (B0B1B2B3B4B5) is hidden, for key B logins. --wait:\n"
    L"      how long to wait for the card to be taken away and put back (30 s; 0: not asked).\n"
    L"      Exit 0 passed, 1 refused or answers that differ (the card as it was), 3 stopped\n"
    L"      after writing: the report and stderr give the restore command.\n"
    L"Exit code: 0 done, 1 failed (a writer: before any write), 2 usage, 3 a writer stopped\n"
    L"after writing part: restore, personalize, ndef write, ndef erase, ndef format, ndef\n"
    L"lock (what was written, what the card holds and how to finish are named), value\n"
    L"(the block may or may not have changed) and selftest (its report gives the restore\n"
    L"command).\n";

std::wstring Usage() {
    std::wstring text = L"usage: cardtool COMMAND [ARGUMENTS] | cardtool --version\n";
    for (const CCommand& command : kCommands) {
        text += std::wstring(L"  ") + command.name + (*command.arguments ? L" " : L"") +
                command.arguments + L"\n      " + command.help + L"\n";
    }
    return text + kUsageNotes;
}

int Run(const std::vector<std::wstring>& arguments) {
    if (arguments.size() == 1 && arguments[0] == L"--version") {
        // The kit's version: cardtool is released with it.
        PrintText(stdout, L"cardtool " + Utf8ToWide(READERKIT_VERSION_TEXT) +
                              (sizeof(void*) == 8 ? L" (x64)\n" : L" (x86)\n"));
        return 0;
    }
    for (const CCommand& command : kCommands) {
        if (!arguments.empty() && arguments[0] == command.name) {
            const CCommandLine line =
                ParseCommandLine(arguments, command.valued, command.flags, command.paired);
            g_jsonAsked = line.Has(L"--json");
            return command.words == 0 || line.words.size() == command.words ? command.run(line)
                                                                            : throw CUsageError();
        }
    }
    throw CUsageError();
}

} // namespace

namespace {

// A failure, as PrintFailure prints it; exit code 1.
int Fail(const std::wstring& text, std::optional<long> status = std::nullopt) {
    PrintFailure(g_jsonAsked, text, status);
    return 1;
}

// A failure of the kit's is said at the command's port.
std::wstring AtPort(const std::wstring& text) {
    const std::wstring& port = CommandPort();
    return port.empty() ? text : port + L": " + text;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // Access key texts are encoded as CardMemo encodes them.
    UseSystemAnsiCodePage();
    const std::vector<std::wstring> arguments(argv + 1, argv + argc);
    try {
        return Run(arguments);
    } catch (const CUsageError& error) {
        // The reason last, where it is seen below the usage.
        PrintText(stderr, Usage());
        if (!error.why.empty()) {
            PrintText(stderr, L"cardtool: " + error.why + L"\n");
        }
        return 2;
    } catch (const CToolError& error) {
        return error.OfKit() ? Fail(AtPort(error.Message()), error.Status())
                             : Fail(error.Message());
    } catch (const ICOMSrvException& error) {
        return Fail(AtPort(DescribeFailure(error)), FailureStatus(error));
    } catch (const CHResultException& error) {
        return Fail(DescribeHResultError(error.GetCode()), long(error.GetCode()));
    } catch (const std::bad_alloc&) {
        return Fail(DescribeOutOfMemory(), long(E_OUTOFMEMORY));
    }
}
