// An ordinary Windows program: the whole <windows.h> (winspool.h, ole2.h and
// the rest), included before the kit header.
#undef WIN32_LEAN_AND_MEAN
#include <windows.h>

#include "readerkit/readerkit.h"

void UseTheKitAfterWindowsHeader() {
    std::vector<std::wstring> ports;
    EnumPorts(ports);
    CACR120Mifare reader;
    reader.SetPort(ports.empty() ? L"COM1" : ports[0].c_str());
    reader.Connect();
    reader.StartMonitor(nullptr, WM_CARD_EVENT);
    CCardSession session(reader);
    BYTE key[6];
    AccessKeyToKey(L"", key);
    reader.SetKey(FALSE, 0x60, 0, key);
    reader.Login(0, FALSE, 0x60, 0);
    reader.ReadData(nullptr, 0, 0, 16);
    reader.GetSerialNumber();
    reader.Disconnect();
}
