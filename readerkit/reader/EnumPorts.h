// Reader port discovery: the serial ports the system knows, then the USB
// devices with the reader's vendor and product identifiers, as USB1, USB2, ...
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <string>
#include <vector>

// Empties the list, then appends the port names. Only an allocation failure
// is thrown (std::bad_alloc); unreadable sources just give no names.
void EnumPorts(std::vector<std::wstring>& ports);
