// Watching a reader's field: a line for each card that arrives or leaves, as
// the kit's card monitor reports them.
#pragma once

#include "readerkit/readerkit.h"

#include <functional>
#include <string>
#include <vector>

// "Mifare 1K" and the like; "unknown card" for a type the kit does not name.
const wchar_t* CardTypeText(WORD type);
// The bytes as upper-case hexadecimal digits.
std::wstring Hex(const std::vector<BYTE>& bytes);

// On a connected reader: prints "HH:MM:SS.mmm  arrived  TYPE  SERIAL" or
// "... removed ..." for each card event, until count lines (no limit when
// count is negative) or until stop is set; then disconnects the reader. A
// monitor that cannot start is a CSystemException with the thread start's
// error.
void WatchField(CACR120Base& reader, int count, HANDLE stop,
                const std::function<void(const std::wstring&)>& print);
