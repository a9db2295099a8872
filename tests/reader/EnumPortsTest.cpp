// Port discovery: the serial part against Wine's real registry, the USB part
// through the device setup calls (Wine presents no USB device with an id of our
// choosing, so those calls are replaced here).
#include "support/SerialPortMap.h"

#include "readerkit/reader/DeviceSetupCalls.h"
#include "readerkit/readerkit.h"

#include <gtest/gtest.h>

namespace {

TEST(EnumPortsSerial, AcceptsCom1To8AsFourthCharacterInRegistryOrder) {
    SerialPortMap map;
    // Wine returns values sorted by name: the names fix the registry order.
    map.Write({{L"\\Device\\A", L"COM3"},
               {L"\\Device\\B", L"COM1"},
               {L"\\Device\\C", L"COM12"},
               {L"\\Device\\D", L"COM9"},
               {L"\\Device\\E", L"LPT1"},
               {L"\\Device\\F", L"com2"},
               {L"\\Device\\G", L"COM0"}});
    std::vector<std::wstring> ports = {L"stale"};
    EnumPorts(ports);
    EXPECT_EQ(ports, (std::vector<std::wstring>{L"COM3", L"COM1", L"COM12", L"com2"}));
}

TEST(EnumPortsSerial, ValueWithTooLongDataEndsTheScan) {
    SerialPortMap map;
    map.Write({{L"\\Device\\A", L"COM4"},
               {L"\\Device\\B", L"COM5-a-longer-name"},
               {L"\\Device\\C", L"COM6"}});
    std::vector<std::wstring> ports;
    EnumPorts(ports);
    EXPECT_EQ(ports, (std::vector<std::wstring>{L"COM4"}));
}

// The device set presented to EnumPorts.
struct FakeDevices {
    bool available = true;
    std::vector<const wchar_t*> ids; // null: the id cannot be read
    int destroyed = 0;
    size_t next = 0; // ids are handed out in the order the devices are walked
};
FakeDevices g_devices;
const HDEVINFO kFakeSet = reinterpret_cast<HDEVINFO>(0x1234);

HDEVINFO WINAPI FakeGetClassDevs(const GUID*, PCWSTR enumerator, HWND, DWORD flags) {
    EXPECT_STREQ(enumerator, L"USB");
    EXPECT_EQ(flags, DWORD(DIGCF_PRESENT | DIGCF_ALLCLASSES));
    return g_devices.available ? kFakeSet : INVALID_HANDLE_VALUE;
}
BOOL WINAPI FakeEnumDeviceInfo(HDEVINFO set, DWORD index, PSP_DEVINFO_DATA) {
    EXPECT_EQ(set, kFakeSet);
    return index < g_devices.ids.size();
}
BOOL WINAPI FakeGetInstanceId(HDEVINFO, PSP_DEVINFO_DATA, PWSTR id, DWORD room, PDWORD) {
    EXPECT_EQ(room, 256u);
    const wchar_t* source = g_devices.ids[g_devices.next++];
    if (source == nullptr) {
        return FALSE;
    }
    wcsncpy(id, source, room);
    return TRUE;
}
BOOL WINAPI FakeDestroy(HDEVINFO set) {
    EXPECT_EQ(set, kFakeSet);
    ++g_devices.destroyed;
    return TRUE;
}

std::vector<std::wstring> UsbPorts(const FakeDevices& devices) {
    SerialPortMap emptyMap;
    g_devices = devices;
    CDeviceSetupCalls calls;
    calls.getClassDevs = &FakeGetClassDevs;
    calls.enumDeviceInfo = &FakeEnumDeviceInfo;
    calls.getDeviceInstanceId = &FakeGetInstanceId;
    calls.destroyDeviceInfoList = &FakeDestroy;
    std::vector<std::wstring> ports;
    EnumPorts(ports, calls);
    return ports;
}

TEST(EnumPortsUsb, ReadersAreNumberedInDeviceOrder) {
    FakeDevices devices;
    devices.ids = {L"USB\\VID_072F&PID_8003\\5&1", L"USB\\VID_046D&PID_C52B\\6&2",
                   L"usb\\vid_072f&pid_8003\\7&3", nullptr, L"USB\\VID_072F&PID_8003\\8&4"};
    EXPECT_EQ(UsbPorts(devices), (std::vector<std::wstring>{L"USB1", L"USB2"}));
    EXPECT_EQ(g_devices.destroyed, 1);
}

// Discovery with where each port came from, in EnumPorts's order.
TEST(DiscoverPorts, NamesTheSourceOfEachPort) {
    SerialPortMap map;
    map.Write({{L"\\Device\\A", L"COM2"}});
    g_devices = FakeDevices();
    g_devices.ids = {L"USB\\VID_072F&PID_8003\\5&1"};
    CDeviceSetupCalls calls;
    calls.getClassDevs = &FakeGetClassDevs;
    calls.enumDeviceInfo = &FakeEnumDeviceInfo;
    calls.getDeviceInstanceId = &FakeGetInstanceId;
    calls.destroyDeviceInfoList = &FakeDestroy;
    std::vector<CDiscoveredPort> ports;
    DiscoverPorts(ports, calls);
    ASSERT_GE(ports.size(), 2u);
    EXPECT_EQ(ports[0].name, L"COM2");
    EXPECT_EQ(ports[0].source, PORT_SOURCE_SERIAL_PORT_MAP);
    EXPECT_EQ(ports[1].name, L"USB1");
    EXPECT_EQ(ports[1].source, PORT_SOURCE_USB_DEVICE);
    for (size_t i = 2; i < ports.size(); ++i) {
        EXPECT_EQ(ports[i].source, PORT_SOURCE_SMART_CARD_SERVICE);
    }
}

TEST(EnumPortsUsb, NineReadersAndNoDeviceSet) {
    FakeDevices nine;
    nine.ids.assign(9, L"USB\\VID_072F&PID_8003\\x");
    const auto ports = UsbPorts(nine);
    ASSERT_EQ(ports.size(), 9u);
    EXPECT_EQ(ports.back(), L"USB9");

    FakeDevices none;
    none.available = false;
    EXPECT_TRUE(UsbPorts(none).empty());
    EXPECT_EQ(g_devices.destroyed, 0);
}

// The system's own device setup services, with a reader's device key in the
// registry as a plugged-in reader has (the serial port map emptied): it is
// USB1, and a device of another product is not listed.
TEST(EnumPortsUsb, SystemDeviceSetupListsTheReadersDeviceKey) {
    SerialPortMap emptyMap;
    const wchar_t kReader[] = L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_072F&PID_8003\\TEST1";
    const wchar_t kMouse[] = L"SYSTEM\\CurrentControlSet\\Enum\\USB\\VID_046D&PID_C52B\\TEST2";
    for (const wchar_t* device : {kReader, kMouse}) {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, device, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                                  &key, nullptr),
                  ERROR_SUCCESS);
        const wchar_t classGuid[] = L"{36fc9e60-c465-11cf-8056-444553540000}";
        RegSetValueExW(key, L"ClassGUID", 0, REG_SZ, reinterpret_cast<const BYTE*>(classGuid),
                       sizeof classGuid);
        RegCloseKey(key);
    }
    std::vector<std::wstring> ports;
    EnumPorts(ports);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kReader);
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, kMouse);
    EXPECT_EQ(ports, std::vector<std::wstring>{L"USB1"});
    EnumPorts(ports);
    EXPECT_TRUE(ports.empty()) << "gone with its key";
}

} // namespace
