// The kit's bilingual message tables (its errors, the drivers' results, the
// Mifare errors and the C interface's own statuses) and the language choice.
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <string>
#include <vector>

// True when the calling thread's locale has Russian as its primary language.
bool ThreadUsesRussian() noexcept;

// Texts in the given language; codes outside a table give its "unknown" form.
std::wstring KitErrorText(LONG code, bool russian);
std::wstring DriverErrorText(INT16 code, bool russian);
std::wstring MifareErrorText(LONG code, bool russian);

// Whether the code is in the kit's table, or the Mifare table.
bool IsKitErrorCode(LONG code) noexcept;
bool IsMifareErrorCode(LONG code) noexcept;

// The C interface's own text of a status (readerkit_c.h's RK_OK and RK_E_...)
// in the given language; null for a status it has none for, whose text is
// another table's or the system's.
const wchar_t* InterfaceStatusText(LONG status, bool russian) noexcept;

// The codes each table has texts for, in the table's order.
std::vector<LONG> KitErrorCodes();
std::vector<LONG> DriverErrorCodes();
std::vector<LONG> MifareErrorCodes();
std::vector<LONG> InterfaceStatuses();
