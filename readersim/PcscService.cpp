// winscard.dll of the simulator: the smart card service's calls over the
// simulation core, as Windows answers them. Contexts and card connections
// live in this process; readers, cards and whether the service runs come
// from the state folder, which every process shares. A connection's
// transaction holds a claim file that keeps other processes' (and other
// connections') commands off the card until it ends.
//
// Connect, Reconnect, Transmit and the transaction calls take the test
// controls as the drivers' calls do (journal, injected codes, delays, cards
// leaving, chaos): an injected driver code becomes what the service would
// answer for it.
#include "readersim/Simulator.h"

#include "readerkit/reader/PcscApi.h"
#include "tools/wholefile/WholeFile.h"

#include <cstring>
#include <map>
#include <memory>

using namespace readersim;

// The qualified name makes this the definition of a constant that a readersim header declares;
// without that declaration it would not compile.
const Bus readersim::THIS_BUS = Bus::Pcsc;

namespace {

// Milliseconds between two looks, both for a status wait and for a claim that another connection
// holds, so a larger value slows both.
const DWORD kStatePollInterval = 5;
// Milliseconds that ClaimReader keeps trying, one minute, before it hands back an empty handle.
const DWORD kTransactionLimit = 60000;

struct ContextEntry {
    LONG cancels = 0;
    // The service's start it was made in: one made before a restart answers
    // SCARD_E_SERVICE_STOPPED for good, as Windows' does.
    UINT32 generation = 0;
};

// Where a connection's commands go: the reader, its slot in this process,
// and the selection of the card the connection saw.
struct CardPlace {
    std::wstring port;
    // Negative means no slot; SCardConnectW refuses such a reader, so a stored connection has a
    // slot of 0 or more.
    int slot = -1;
    // SCardConnectW passes it to the core starting at 0 and stores what it then holds; each
    // command carries it, and a reset or power cycle in SCardReconnect writes it back.
    UINT32 selection = 0;
};

struct CardEntry {
    pcsc::Context context = 0;
    CardPlace place;
    CFileHandle transaction;
    // The connection's file in the state folder, there while it is open:
    // other processes see the card in use (exclusively, by its name).
    CFileHandle presence;
    DWORD protocol = pcsc::PROTOCOL_T1;
    // When a transaction's last command ran: one idle too long has its card
    // reset.
    DWORD lastActivity = 0;
};

// The service's contexts and connections; handles are never reused.
class Connections {
public:
    CCriticalSection lock;
    std::map<pcsc::Context, ContextEntry> contexts;
    std::map<pcsc::CardHandle, std::unique_ptr<CardEntry>> cards;
    // The count of card resets on each reader this process has taken in
    // (the state folder's power file counts every process's).
    std::map<std::wstring, DWORD> resetsSeen;
    // One counter serves contexts and connections: a context may get 0x1000 and its first card
    // 0x1001. A handle of one kind is therefore not found in the other map.
    ULONG_PTR next = 0x1000;
};

Connections g_connections;

// LONG is as wide as DWORD, so the cast keeps the bits; error codes with the top bit set come out
// negative, as callers of the C interface expect.
LONG Result(DWORD code) {
    return LONG(code);
}

// What the service answers when a call's work gave a driver code.
DWORD ServiceCodeOf(INT16 code) {
    switch (code) {
    case 0:
        return pcsc::S_SUCCESS;
    case acr120::ERR_NO_CARD:
        return pcsc::W_REMOVED_CARD;
    case SIM_CARD_RESET_BY_OTHER:
        return pcsc::W_RESET_CARD;
    case acr120::ERR_PORT_INVALID:
        return pcsc::E_UNKNOWN_READER;
    case acr120::ERR_HANDLE_INVALID:
    case acr120::ERR_PORT_OCCUPIED:
        return pcsc::E_READER_UNAVAILABLE;
    default:
        return pcsc::E_NOT_TRANSACTED;
    }
}

// The result of a call on a context: success, or why it cannot run.
DWORD CheckContext(pcsc::Context context) {
    UINT32 made = 0;
    {
        CScopedLock lock(g_connections.lock);
        const auto found = g_connections.contexts.find(context);
        if (found == g_connections.contexts.end()) {
            return pcsc::E_INVALID_HANDLE;
        }
        made = found->second.generation;
    }
    UINT32 generation = 0;
    return Sim().ServiceRunning(&generation) && generation == made ? pcsc::S_SUCCESS
                                                                   : pcsc::E_SERVICE_STOPPED;
}

// The result of a call on a connection: its context's.
DWORD CheckCard(pcsc::CardHandle handle) {
    pcsc::Context context = 0;
    {
        CScopedLock lock(g_connections.lock);
        const auto found = g_connections.cards.find(handle);
        if (found == g_connections.cards.end()) {
            return pcsc::E_INVALID_HANDLE;
        }
        context = found->second->context;
    }
    return CheckContext(context);
}

// A copy of the connection's place; false for an unknown handle.
bool FindCard(pcsc::CardHandle handle, CardPlace& place) {
    CScopedLock lock(g_connections.lock);
    const auto found = g_connections.cards.find(handle);
    if (found == g_connections.cards.end()) {
        return false;
    }
    place = found->second->place;
    return true;
}

// Runs one export's work: nothing crosses the DLL's C boundary, a failure
// inside is the service's internal error.
template <class Body> LONG ServiceCall(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return LONG(pcsc::F_INTERNAL_ERROR);
    }
}

