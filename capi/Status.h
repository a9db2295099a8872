// The C interface's one number space for every failure, and its barrier: no
// C++ exception leaves an exported function.
#pragma once

#include "readerkit/readerkit_c.h"

#include <string>

// A failure of the interface itself, with its status.
struct CStatusError {
    int32_t status;
};

// The status of the exception being handled; call only inside a catch block.
int32_t CurrentExceptionStatus() noexcept;

// Runs the work; RK_OK, or the status of what it threw.
template <class Work> int32_t Guarded(Work&& work) noexcept {
    try {
        work();
        return RK_OK;
    } catch (...) {
        return CurrentExceptionStatus();
    }
}

// Throws the interface's null pointer status when the pointer is null.
inline void CheckPointer(const void* pointer) {
    if (pointer == nullptr) {
        throw CStatusError{RK_E_NULL_POINTER};
    }
}

// The message of a status, in the calling thread's language.
std::wstring StatusText(int32_t status);
