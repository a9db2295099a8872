// The texts both sample dialogs show for a failure, one per catch clause:
// "%08X : %s : %s" for a kit exception, "%08X" for a string-helper failure,
// "Out of memory !" for a failed allocation.
#pragma once

#include "readerkit/errors/KitExceptions.h"

#include <string>

std::wstring DescribeKitError(const ICOMSrvException& error);
std::wstring DescribeHResultError(HRESULT hr);
const wchar_t* DescribeOutOfMemory() noexcept;
