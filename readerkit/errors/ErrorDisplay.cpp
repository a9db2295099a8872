/*
 * Builds the display text for a caught failure; the kit-exception form starts with the same hex
 * code as the bare HRESULT form.
 */
#include "readerkit/errors/ErrorDisplay.h"

#include <cwchar>

std::wstring DescribeKitError(const ICOMSrvException& error) {
    return DescribeHResultError(error.GetCode()) + L" : " + error.GetSource().c_str() + L" : " +
           error.GetDescription().c_str();
}

std::wstring DescribeHResultError(HRESULT hr) {
    // Eight digits plus the terminator: E_FAIL gives 80004005.
    wchar_t digits[9];
    std::swprintf(digits, std::size(digits), L"%08X", static_cast<unsigned>(hr));
    return digits;
}

const wchar_t* DescribeOutOfMemory() noexcept {
    return L"Out of memory !";
}
