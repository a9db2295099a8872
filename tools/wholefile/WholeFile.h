// Files read and written whole, for the programs beside the kit (cardtool and
// the simulator). A write goes to a temporary file that then replaces the
// target in one step, so no reader ever sees a half-written file.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

// False, with the last error set, when the file cannot be read whole or is
// larger than maxSize (ERROR_FILE_TOO_LARGE).
bool ReadWholeFile(const std::wstring& path, std::vector<BYTE>& content, size_t maxSize = 1 << 20);
// False, with the last error set, when the file was not replaced; the target
// is then as it was and no temporary file is left.
bool WriteWholeFile(const std::wstring& path, const std::vector<BYTE>& content);
// The temporary files a writer of this process leaves beside the target:
// PATH.PID-TID.new; WriteWholeFile removes its own on failure.
const wchar_t* const WHOLE_FILE_TEMPORARY_SUFFIX = L".new";
