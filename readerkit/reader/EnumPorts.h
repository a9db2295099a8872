/// @file
/// Reader port discovery: the serial ports the system knows, then the USB
/// devices with the reader's vendor and product identifiers, as USB1, USB2, ...,
/// then the smart card service's readers, as "PCSC:" and each name.
#pragma once

#include "readerkit/win32/SystemHeaders.h"

#include <string>
#include <vector>

/// Empties the list, then appends the port names. Only an allocation failure
/// is thrown (std::bad_alloc); unreadable sources just give no names.
void EnumPorts(std::vector<std::wstring>& ports);

/// Where discovery found a port.
enum PortSource : LONG {
    PORT_SOURCE_SERIAL_PORT_MAP = 1,    ///< the registry's `HARDWARE\DEVICEMAP\SERIALCOMM`
    PORT_SOURCE_USB_DEVICE = 2,         ///< a present USB device `USB\VID_072F&PID_8003`
    PORT_SOURCE_SMART_CARD_SERVICE = 3, ///< a reader the smart card service lists
};

/// A port discovery found.
struct CDiscoveredPort {
    std::wstring name;                               ///< the port's name, as EnumPorts gives it
    PortSource source = PORT_SOURCE_SERIAL_PORT_MAP; ///< where it was found
};

/// The ports of EnumPorts, in its order, each with where it was found.
void DiscoverPorts(std::vector<CDiscoveredPort>& ports);

/// The smart card service's readers by name (without "PCSC:"), and its answer:
/// 0 with one reader or more, SCARD_E_NO_READERS_AVAILABLE (0x8010002E) with
/// none, SCARD_E_NO_SERVICE (0x8010001D) when it is not running or winscard.dll
/// cannot be loaded, or another of its results. Only an allocation failure is
/// thrown.
LONG ListSmartCardReaders(std::vector<std::wstring>& readers);
