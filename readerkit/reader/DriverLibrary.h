// What both driver bindings share: finding the library beside the executable
// and resolving entry points by export name.
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <string>

// The full path of fileName in the directory of the module's file. Only that
// directory is ever used: a path that cannot be built gives false and leaves
// the system's last error set, so no library search can reach the current
// directory.
bool DriverPathBeside(HMODULE module, const wchar_t* fileName, std::wstring& path);

// Loads fileName from beside the module, its own dependencies searched in its
// directory first; null with the loader's last error otherwise.
HMODULE LoadLibraryBeside(HMODULE module, const wchar_t* fileName);

template <class Function> void ResolveEntry(HMODULE library, const char* name, Function& slot) {
    slot = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}
