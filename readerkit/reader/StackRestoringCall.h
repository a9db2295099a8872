// Calls to driver entry points whose argument lists the kit cannot check.
//
// The vendor documents the names of ACR120_ReadValue, ACR120_WriteValue,
// ACR120_Inc and ACR120_Dec but not their arguments; the lists in ACR120Api.h
// are the kit's assumption. On x86 a __stdcall function removes its own
// arguments from the stack, so a driver built with another list would leave
// the stack pointer off and corrupt the caller. These calls go through a
// thunk that puts the stack pointer back after the call, with guard slots
// above the arguments that point to scratch areas: a different list then
// gives a driver error or a wrong value, never a corrupt stack or caller. On
// x64 the caller removes the arguments and the call is made directly.
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <cstdint>
#include <type_traits>

// What the last call through the thunk on this thread did to the stack, for
// the driver call log: measured on x86 only.
struct CGuardedCallReport {
    bool measured = false;
    DWORD declaredBytes = 0;    // 4 for each parameter of the kit's list
    LONG removedBytes = 0;      // what the function's return took off the stack
    BYTE guardSlotsWritten = 0; // bit i: scratch area i holds what the function wrote
};
CGuardedCallReport& LastGuardedCall() noexcept;

#if defined(__i386__)
// Pushes count 32-bit arguments (the first at the lowest address), calls
// function, and restores the stack pointer to what it was before the pushes,
// whatever the function removed; *removed gets the bytes it removed.
// Returns EAX.
extern "C" DWORD __cdecl ReaderKitCallRestoringStack(const void* function, const DWORD* arguments,
                                                     DWORD count, LONG* removed);
#endif

template <class... Parameters> class CStackRestoringCall {
public:
    using Function = INT16(WINAPI*)(Parameters...);

    explicit CStackRestoringCall(Function function) : m_function(function) {}

    INT16 operator()(Parameters... arguments) const {
#if defined(__i386__)
        // Guard slots above the arguments: a driver whose list is longer
        // reads its further parameters from them, and what it writes through
        // them lands in zeroed scratch areas, never in the caller's frame.
        BYTE scratch[GUARD_SLOTS][SCRATCH_SIZE] = {};
        const DWORD slots[] = {StackSlot(arguments)..., StackSlot(scratch[0]),
                               StackSlot(scratch[1]), StackSlot(scratch[2]), StackSlot(scratch[3])};
        static_assert(sizeof slots / sizeof slots[0] == sizeof...(Parameters) + GUARD_SLOTS,
                      "a pointer for each guard slot");
        LONG removed = 0;
        const DWORD result =
            ReaderKitCallRestoringStack(reinterpret_cast<const void*>(m_function), slots,
                                        sizeof...(Parameters) + GUARD_SLOTS, &removed);
        CGuardedCallReport& report = LastGuardedCall();
        report.measured = true;
        report.declaredBytes = DWORD(4 * sizeof...(Parameters));
        report.removedBytes = removed;
        report.guardSlotsWritten = 0;
        for (int slot = 0; slot < GUARD_SLOTS; ++slot) {
            for (BYTE byte : scratch[slot]) {
                if (byte != 0) {
                    report.guardSlotsWritten |= BYTE(1u << slot);
                    break;
                }
            }
        }
        // The function returns its 16-bit result in AX.
        return INT16(WORD(result));
#else
        LastGuardedCall() = CGuardedCallReport();
        return m_function(arguments...);
#endif
    }

private:
    static const int GUARD_SLOTS = 4;
    static const int SCRATCH_SIZE = 64;

    // Each argument takes one 32-bit slot; small integers are widened with
    // their sign, as a caller of the declared function would pass them.
    template <class Value> static DWORD StackSlot(Value value) {
        static_assert(sizeof(Value) <= sizeof(DWORD), "one stack slot per argument");
        if constexpr (std::is_pointer_v<Value>) {
            return DWORD(reinterpret_cast<std::uintptr_t>(value));
        } else if constexpr (std::is_signed_v<Value>) {
            return DWORD(INT32(value));
        } else {
            return DWORD(value);
        }
    }

    Function m_function;
};

template <class... Parameters>
CStackRestoringCall<Parameters...> RestoringStack(INT16(WINAPI* function)(Parameters...)) {
    return CStackRestoringCall<Parameters...>(function);
}
