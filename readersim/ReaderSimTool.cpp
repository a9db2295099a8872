// readersim: changes the simulated readers' state while programs run.
#include "readersim/PcscPeer.h"
#include "readersim/SimState.h"
#include "readersim/ThisModule.h"
#include "tools/Utf8.h"

#include <windows.h>

#include <cstdio>
#include <algorithm>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

using namespace readersim;

namespace {

const wchar_t kUsage[] =
    L"usage: readersim COMMAND [ARGUMENTS]\n"
    L"  list                     readers, the cards on each, and every card\n"
    L"  put CARD PORT            put card CARD on the reader at PORT\n"
    L"  take PORT [CARD]         take CARD, or every card, off the reader at PORT\n"
    L"  new KIND CARD [UID]      create a blank card of a KIND: mini, 1k, 2k or 4k (Mifare\n"
    L"                           Classic), plus2k or plus4k (Mifare Plus in security level\n"
    L"                           1), ul (UltraLight); UID in hex, 8 or 14 digits (14 for ul),\n"
    L"                           random (8 digits) when omitted\n"
    L"  reader add|remove PORT   attach or detach a simulated reader; a USB reader is\n"
    L"                           then shown to port discovery too\n"
    L"  service stop|start       stop or start the simulated smart card service\n"
    L"  hold PORT shared|exclusive|transaction MS\n"
    L"                           another program on the PC/SC reader's card: holds a\n"
    L"                           connection (or a transaction) for MS milliseconds\n"
    L"  reset PORT               another program resets the PC/SC reader's card\n"
    L"  where                    print the state folder\n"
    L"CARD is 1-64 letters, digits, '-' or '_', any case: blank1k and BLANK1K are one\n"
    L"card. PORT is COM1-COM8, USB1-USB8, or a PC/SC reader: \"PCSC:\" and its name\n"
    L"(quote a name with spaces). The test programs reach PC/SC readers through the\n"
    L"simulated winscard.dll, installed in the test prefix's system folder. The state\n"
    L"folder is %READERSIM_HOME%, or\n"
    L"'simstate' beside the drivers; it is created with readers on COM1 and USB1\n"
    L"and blank cards 'blank1k' and 'blank4k'.\n";

int Fail(const std::wstring& message) {
    PrintText(stderr, L"readersim: " + message + L"\n");
    return 1;
}

int Usage() {
    PrintText(stderr, kUsage);
    return 2;
}

// Only the ASCII digits count, whatever the locale.
bool IsHexDigit(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

// Exactly 2 * length hexadecimal digits: no sign, space or prefix.
bool ParseUid(const std::wstring& text, size_t length, std::vector<BYTE>& uid) {
    // Checked before converting, because wcstoul would accept forms such as \"+1\" or \" 1\" as a
    // pair. The caller's bytes stay as they were on failure.
    if (text.size() != length * 2 || !std::all_of(text.begin(), text.end(), IsHexDigit)) {
        return false;
    }
    uid.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        // Each pair of digits makes one byte: 04A1 with a length of 2 gives 04 and A1.
        uid.push_back(BYTE(std::wcstoul(text.substr(i, 2).c_str(), nullptr, 16)));
    }
    return true;
}

int List(const SimState& state) {
    std::vector<std::wstring> readers;
    std::vector<FieldEntry> field;
    std::wstring why;
    if (!state.Readers(readers, why) || !state.Field(field, why)) {
        return Fail(why);
    }
    std::wstring text =
        state.ServiceRunning() ? L"readers:\n" : L"readers (the smart card service is stopped):\n";
    for (const std::wstring& reader : readers) {
        std::wstring cards;
        for (const FieldEntry& entry : field) {
            if (entry.port == reader) {
                cards += L" " + entry.card;
            }
        }
        text += L"  " + reader + L":" + (cards.empty() ? L" (empty field)" : cards) + L"\n";
    }
    text += L"cards:\n";
    for (const std::wstring& name : state.Cards()) {
        MifareCard card;
        if (!IsValidCardName(name)) {
            text += L"  " + name + L": unusable (not a card name)\n";
            continue;
        }
        if (!state.LoadCard(name, card, why)) {
            text += L"  " + name + L": unusable (" + why + L")\n";
            continue;
        }
        std::wstring uid;
        for (BYTE b : card.Uid()) {
            wchar_t digits[3];
            std::swprintf(digits, 3, L"%02X", b);
            uid += digits;
        }
        text += L"  " + name + L": " + CardKindName(card.Kind()) + L", UID " + uid + L"\n";
    }
    PrintText(stdout, text);
    return 0;
}

// The kinds as "new" names them.
const struct {
    const wchar_t* word;
    CardKind kind;
} kKindWords[] = {
    {L"mini", CardKind::MifareMini},   {L"1k", CardKind::Mifare1K},
    {L"2k", CardKind::Mifare2K},       {L"4k", CardKind::Mifare4K},
    {L"plus2k", CardKind::PlusSL1_2K}, {L"plus4k", CardKind::PlusSL1_4K},
    {L"ul", CardKind::UltraLight},
};

int NewCard(const SimState& state, const std::vector<std::wstring>& args) {
    if (args.size() < 3 || args.size() > 4) {
        return Usage();
    }
    const auto word = std::find_if(std::begin(kKindWords), std::end(kKindWords),
                                   [&](const auto& each) { return args[1] == each.word; });
    if (word == std::end(kKindWords)) {
        return Fail(L"card kind must be mini, 1k, 2k, 4k, plus2k, plus4k or ul, not '" + args[1] +
                    L"'");
    }
    const CardKind kind = word->kind;
    if (!IsValidCardName(args[2])) {
        return Fail(L"a card name holds 1-64 letters, digits, '-' or '_' and is no device name, "
                    L"not '" +
                    args[2] + L"'");
    }
    const bool ultraLight = kind == CardKind::UltraLight;
    std::vector<BYTE> uid;
    if (args.size() == 4) {
        if (!ParseUid(args[3], 7, uid) && (ultraLight || !ParseUid(args[3], 4, uid))) {
            return Fail(ultraLight ? L"UID must be 14 hex digits"
                                   : L"UID must be 8 or 14 hex digits");
        }
        if (!ultraLight && !MifareCard::UidFitsDump(uid)) {
            return Fail(L"a 7-byte UID whose fifth byte is the XOR of its first four would read as "
                        L"a 4-byte UID in the card's dump: choose another");
        }
    } else {
        std::random_device random;
        for (size_t i = 0; i < (ultraLight ? 7 : 4); ++i) {
            uid.push_back(BYTE(random()));
        }
        if (ultraLight) {
            uid[0] = 0x04; // NXP
        }
    }
    std::wstring why;
    const bool plus = kind == CardKind::PlusSL1_2K || kind == CardKind::PlusSL1_4K;
    if (!state.CreateCard(args[2], MifareCard::BlankDump(kind, uid), why, plus)) {
        return Fail(why);
    }
    PrintText(stdout, L"created " + state.CardPath(args[2]) + L"\n");
    return 0;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    const std::vector<std::wstring> args(argv + 1, argv + argc);
    if (args.empty()) {
        return Usage();
    }
    const SimState state(SimState::FolderFor(ThisModule()));
    std::wstring why;
    if (!state.EnsureCreated(why)) {
        return Fail(why);
    }
    const std::wstring& command = args[0];
    if (command == L"list" && args.size() == 1) {
        return List(state);
    }
    if (command == L"where" && args.size() == 1) {
        PrintText(stdout, state.Folder() + L"\n");
        return 0;
    }
    if (command == L"put" && args.size() == 3) {
        if (!state.PutCard(args[2], args[1], why)) {
            return Fail(why);
        }
        PrintText(stdout, state.StoredName(args[1]) + L" is on " + NormalizePort(args[2]) + L"\n");
        return 0;
    }
    if (command == L"take" && (args.size() == 2 || args.size() == 3)) {
        if (args.size() == 3 && !IsValidCardName(args[2])) {
            return Fail(L"not a card name: '" + args[2] + L"'");
        }
        return state.TakeCard(args[1], args.size() == 3 ? args[2] : L"", why) ? 0 : Fail(why);
    }
    if (command == L"new") {
        return NewCard(state, args);
    }
    if (command == L"reader" && args.size() == 3 && (args[1] == L"add" || args[1] == L"remove")) {
        std::wstring note;
        if (!state.SetReader(args[2], args[1] == L"add", why, note)) {
            return Fail(why);
        }
        if (!note.empty()) {
            PrintText(stderr, L"readersim: note: " + note + L"\n");
        }
        return 0;
    }
    if (command == L"service" && args.size() == 2 && (args[1] == L"stop" || args[1] == L"start")) {
        return state.SetServiceRunning(args[1] == L"start", why) ? 0 : Fail(why);
    }
    if (command == L"hold" && args.size() == 4 &&
        (args[2] == L"shared" || args[2] == L"exclusive" || args[2] == L"transaction")) {
        const unsigned long milliseconds = std::wcstoul(args[3].c_str(), nullptr, 10);
        return RunPeer(L"hold", args[1], args[2], DWORD(std::min(milliseconds, 600000ul)));
    }
    if (command == L"reset" && args.size() == 2) {
        return RunPeer(L"reset", args[1], L"shared", 0);
    }
    return Usage();
}
