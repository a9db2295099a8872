// Which stack a call of readerkit.dll runs on, and a thread of the DLL's own
// for a call that arrives on a stack that is not its thread's.
//
// koffi, the FFI under the JavaScript package, runs every call (synchronous
// and asynchronous) on a stack it allocated itself and points the thread's
// TEB at it. Wine 8's x64 exception dispatch goes wrong for a C++ exception
// raised on such a stack: it calls the thread's outermost handler before the
// kit's (Wine then starts winedbg), and on a later exception it resumes the
// kit's handler with wrong non-volatile registers, so that the handler calls
// EnterCriticalSection(NULL) and the process ends (exit 5, no message). The
// kit raises and catches exceptions inside every failing call, so such calls
// run on a thread of the DLL's own instead, which started on its own stack,
// and the caller waits for it.
#pragma once

#include "readerkit/win32/SystemHeaders.h"

// Notes the stack the calling thread runs on as its own: called when the DLL
// is loaded and when a thread starts (DLL_THREAD_ATTACH), on that stack.
void RecordOwnStack() noexcept;
// Whether the caller runs on a stack other than the one its thread started
// on. A thread whose start was not seen (one that ran before the DLL was
// loaded, other than the loading thread: a pool's, say) may be on any stack,
// and counts as on a foreign one.
bool OnForeignStack() noexcept;
// Forgets the calling thread's stack: DLL_THREAD_DETACH.
void ForgetOwnStack() noexcept;

// Runs body(context) on the caller's thread of the DLL's own (made at its
// first such call), with the caller's thread locale (which picks the
// language of the kit's texts), and waits for it. False when no thread could
// be made: body has not run.
bool RunOnOwnThread(void (*body)(void* context), void* context) noexcept;
