// Another program on a PC/SC reader's card, as Windows' card probing, a
// middleware or a second copy of a program would be: it holds a connection
// (shared, exclusive, or with a transaction) for a while, or resets the card,
// through the smart card service of the system folder.
#include "readersim/PcscPeer.h"

#include "readerkit/reader/PcscApi.h"
#include "tools/Utf8.h"

#include <cstdio>
#include <cwchar>
#include <type_traits>

namespace readersim {

namespace {

// Binds every entry point of the service; false when one is missing.
bool Bind(HMODULE service, pcsc::EntryPoints& calls) {
    bool complete = true;
    pcsc::ForEachEntryPoint(calls, [&](const char* name, auto& pointer) {
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(
            reinterpret_cast<void*>(GetProcAddress(service, name)));
        complete &= pointer != nullptr;
    });
    return complete;
}

int Failed(const char* call, LONG result) {
    std::fprintf(stderr, "readersim: %s = %08lX\n", call, static_cast<unsigned long>(result));
    return 1;
}

} // namespace

int RunPeer(const std::wstring& command, const std::wstring& port, const std::wstring& mode,
            DWORD milliseconds) {
    const HMODULE service = LoadLibraryExW(L"winscard.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    pcsc::EntryPoints calls;
    if (service == nullptr || !Bind(service, calls)) {
        std::fprintf(stderr, "readersim: no smart card service in the system folder\n");
        return 1;
    }
    if (port.compare(0, pcsc::PORT_PREFIX_LENGTH, pcsc::PORT_PREFIX) != 0) {
        std::fprintf(stderr, "readersim: not a PC/SC port\n");
        return 2;
    }
    const std::wstring reader = port.substr(pcsc::PORT_PREFIX_LENGTH);
    pcsc::Context context = 0;
    LONG result = calls.EstablishContext(pcsc::SCOPE_USER, nullptr, nullptr, &context);
    if (result != 0) {
        return Failed("SCardEstablishContext", result);
    }
    const DWORD share = mode == L"exclusive" ? pcsc::SHARE_EXCLUSIVE : pcsc::SHARE_SHARED;
    pcsc::CardHandle card = 0;
    DWORD protocol = 0;
    result = calls.ConnectW(context, reader.c_str(), share, pcsc::PROTOCOL_T0 | pcsc::PROTOCOL_T1,
                            &card, &protocol);
    if (result != 0) {
        calls.ReleaseContext(context);
        return Failed("SCardConnect", result);
    }
    if (command == L"reset") {
        result = calls.Reconnect(card, pcsc::SHARE_SHARED, pcsc::PROTOCOL_T0 | pcsc::PROTOCOL_T1,
                                 pcsc::RESET_CARD, &protocol);
        calls.Disconnect(card, pcsc::LEAVE_CARD);
        calls.ReleaseContext(context);
        return result == 0 ? 0 : Failed("SCardReconnect", result);
    }
    const bool transaction = mode == L"transaction";
    if (transaction) {
        result = calls.BeginTransaction(card);
        if (result != 0) {
            calls.Disconnect(card, pcsc::LEAVE_CARD);
            calls.ReleaseContext(context);
            return Failed("SCardBeginTransaction", result);
        }
    }
    // The one line a test waits for.
    PrintText(stdout, L"holding " + port + L" (" + mode + L")\n");
    std::fflush(stdout);
    Sleep(milliseconds);
    if (transaction) {
        calls.EndTransaction(card, pcsc::LEAVE_CARD);
    }
    calls.Disconnect(card, pcsc::LEAVE_CARD);
    calls.ReleaseContext(context);
    return 0;
}

} // namespace readersim