// A port name holds a colon and may hold other characters that a file name cannot, so the file is
// named by a hash of it. Processes exclude each other only if they reach the same path from the
// same text: changing the constants would split the claim between programs using different builds.
std::wstring ClaimPathOf(const std::wstring& port) {
    unsigned long long hash = 1469598103934665603ull;
    for (wchar_t c : port) {
        // Unsigned arithmetic wraps on overflow, which the hash relies on; a signed type would
        // make it undefined.
        hash = (hash ^ unsigned(c)) * 1099511628211ull;
    }
    // The fixed text takes 19 characters, the hash 16 digits and the end one zero, 36 in all, so
    // 64 leaves room.
    wchar_t name[64];
    swprintf(name, 64, L"\\ports\\transaction-%016llx", hash);
    return Sim().StateFolder() + name;
}

// The cancels of the connection's context so far; false once the connection
// or its context is gone.
bool ConnectionCancels(pcsc::CardHandle handle, LONG& cancels) {
    CScopedLock lock(g_connections.lock);
    const auto card = g_connections.cards.find(handle);
    if (card == g_connections.cards.end()) {
        return false;
    }
    const auto context = g_connections.contexts.find(card->second->context);
    if (context == g_connections.contexts.end()) {
        return false;
    }
    cancels = context->second.cancels;
    return true;
}

