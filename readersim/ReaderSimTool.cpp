// readersim: changes the simulated readers' state while programs run.
#include "readersim/SimState.h"
#include "readersim/ThisModule.h"

#include <windows.h>

#include <cstdio>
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
    L"  new 1k|4k|ul CARD [UID]  create a blank card; UID in hex, 8 digits (14 for ul),\n"
    L"                           random when omitted\n"
    L"  reader add|remove PORT   attach or detach a simulated reader\n"
    L"  where                    print the state folder\n"
    L"PORT is COM1-COM8 or USB1-USB8. The state folder is %READERSIM_HOME%, or\n"
    L"'simstate' beside the drivers; it is created with readers on COM1 and USB1\n"
    L"and blank cards 'blank1k' and 'blank4k'.\n";

int Fail(const std::wstring& message) {
    std::fwprintf(stderr, L"readersim: %ls\n", message.c_str());
    return 1;
}

int Usage() {
    std::fwprintf(stderr, L"%ls", kUsage);
    return 2;
}

bool ParseUid(const std::wstring& text, size_t length, std::vector<BYTE>& uid) {
    if (text.size() != length * 2) {
        return false;
    }
    uid.clear();
    for (size_t i = 0; i < text.size(); i += 2) {
        wchar_t* end = nullptr;
        const std::wstring pair = text.substr(i, 2);
        const unsigned long value = std::wcstoul(pair.c_str(), &end, 16);
        if (end != pair.c_str() + 2) {
            return false;
        }
        uid.push_back(BYTE(value));
    }
    return true;
}

bool ValidCardName(const std::wstring& name) {
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (wchar_t c : name) {
        if (!(iswalnum(c) || c == L'-' || c == L'_')) {
            return false;
        }
    }
    return true;
}

int List(const SimState& state) {
    const std::vector<FieldEntry> field = state.Field();
    std::wprintf(L"readers:\n");
    for (const std::wstring& reader : state.Readers()) {
        std::wstring cards;
        for (const FieldEntry& entry : field) {
            if (entry.port == reader) {
                cards += L" " + entry.card;
            }
        }
        std::wprintf(L"  %ls:%ls\n", reader.c_str(),
                     cards.empty() ? L" (empty field)" : cards.c_str());
    }
    std::wprintf(L"cards:\n");
    for (const std::wstring& name : state.Cards()) {
        MifareCard card;
        std::wstring why;
        if (!state.LoadCard(name, card, why)) {
            std::wprintf(L"  %ls: unusable (%ls)\n", name.c_str(), why.c_str());
            continue;
        }
        const wchar_t* kinds[] = {L"Mifare 1K", L"Mifare 4K", L"Mifare UltraLight"};
        std::wstring uid;
        for (BYTE b : card.Uid()) {
            wchar_t digits[3];
            std::swprintf(digits, 3, L"%02X", b);
            uid += digits;
        }
        std::wprintf(L"  %ls: %ls, UID %ls\n", name.c_str(), kinds[int(card.Kind())], uid.c_str());
    }
    return 0;
}

int NewCard(const SimState& state, const std::vector<std::wstring>& args) {
    if (args.size() < 3 || args.size() > 4) {
        return Usage();
    }
    CardKind kind;
    if (args[1] == L"1k") {
        kind = CardKind::Mifare1K;
    } else if (args[1] == L"4k") {
        kind = CardKind::Mifare4K;
    } else if (args[1] == L"ul") {
        kind = CardKind::UltraLight;
    } else {
        return Fail(L"card kind must be 1k, 4k or ul, not '" + args[1] + L"'");
    }
    if (!ValidCardName(args[2])) {
        return Fail(L"a card name holds 1-64 letters, digits, '-' or '_'");
    }
    if (state.CardExists(args[2])) {
        return Fail(L"card " + args[2] + L" exists already");
    }
    const size_t length = kind == CardKind::UltraLight ? 7 : 4;
    std::vector<BYTE> uid;
    if (args.size() == 4) {
        if (!ParseUid(args[3], length, uid)) {
            return Fail(L"UID must be " + std::to_wstring(length * 2) + L" hex digits");
        }
    } else {
        std::random_device random;
        for (size_t i = 0; i < length; ++i) {
            uid.push_back(BYTE(random()));
        }
        if (kind == CardKind::UltraLight) {
            uid[0] = 0x04; // NXP
        }
    }
    if (!state.SaveCard(args[2], MifareCard::BlankDump(kind, uid))) {
        return Fail(L"cannot write " + state.CardPath(args[2]));
    }
    std::wprintf(L"created %ls\n", state.CardPath(args[2]).c_str());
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
        std::wprintf(L"%ls\n", state.Folder().c_str());
        return 0;
    }
    if (command == L"put" && args.size() == 3) {
        if (!state.PutCard(args[2], args[1], why)) {
            return Fail(why);
        }
        std::wprintf(L"%ls is on %ls\n", args[1].c_str(), NormalizePort(args[2]).c_str());
        return 0;
    }
    if (command == L"take" && (args.size() == 2 || args.size() == 3)) {
        if (!IsSimulatedPort(args[1])) {
            return Fail(L"not a reader port: " + args[1] + L" (COM1-COM8, USB1-USB8)");
        }
        if (!state.TakeCard(args[1], args.size() == 3 ? args[2] : L"")) {
            return Fail(L"cannot write the field state in " + state.Folder());
        }
        return 0;
    }
    if (command == L"new") {
        return NewCard(state, args);
    }
    if (command == L"reader" && args.size() == 3 && (args[1] == L"add" || args[1] == L"remove")) {
        if (!IsSimulatedPort(args[2])) {
            return Fail(L"not a reader port: " + args[2] + L" (COM1-COM8, USB1-USB8)");
        }
        return state.SetReader(args[2], args[1] == L"add") ? 0 : Fail(L"cannot write readers.txt");
    }
    return Usage();
}
