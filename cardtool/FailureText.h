// What cardtool says of a failure, in words a card owner can act on: what
// went wrong and what to do, then the kit's own message and number. The
// dialogs' display rule ("80004005 : ACR120 : ...") is theirs: its source
// names mislead on a PC/SC reader, which answers in the ACR120 drivers'
// codes too.
#pragma once

#include "readerkit/readerkit.h"

#include <string>

// The failure in words: "no card is in the reader's field, or it left (reader
// error -3000: No card in reachable range or card is not selected)".
std::wstring DescribeFailure(const ICOMSrvException& error);
// A Win32 error in words: the table's for the common ones, else the system's
// text, else its number.
std::wstring DescribeWin32Error(DWORD error);
// The failure's number as readerkit.dll numbers it: a reader error as it is,
// 10000 + a kit error, 20000 + a Mifare error, or an HRESULT.
long FailureStatus(const ICOMSrvException& error);
// Whether cardtool's table has words of its own for the failure's code.
bool HasFailureWords(const ICOMSrvException& error);
// What a command says of a file it cannot read or write: a folder is named
// as one, anything else as DescribeWin32Error says it.
std::wstring DescribeFileError(const std::wstring& path, DWORD error);
