// Binding of the USB reader driver ACR120U.dll. Calls go straight to the
// driver, untraced; the members, from the library's table (ACR120Api.h), only
// forward (the GUARDED ones through the stack-restoring thunk).
#pragma once

#include "readerkit/reader/DriverLibrary.h"
#include "readerkit/reader/StackRestoringCall.h"

class CACR120UDll : public CDriverLibrary<acr120::usb::UsbEntryPoints> {
public:
    CACR120UDll() : CDriverLibrary(L"ACR120U.dll") {}

#define ACR120_MEMBER_CALLED(Name, parameters, arguments)                                          \
    INT16 ACR120_##Name parameters {                                                               \
        return m_entries.Name arguments;                                                           \
    }
#define ACR120_MEMBER_GUARDED(Name, parameters, arguments)                                         \
    INT16 ACR120_##Name parameters {                                                               \
        return RestoringStack(m_entries.Name) arguments;                                           \
    }
#define ACR120_MEMBER_RESOLVED(Name, parameters, arguments)
#define ACR120_MEMBER(Name, parameters, arguments, use, ...)                                       \
    ACR120_MEMBER_##use(Name, parameters, arguments)
    ACR120_USB_ENTRY_POINTS(ACR120_MEMBER)
#undef ACR120_MEMBER
#undef ACR120_MEMBER_RESOLVED
#undef ACR120_MEMBER_GUARDED
#undef ACR120_MEMBER_CALLED
};
