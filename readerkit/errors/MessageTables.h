// The kit's three bilingual message tables and the language choice.
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <string>

// True when the calling thread's locale has Russian as its primary language.
bool ThreadUsesRussian() noexcept;

// Texts in the given language; codes outside a table give its "unknown" form.
std::wstring KitErrorText(LONG code, bool russian);
std::wstring DriverErrorText(INT16 code, bool russian);
std::wstring MifareErrorText(LONG code, bool russian);

// Whether the code is in the kit's table, or the Mifare table.
bool IsKitErrorCode(LONG code) noexcept;
bool IsMifareErrorCode(LONG code) noexcept;
