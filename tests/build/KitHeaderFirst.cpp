// An ordinary Windows program: the kit header first, then the whole
// <windows.h> (winspool.h, ole2.h and the rest).
#undef WIN32_LEAN_AND_MEAN
#include "readerkit/readerkit.h"

#include <windows.h>

void UseTheKitBeforeWindowsHeader() {
    std::vector<std::wstring> ports;
    EnumPorts(ports);
    CACR120Base reader;
    reader.SetPort(L"COM1");
    reader.Connect();
    reader.ConnectCard();
    reader.ReleaseCard();
    reader.Disconnect();
}