// Opens the reader's transaction file without sharing, waiting while another
// connection holds it: success with the claim; SCARD_E_CANCELLED once the
// connection's context is cancelled, SCARD_E_INVALID_HANDLE once the
// connection is closed (from another thread), SCARD_E_SHARING_VIOLATION
// after a minute.
DWORD ClaimReader(const std::wstring& port, pcsc::CardHandle handle, CFileHandle& claim) {
    const std::wstring path = ClaimPathOf(port);
    CreateDirectoryW((Sim().StateFolder() + L"\\ports").c_str(), nullptr);
    const DWORD start = GetTickCount();
    LONG cancels = 0;
    if (!ConnectionCancels(handle, cancels)) {
        return pcsc::E_INVALID_HANDLE;
    }
    for (;;) {
        claim = CFileHandle(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                        OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (claim) {
            return pcsc::S_SUCCESS;
        }
        LONG now = 0;
        if (!ConnectionCancels(handle, now)) {
            return pcsc::E_INVALID_HANDLE;
        }
        if (now != cancels) {
            return pcsc::E_CANCELLED;
        }
        if (GetTickCount() - start > kTransactionLimit) {
            return pcsc::E_SHARING_VIOLATION;
        }
        Sleep(kStatePollInterval);
    }
}

// Each open connection is a file "conn-<reader>-<process>-<handle>-s" (or
// "-x" for an exclusive one) in the ports folder, deleted when it closes or
// its process ends.
std::wstring ConnectionPrefixOf(const std::wstring& port) {
    const std::wstring claim = ClaimPathOf(port);
    return claim.substr(0, claim.rfind(L'\\')) + L"\\conn-" + claim.substr(claim.rfind(L'-') + 1) +
           L"-";
}

// Whether connections are open to the reader's card, and whether one of
// them is exclusive.
void ConnectionsOn(const std::wstring& port, bool& any, bool& exclusive) {
    any = exclusive = false;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((ConnectionPrefixOf(port) + L"*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        return;
    }
    do {
        any = true;
        const size_t length = std::wcslen(found.cFileName);
        exclusive |= length > 2 && std::wcscmp(found.cFileName + length - 2, L"-x") == 0;
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

CFileHandle OpenPresence(const std::wstring& port, pcsc::CardHandle handle, bool exclusive) {
    wchar_t name[64];
    swprintf(name, 64, L"%lu-%llx-%s", GetCurrentProcessId(),
             static_cast<unsigned long long>(handle), exclusive ? L"x" : L"s");
    return CFileHandle(CreateFileW((ConnectionPrefixOf(port) + name).c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
}

// The reader's count of card resets, kept in the state folder for every
// process: "power-<reader>".
std::wstring PowerPathOf(const std::wstring& port) {
    const std::wstring claim = ClaimPathOf(port);
    return claim.substr(0, claim.rfind(L'\\')) + L"\\power-" + claim.substr(claim.rfind(L'-') + 1);
}

DWORD ReadResets(const std::wstring& port) {
    std::vector<BYTE> bytes;
    if (!ReadWholeFile(PowerPathOf(port), bytes) || bytes.size() != sizeof(DWORD)) {
        return 0;
    }
    DWORD count = 0;
    std::memcpy(&count, bytes.data(), sizeof count);
    return count;
}

// Takes in the resets other processes made since this one last looked: the
// card is selected again, and this process's connections see the reset.
// Whether there was one.
bool TakeInResets(const CardPlace& place) {
    const DWORD resets = ReadResets(place.port);
    bool cycled = false;
    {
        CScopedLock lock(g_connections.lock);
        const auto seen = g_connections.resetsSeen.find(place.port);
        cycled = seen != g_connections.resetsSeen.end() && seen->second != resets;
        g_connections.resetsSeen[place.port] = resets;
    }
    if (cycled) {
        Sim().PcscPowerCycled(place.slot);
    }
    return cycled;
}

// A reset of the card this process made, told to the others.
void CountReset(const std::wstring& port) {
    CScopedLock lock(g_connections.lock);
    const DWORD resets = ReadResets(port) + 1;
    std::vector<BYTE> bytes(sizeof resets);
    std::memcpy(bytes.data(), &resets, sizeof resets);
    CreateDirectoryW((Sim().StateFolder() + L"\\ports").c_str(), nullptr);
    WriteWholeFile(PowerPathOf(port), bytes);
    g_connections.resetsSeen[port] = resets;
}

// Asked before claiming: the file is not shared even with its own holder, so a connection that
// claimed twice would wait for itself until the limit. An unknown handle counts as holding
// nothing.
bool HoldsTransaction(pcsc::CardHandle handle) {
    CScopedLock lock(g_connections.lock);
    const auto found = g_connections.cards.find(handle);
    return found != g_connections.cards.end() && static_cast<bool>(found->second->transaction);
}

std::string Narrow(const std::wstring& text) {
    std::string narrow;
    for (wchar_t c : text) {
        // The space is replaced too, so a reader name stays one word in the text given to
        // DriverCall: \"Reader 1\" becomes Reader_1.
        narrow += c > 0x20 && c < 0x7F ? char(c) : '_';
    }
    return narrow;
}

// What the reader shows now, as a state word: its card, or nothing, with the
// count of events in the upper half.
DWORD ReaderStateWord(const pcsc::ReaderState& state, BYTE* atr, DWORD& atrLength) {
    atrLength = 0;
    if (std::wcscmp(state.reader, pcsc::PNP_NOTIFICATION) == 0) {
        std::vector<std::wstring> ports;
        Sim().PcscPorts(ports);
        return DWORD(ports.size()) << 16;
    }
    const PcscReaderView view =
        Sim().ViewPcscReader(pcsc::PORT_PREFIX + std::wstring(state.reader));
    if (!view.attached) {
        return pcsc::STATE_UNKNOWN | pcsc::STATE_IGNORE;
    }
    DWORD word = (view.events << 16) | (view.present ? pcsc::STATE_PRESENT : pcsc::STATE_EMPTY);
    if (view.present) {
        atrLength = DWORD(view.atr.size());
        std::memcpy(atr, view.atr.data(), view.atr.size());
        // Any program's connection shows, this one's own too.
        bool any = false, exclusive = false;
        ConnectionsOn(pcsc::PORT_PREFIX + std::wstring(state.reader), any, exclusive);
        word |= exclusive ? pcsc::STATE_EXCLUSIVE : any ? pcsc::STATE_INUSE : 0;
    }
    return word;
}

bool StateChanged(DWORD known, DWORD now, bool pnp) {
    if (known == pcsc::STATE_UNAWARE) {
        return true;
    }
    if (pnp) {
        return (known >> 16) != (now >> 16);
    }
    const DWORD kinds = pcsc::STATE_UNKNOWN | pcsc::STATE_UNAVAILABLE | pcsc::STATE_EMPTY |
                        pcsc::STATE_PRESENT | pcsc::STATE_MUTE | pcsc::STATE_INUSE |
                        pcsc::STATE_EXCLUSIVE;
    return (known & kinds) != (now & kinds) || ((known >> 16) != 0 && (known >> 16) != (now >> 16));
}

} // namespace

#define READERSIM_EXPORT extern "C" __declspec(dllexport)

READERSIM_EXPORT const pcsc::IoRequest g_rgSCardT0Pci = {pcsc::PROTOCOL_T0,
                                                         sizeof(pcsc::IoRequest)};
// Const objects have internal linkage in C++; the extern \"C\" in the macro gives this one
// external linkage and the plain name that programs import.
READERSIM_EXPORT const pcsc::IoRequest g_rgSCardT1Pci = {pcsc::PROTOCOL_T1,
                                                         sizeof(pcsc::IoRequest)};

READERSIM_EXPORT LONG PCSC_CALL SCardEstablishContext(DWORD, const void*, const void*,
                                                      pcsc::Context* context) {
    return ServiceCall([&]() -> LONG {
        if (context == nullptr) {
            return Result(pcsc::E_INVALID_PARAMETER);
        }
        UINT32 generation = 0;
        if (!Sim().ServiceRunning(&generation)) {
            return Result(pcsc::E_NO_SERVICE);
        }
        CScopedLock lock(g_connections.lock);
        *context = g_connections.next++;
        g_connections.contexts[*context].generation = generation;
        return Result(pcsc::S_SUCCESS);
    });
}

READERSIM_EXPORT LONG PCSC_CALL SCardReleaseContext(pcsc::Context context) {
    // It works with the service stopped as well. Connections opened through the context stay in
    // their map, and a status wait still running on it finds it gone and ends as cancelled.
    CScopedLock lock(g_connections.lock);
    return Result(g_connections.contexts.erase(context) ? pcsc::S_SUCCESS : pcsc::E_INVALID_HANDLE);
}

READERSIM_EXPORT LONG PCSC_CALL SCardIsValidContext(pcsc::Context context) {
    return ServiceCall([&]() -> LONG { return Result(CheckContext(context)); });
}

READERSIM_EXPORT LONG PCSC_CALL SCardFreeMemory(pcsc::Context, const void* memory) {
    // The memory must come from the process heap, where SCardListReadersW allocates its list; a
    // block from another allocator must not be passed.
    HeapFree(GetProcessHeap(), 0, const_cast<void*>(memory));
    return Result(pcsc::S_SUCCESS);
}

// The readers as one string of names, each ended by a zero, and a zero more.
READERSIM_EXPORT LONG PCSC_CALL SCardListReadersW(pcsc::Context context, const wchar_t*,
                                                  wchar_t* readers, DWORD* length) {
    return ServiceCall([&]() -> LONG {
        const DWORD checked = CheckContext(context);
        if (checked != pcsc::S_SUCCESS) {
            return Result(checked);
        }
        if (length == nullptr) {
            return Result(pcsc::E_INVALID_PARAMETER);
        }
        std::vector<std::wstring> ports;
        Sim().PcscPorts(ports);
        Sim().Note("SCardListReadersW = " + std::to_string(ports.size()));
        if (ports.empty()) {
            return Result(pcsc::E_NO_READERS_AVAILABLE);
        }
        std::wstring list;
        for (const std::wstring& port : ports) {
            list += port.substr(pcsc::PORT_PREFIX_LENGTH);
            list += L'\0';
        }
        list += L'\0';
        const DWORD needed = DWORD(list.size());
        if (readers == nullptr) {
            *length = needed;
            // A reader plugged in right after a program asked for the length.
            const std::wstring arriving = Sim().TakeReaderAfterSizeQuery();
            if (!arriving.empty()) {
                Sim().SetReader(arriving, true);
            }
            return Result(pcsc::S_SUCCESS);
        }
        wchar_t* target = readers;
        if (*length == pcsc::AUTOALLOCATE) {
            target =
                static_cast<wchar_t*>(HeapAlloc(GetProcessHeap(), 0, needed * sizeof(wchar_t)));
            if (target == nullptr) {
                return Result(pcsc::E_NOT_TRANSACTED);
            }
            *reinterpret_cast<wchar_t**>(readers) = target;
        } else if (*length < needed) {
            *length = needed;
            return Result(pcsc::E_INSUFFICIENT_BUFFER);
        }
        std::memcpy(target, list.data(), needed * sizeof(wchar_t));
        *length = needed;
        return Result(pcsc::S_SUCCESS);
    });
}

// Waits until a reader's state differs from what the caller knows, the time
// is up, or SCardCancel ends the wait. The state is the state folder's,
// looked at every few milliseconds.
READERSIM_EXPORT LONG PCSC_CALL SCardGetStatusChangeW(pcsc::Context context, DWORD timeout,
                                                      pcsc::ReaderState* states, DWORD count) {
    return ServiceCall([&]() -> LONG {
        LONG cancels = 0;
        {
            CScopedLock lock(g_connections.lock);
            const auto found = g_connections.contexts.find(context);
            if (found == g_connections.contexts.end()) {
                return Result(pcsc::E_INVALID_HANDLE);
            }
            cancels = found->second.cancels;
        }
        if (states == nullptr && count > 0) {
            return Result(pcsc::E_INVALID_PARAMETER);
        }
        const DWORD start = GetTickCount();
        for (;;) {
            const DWORD checked = CheckContext(context);
            if (checked != pcsc::S_SUCCESS) {
                return Result(checked);
            }
            bool changed = false;
            for (DWORD i = 0; i < count; ++i) {
                pcsc::ReaderState& state = states[i];
                if (state.reader == nullptr) {
                    return Result(pcsc::E_INVALID_PARAMETER);
                }
                BYTE atr[36] = {};
                DWORD atrLength = 0;
                const bool pnp = std::wcscmp(state.reader, pcsc::PNP_NOTIFICATION) == 0;
                const DWORD now = ReaderStateWord(state, atr, atrLength);
                if (StateChanged(state.currentState, now, pnp)) {
                    state.eventState = now | pcsc::STATE_CHANGED;
                    state.atrLength = atrLength;
                    std::memcpy(state.atr, atr, sizeof state.atr);
                    changed = true;
                } else {
                    state.eventState = state.currentState & ~pcsc::STATE_CHANGED;
                }
            }
            if (changed) {
                Sim().Note("SCardGetStatusChangeW " + std::to_string(count) + " = 0");
                return Result(pcsc::S_SUCCESS);
            }
            {
                CScopedLock lock(g_connections.lock);
                const auto found = g_connections.contexts.find(context);
                if (found == g_connections.contexts.end() || found->second.cancels != cancels) {
                    Sim().Note("SCardGetStatusChangeW cancelled");
                    return Result(pcsc::E_CANCELLED);
                }
            }
            if (timeout != pcsc::INFINITE_WAIT && GetTickCount() - start >= timeout) {
                return Result(pcsc::E_TIMEOUT);
            }
            Sleep(kStatePollInterval);
        }
    });
}

READERSIM_EXPORT LONG PCSC_CALL SCardCancel(pcsc::Context context) {
    CScopedLock lock(g_connections.lock);
    const auto found = g_connections.contexts.find(context);
    if (found == g_connections.contexts.end()) {
        return Result(pcsc::E_INVALID_HANDLE);
    }
    // Every wait that began with the old count sees the difference within about one poll interval
    // and returns.
    ++found->second.cancels;
    return Result(pcsc::S_SUCCESS);
}

READERSIM_EXPORT LONG PCSC_CALL SCardConnectW(pcsc::Context context, const wchar_t* reader,
                                              DWORD share, DWORD protocols, pcsc::CardHandle* card,
                                              DWORD* activeProtocol) {
    return ServiceCall([&]() -> LONG {
        const DWORD checked = CheckContext(context);
        if (checked != pcsc::S_SUCCESS) {
            return Result(checked);
        }
        // A T=0 reader runs T=0, every other T=1.
        const DWORD protocol = Sim().GetPcscProfile() == PcscProfile::ProtocolT0
                                   ? pcsc::PROTOCOL_T0
                                   : pcsc::PROTOCOL_T1;
        if (reader == nullptr || card == nullptr || (protocols & protocol) == 0) {
            return Result(reader && card ? pcsc::E_PROTO_MISMATCH : pcsc::E_INVALID_PARAMETER);
        }
        const std::wstring port = pcsc::PORT_PREFIX + std::wstring(reader);
        const int slot = Sim().PcscSlot(port);
        if (slot < 0 || !IsSimulatedPort(port)) {
            return Result(pcsc::E_UNKNOWN_READER);
        }
        const bool exclusive = share == pcsc::SHARE_EXCLUSIVE;
        bool inUse = false, heldExclusively = false;
        ConnectionsOn(port, inUse, heldExclusively);
        if (heldExclusively || (exclusive && inUse)) {
            Sim().Note("SCardConnect sharing violation");
            return Result(pcsc::E_SHARING_VIOLATION);
        }
        UINT32 selection = 0;
        const INT16 code = DriverCall(
            "SCardConnect", [&] { return " " + Narrow(reader); },
            [&] { return Sim().PcscConnect(slot, selection); });
        if (code == acr120::ERR_NO_CARD && Sim().GetPcscProfile() == PcscProfile::Vendor) {
            return Result(pcsc::E_NO_SMARTCARD);
        }
        if (code != 0) {
            return Result(ServiceCodeOf(code));
        }
        auto entry = std::make_unique<CardEntry>();
        entry->context = context;
        entry->place = {port, slot, selection};
        entry->protocol = protocol;
        TakeInResets(entry->place);
        CScopedLock lock(g_connections.lock);
        *card = g_connections.next++;
        CreateDirectoryW((Sim().StateFolder() + L"\\ports").c_str(), nullptr);
        entry->presence = OpenPresence(port, *card, exclusive);
        g_connections.cards[*card] = std::move(entry);
        if (activeProtocol != nullptr) {
            *activeProtocol = protocol;
        }
        return Result(pcsc::S_SUCCESS);
    });
}

// A reset or power cycle selects the card again (and every other process
// sees the reset); leaving it takes in a reset someone else made.
READERSIM_EXPORT LONG PCSC_CALL SCardReconnect(pcsc::CardHandle card, DWORD, DWORD,
                                               DWORD initialization, DWORD* activeProtocol) {
    return ServiceCall([&]() -> LONG {
        CardPlace place;
        if (!FindCard(card, place)) {
            return Result(pcsc::E_INVALID_HANDLE);
        }
        const DWORD checked = CheckCard(card);
        if (checked != pcsc::S_SUCCESS) {
            return Result(checked);
        }
        // A reconnection is how a program takes in another's reset: one that
        // comes now leaves the connection on the card it was on.
        const bool current = Sim().PcscSelectionCurrent(place.slot, place.selection);
        if (TakeInResets(place) && current) {
            ++place.selection;
        }
        const bool leave = initialization == pcsc::LEAVE_CARD;
        const INT16 code = DriverCall(
            "SCardReconnect", [&] { return Args({static_cast<long long>(initialization)}); },
            [&]() -> INT16 {
                return leave ? Sim().PcscAcknowledge(place.slot, place.selection)
                             : Sim().PcscReconnect(place.slot, place.selection);
            });
        if (code != 0) {
            return Result(ServiceCodeOf(code));
        }
        if (!leave) {
            CountReset(place.port);
        }
        DWORD protocol = pcsc::PROTOCOL_T1;
        {
            CScopedLock lock(g_connections.lock);
            const auto found = g_connections.cards.find(card);
            if (found != g_connections.cards.end()) {
                found->second->place.selection = place.selection;
                protocol = found->second->protocol;
            }
        }
        if (activeProtocol != nullptr) {
            *activeProtocol = protocol;
        }
        return Result(pcsc::S_SUCCESS);
    });
}

READERSIM_EXPORT LONG PCSC_CALL SCardDisconnect(pcsc::CardHandle card, DWORD disposition) {
    return ServiceCall([&]() -> LONG {
        std::unique_ptr<CardEntry> entry;
        {
            CScopedLock lock(g_connections.lock);
            const auto found = g_connections.cards.find(card);
            if (found == g_connections.cards.end()) {
                return Result(pcsc::E_INVALID_HANDLE);
            }
            entry = std::move(found->second);
            g_connections.cards.erase(found);
        }
        if (disposition == pcsc::RESET_CARD || disposition == pcsc::UNPOWER_CARD) {
            Sim().PcscPowerCycled(entry->place.slot);
            CountReset(entry->place.port);
        }
        Sim().Note("SCardDisconnect = 0");
        return Result(pcsc::S_SUCCESS);
    });
}

// The connection's reader and card: only the ATR and the state are given. A
// reset since the connection's last command is reported (as Windows does
// right after a transaction begins on a card another program reset).
READERSIM_EXPORT LONG PCSC_CALL SCardStatusW(pcsc::CardHandle card, wchar_t*, DWORD* readersLength,
                                             DWORD* state, DWORD* protocol, BYTE* atr,
                                             DWORD* atrLength) {
    return ServiceCall([&]() -> LONG {
        CardPlace place;
        if (!FindCard(card, place)) {
            return Result(pcsc::E_INVALID_HANDLE);
        }
        const DWORD checked = CheckCard(card);
        if (checked != pcsc::S_SUCCESS) {
            return Result(checked);
        }
        TakeInResets(place);
        const PcscReaderView view = Sim().ViewPcscReader(place.port);
        if (!view.attached) {
            return Result(pcsc::E_READER_UNAVAILABLE);
        }
        if (!view.present) {
            return Result(pcsc::W_REMOVED_CARD);
        }
        if (!Sim().PcscSelectionCurrent(place.slot, place.selection)) {
            return Result(pcsc::W_RESET_CARD);
        }
        if (readersLength != nullptr) {
            *readersLength = 0;
        }
        if (state != nullptr) {
            *state = pcsc::STATE_PRESENT;
        }
        if (protocol != nullptr) {
            CScopedLock lock(g_connections.lock);
            const auto found = g_connections.cards.find(card);
            *protocol =
                found != g_connections.cards.end() ? found->second->protocol : pcsc::PROTOCOL_T1;
        }
        if (atrLength != nullptr) {
            if (atr != nullptr && *atrLength < view.atr.size()) {
                *atrLength = DWORD(view.atr.size());
                return Result(pcsc::E_INSUFFICIENT_BUFFER);
            }
            if (atr != nullptr) {
                std::memcpy(atr, view.atr.data(), view.atr.size());
            }
            *atrLength = DWORD(view.atr.size());
        }
        return Result(pcsc::S_SUCCESS);
    });
}

// Waits while another connection holds a transaction; succeeds after a reset
// by another program too (as Windows 7 and older do: SCardStatus says so).
READERSIM_EXPORT LONG PCSC_CALL SCardBeginTransaction(pcsc::CardHandle card) {
    return ServiceCall([&]() -> LONG {
        CardPlace place;
        if (!FindCard(card, place)) {
            return Result(pcsc::E_INVALID_HANDLE);
        }
        const DWORD checked = CheckCard(card);
        if (checked != pcsc::S_SUCCESS) {
            return Result(checked);
        }
        if (HoldsTransaction(card)) {
            return Result(pcsc::S_SUCCESS);
        }
        CFileHandle claim;
        const DWORD claimed = ClaimReader(place.port, card, claim);
        if (claimed != pcsc::S_SUCCESS) {
            Sim().Note("SCardBeginTransaction = " + std::to_string(claimed));
            return Result(claimed);
        }
        TakeInResets(place);
        Sim().Note("SCardBeginTransaction = 0");
        CScopedLock lock(g_connections.lock);
        const auto found = g_connections.cards.find(card);
        if (found == g_connections.cards.end()) {
            return Result(pcsc::E_INVALID_HANDLE);
        }
        found->second->transaction = std::move(claim);
        found->second->lastActivity = GetTickCount();
        return Result(pcsc::S_SUCCESS);
    });
}

READERSIM_EXPORT LONG PCSC_CALL SCardEndTransaction(pcsc::CardHandle card, DWORD) {
    return ServiceCall([&]() -> LONG {
        CFileHandle claim;
        {
            CScopedLock lock(g_connections.lock);
            const auto found = g_connections.cards.find(card);
            if (found == g_connections.cards.end()) {
                return Result(pcsc::E_INVALID_HANDLE);
            }
            if (!found->second->transaction) {
                return Result(pcsc::E_NOT_TRANSACTED);
            }
            // The handle is moved out under the lock, so the connection counts as outside a
            // transaction from here; the file itself closes when the body returns, which lets the
            // next waiting connection in.
            claim = std::move(found->second->transaction);
        }
        Sim().Note("SCardEndTransaction = 0");
        return Result(pcsc::S_SUCCESS);
    });
}

// Whether the connection's transaction has been idle past the service's
// limit: its card is reset then, as Windows resets it.
bool IdleTooLong(pcsc::CardHandle card) {
    CScopedLock lock(g_connections.lock);
    const auto found = g_connections.cards.find(card);
    if (found == g_connections.cards.end() || !found->second->transaction) {
        return false;
    }
    const DWORD now = GetTickCount();
    const bool idle = now - found->second->lastActivity > Sim().IdleResetLimit();
    found->second->lastActivity = now;
    return idle;
}

READERSIM_EXPORT LONG PCSC_CALL SCardTransmit(pcsc::CardHandle card, const pcsc::IoRequest* header,
                                              const BYTE* command, DWORD commandLength,
                                              pcsc::IoRequest*, BYTE* answer, DWORD* answerLength) {
    return ServiceCall([&]() -> LONG {
        CardPlace place;
        if (!FindCard(card, place)) {
            return Result(pcsc::E_INVALID_HANDLE);
        }
        if (command == nullptr || answer == nullptr || answerLength == nullptr ||
            header == nullptr) {
            return Result(pcsc::E_INVALID_PARAMETER);
        }
        const DWORD checked = CheckCard(card);
        if (checked != pcsc::S_SUCCESS) {
            return Result(checked);
        }
        {
            // A command sent with another protocol's header is refused: what
            // Windows answers then is not known; SCARD_E_PROTO_MISMATCH here.
            CScopedLock lock(g_connections.lock);
            const auto found = g_connections.cards.find(card);
            if (found != g_connections.cards.end() && header->protocol != found->second->protocol) {
                return Result(pcsc::E_PROTO_MISMATCH);
            }
        }
        // Outside a transaction of its own, a command waits for another's.
        CFileHandle claim;
        if (!HoldsTransaction(card)) {
            const DWORD claimed = ClaimReader(place.port, card, claim);
            if (claimed != pcsc::S_SUCCESS) {
                return Result(claimed);
            }
        }
        TakeInResets(place);
        if (IdleTooLong(card)) {
            Sim().Note("SCardTransmit: the idle transaction's card is reset");
            Sim().PcscPowerCycled(place.slot);
            CountReset(place.port);
        }
        std::vector<BYTE> response;
        bool answered = false;
        const INT16 code = DriverCall(
            "SCardTransmit", [&] { return " " + Hex(command, int(commandLength)); },
            [&]() -> INT16 {
                const INT16 result = Sim().PcscCommand(place.slot, place.selection, command,
                                                       commandLength, response);
                answered = !response.empty();
                return result;
            });
        if (code == acr120::ERR_NO_CARD || code == acr120::ERR_HANDLE_INVALID ||
            code == SIM_CARD_RESET_BY_OTHER || code == acr120::ERR_INTERNAL) {
            return Result(ServiceCodeOf(code));
        }
        if (!answered) {
            // An injected code: a refusal of the card answers as one does.
            response =
                code == 0
                    ? std::vector<BYTE>{0x90, 0x00}
                    : std::vector<BYTE>{BYTE(code == acr120::ERR_LOGIN_FAILED ? 0x63 : 0x6F), 0x00};
        }
        if (*answerLength < response.size()) {
            *answerLength = DWORD(response.size());
            return Result(pcsc::E_INSUFFICIENT_BUFFER);
        }
        std::memcpy(answer, response.data(), response.size());
        *answerLength = DWORD(response.size());
        return Result(pcsc::S_SUCCESS);
    });
}
