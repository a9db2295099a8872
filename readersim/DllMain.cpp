// The driver DLLs' entry point. A program may load and free a driver many
// times (the kit reloads one after abandoning it), so what the DLL's own copy
// of the compiler's runtime sets up is given back when it is freed.
#include <windows.h>

#include <new>

#if defined(__MINGW32__)
#include <pthread.h>
#endif

#if defined(__GLIBCXX__)
// The C++ runtime's emergency buffer for exceptions, taken when the DLL loads.
namespace __gnu_cxx {
void __freeres() noexcept;
}
#endif

#if defined(__WINPTHREADS_VERSION)
// The thread library keeps per-thread data for a thread that it did not start
// (the loading thread) and frees it only when that thread ends: call its
// thread-end hook for the thread that frees the DLL.
extern "C" PIMAGE_TLS_CALLBACK __xl_f;
#endif

extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved) {
    // reserved is null for FreeLibrary; at process exit nothing is given back.
    if (reason != DLL_PROCESS_DETACH || reserved != nullptr) {
        return TRUE;
    }
#if defined(__GLIBCXX__)
    __gnu_cxx::__freeres();
#endif
#if defined(__WINPTHREADS_VERSION)
    __xl_f(module, DLL_THREAD_DETACH, nullptr);
#else
    static_cast<void>(module);
#endif
    return TRUE;
}
