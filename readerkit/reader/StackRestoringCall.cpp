#include "readerkit/reader/StackRestoringCall.h"

CGuardedCallReport& LastGuardedCall() noexcept {
    static thread_local CGuardedCallReport report;
    return report;
}

#if defined(__i386__)
// EBP keeps the stack pointer of the entry; the arguments are pushed last
// first, so the first lies at the lowest address, as __stdcall wants them.
// The called function keeps EBP, as every x86 function must. After the call
// the pushes would have left the stack pointer at EBP - 4 * count: what it
// is above that, the function removed.
asm(R"(
    .text
    .globl _ReaderKitCallRestoringStack
    .def _ReaderKitCallRestoringStack; .scl 2; .type 32; .endef
_ReaderKitCallRestoringStack:
    pushl %ebp
    movl %esp, %ebp
    movl 12(%ebp), %edx
    movl 16(%ebp), %ecx
1:
    testl %ecx, %ecx
    jz 2f
    pushl -4(%edx,%ecx,4)
    decl %ecx
    jmp 1b
2:
    call *8(%ebp)
    movl %esp, %ecx
    subl %ebp, %ecx
    movl 16(%ebp), %edx
    leal (%ecx,%edx,4), %ecx
    movl 20(%ebp), %edx
    movl %ecx, (%edx)
    movl %ebp, %esp
    popl %ebp
    ret
)");
#endif
