#include "readerkit/reader/StackRestoringCall.h"

#if defined(__i386__)
// EBP keeps the stack pointer of the entry; the arguments are pushed last
// first, so the first lies at the lowest address, as __stdcall wants them.
// The called function keeps EBP, as every x86 function must.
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
    movl %ebp, %esp
    popl %ebp
    ret
)");
#endif
