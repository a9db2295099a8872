// The C interface's one number space for every failure, and its barrier: no
// C++ exception leaves an exported function.
#pragma once

#include "capi/OwnStack.h"
#include "readerkit/readerkit_c.h"

#include <string>
#include <type_traits>

// A failure of the interface itself, with its status.
struct CStatusError {
    int32_t status;
};

// The status of the exception being handled, which becomes the calling
// thread's last failure (with what the kit said was wrong, if anything); call
// only inside a catch block.
int32_t CurrentExceptionStatus() noexcept;
// The calling thread's last call succeeded: it has no last failure.
void ForgetLastFailure() noexcept;

// The calling thread's last call answered the status, which it found
// without an exception (a size query's RK_E_BUFFER_TOO_SMALL, say).
void RememberStatus(int32_t status) noexcept;

// The calling thread's last failure, to carry it from a thread of the DLL's
// own back to the caller's.
struct CLastFailure {
    int32_t status;
    wchar_t detail[512];
};
CLastFailure LastFailure() noexcept;
void RestoreLastFailure(const CLastFailure& failure) noexcept;
// ": " and what was wrong when the status is the failure's and the kit said
// more of it than the status's text; else empty.
std::wstring FailureDetail(const CLastFailure& failure, int32_t status);

// Guarded's work on the calling thread.
template <class Work> int32_t GuardedHere(Work& work) noexcept {
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            ForgetLastFailure();
            return RK_OK;
        } else {
            const int32_t status = work();
            RememberStatus(status);
            return status;
        }
    } catch (...) {
        return CurrentExceptionStatus();
    }
}

// Runs the work; RK_OK, the status the work returns (an outcome a caller
// asks for, such as a buffer's size, is returned, not thrown), or the status
// of what it threw. A call on a stack that is not its thread's own runs on a
// thread of the DLL's (OwnStack.h), and its last failure comes back with it;
// without one, E_OUTOFMEMORY and nothing done.
template <class Work> int32_t Guarded(Work&& work) noexcept {
    if (!OnForeignStack()) {
        return GuardedHere(work);
    }
    struct CElsewhere {
        Work* work;
        int32_t status;
        CLastFailure failure;
    } elsewhere = {&work, RK_OK, {}};
    const auto body = [](void* context) {
        CElsewhere& call = *static_cast<CElsewhere*>(context);
        call.status = GuardedHere(*call.work);
        call.failure = LastFailure();
    };
    // Without a thread of its own the call does not run: on a foreign stack
    // its first exception could end the process.
    if (!RunOnOwnThread(body, &elsewhere)) {
        RememberStatus(RK_E_OUT_OF_MEMORY);
        return RK_E_OUT_OF_MEMORY;
    }
    RestoreLastFailure(elsewhere.failure);
    return elsewhere.status;
}

// Throws the interface's null pointer status when the pointer is null.
inline void CheckPointer(const void* pointer) {
    if (pointer == nullptr) {
        throw CStatusError{RK_E_NULL_POINTER};
    }
}

// The message of a status, in the calling thread's language.
std::wstring StatusText(int32_t status);
