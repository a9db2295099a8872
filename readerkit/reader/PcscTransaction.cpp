#include "readerkit/reader/PcscTransaction.h"

#include "readerkit/win32/Handles.h"

#include <memory>
#include <new>

namespace {

// What the waiting thread and the caller share; the thread keeps it alive
// for as long as it runs, however long the service keeps it waiting.
struct CBeginCall {
    const pcsc::EntryPoints* calls = nullptr;
    pcsc::CardHandle card = 0;
    DWORD result = pcsc::E_NOT_TRANSACTED;
    CKernelHandle done;
};

DWORD WINAPI RunBegin(LPVOID parameter) {
    const std::unique_ptr<std::shared_ptr<CBeginCall>> held(
        static_cast<std::shared_ptr<CBeginCall>*>(parameter));
    CBeginCall& call = **held;
    call.result = DWORD(call.calls->BeginTransaction(call.card));
    SetEvent(call.done.Get());
    return 0;
}

// How long the thread may take to end once its connection is closed.
const DWORD kEndLimit = 2000;

} // namespace

DWORD BeginTransactionWithin(const pcsc::EntryPoints& calls, pcsc::CardHandle card,
                             DWORD milliseconds, bool& timedOut) {
    timedOut = false;
    std::shared_ptr<CBeginCall> call(new (std::nothrow) CBeginCall());
    if (!call) {
        return pcsc::E_NOT_TRANSACTED;
    }
    call->calls = &calls;
    call->card = card;
    call->done = CKernelHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    auto* forThread = new (std::nothrow) std::shared_ptr<CBeginCall>(call);
    if (!call->done || forThread == nullptr) {
        delete forThread;
        return pcsc::E_NOT_TRANSACTED;
    }
    CKernelHandle thread(CreateThread(nullptr, 0, &RunBegin, forThread, 0, nullptr));
    if (!thread) {
        delete forThread;
        return pcsc::E_NOT_TRANSACTED;
    }
    if (WaitForSingleObject(call->done.Get(), milliseconds) == WAIT_OBJECT_0) {
        return call->result;
    }
    // Still waiting for another program: the connection is closed, which
    // ends the wait; the thread then ends on its own.
    timedOut = true;
    calls.Disconnect(card, pcsc::LEAVE_CARD);
    WaitForSingleObject(call->done.Get(), kEndLimit);
    return pcsc::E_SHARING_VIOLATION;
}
