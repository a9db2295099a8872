/// @file
/// The texts both sample dialogs show for a failure, one per catch clause:
/// "%08X : %s : %s" for a kit exception, "%08X" for a string-helper failure,
/// "Out of memory !" for a failed allocation.
#pragma once

#include "readerkit/errors/KitExceptions.h"

#include <string>

/// "%08X : %s : %s": the error's code, source and description.
std::wstring DescribeKitError(const ICOMSrvException& error);
/// "%08X": the code of a CHResultException.
std::wstring DescribeHResultError(HRESULT hr);
/// "Out of memory !", which needs no memory to show.
const wchar_t* DescribeOutOfMemory() noexcept;
