// Binding of the USB reader driver ACR120U.dll. Calls go straight to the
// driver, untraced; the members, from the library's table (ACR120Api.h), only
// forward.
#pragma once

#include "readerkit/reader/DriverLibrary.h"

class CACR120UDll {
public:
    CACR120UDll() = default;
    ~CACR120UDll() { Unload(); }
    CACR120UDll(const CACR120UDll&) = delete;
    CACR120UDll& operator=(const CACR120UDll&) = delete;

    // Loads ACR120U.dll from the executable's directory and resolves every entry
    // point; false with the system's last error otherwise (127 for a missing
    // one, which MissingEntryPoint names).
    bool Load(HMODULE executable) { return m_library.Load(executable, L"ACR120U.dll"); }
    void Unload() { m_library.Unload(); }
    bool IsComplete() const { return m_library.IsComplete(); }
    const char* MissingEntryPoint() const { return m_library.MissingEntryPoint(); }

#define ACR120_MEMBER_CALLED(Name, parameters, arguments)                                          \
    INT16 ACR120_##Name parameters { return m_library.Entries().Name arguments; }
#define ACR120_MEMBER_RESOLVED(Name, parameters, arguments)
#define ACR120_MEMBER(Name, parameters, arguments, use, ...)                                       \
    ACR120_MEMBER_##use(Name, parameters, arguments)
    ACR120_USB_ENTRY_POINTS(ACR120_MEMBER)
#undef ACR120_MEMBER
#undef ACR120_MEMBER_RESOLVED
#undef ACR120_MEMBER_CALLED

private:
    CDriverLibrary<acr120::usb::UsbEntryPoints> m_library;
};
