#include "readerkit/reader/DeviceSetupCalls.h"

#include "readerkit/reader/PcscLibrary.h"
#include "readerkit/win32/Handles.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>
#include <utility>

namespace {

const wchar_t kSerialPortMap[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";
const wchar_t kReaderInstancePrefix[] = L"USB\\VID_072F&PID_8003";

// "COM" in any case, then a digit 1-8 as the fourth character.
bool IsReaderSerialName(const std::wstring& name) {
    // The size test comes first, so name[3] is read only when it exists: "com3" passes, "COM9" and
    // "COM" do not.
    return name.size() >= 4 && std::towupper(name[0]) == L'C' && std::towupper(name[1]) == L'O' &&
           std::towupper(name[2]) == L'M' && name[3] >= L'1' && name[3] <= L'8';
}

void AppendSerialPorts(std::vector<std::wstring>& ports) {
    CRegistryKey key;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSerialPortMap, 0, KEY_QUERY_VALUE, key.Receive()) !=
        ERROR_SUCCESS) {
        return;
    }
    for (DWORD index = 0;; ++index) {
        wchar_t name[128];
        wchar_t data[16];
        // RegEnumValueW overwrites both lengths, so they are set back to the full buffer sizes for
        // each value.
        DWORD nameLength = DWORD(std::size(name));
        DWORD dataSize = DWORD(sizeof data);
        DWORD type = 0;
        if (RegEnumValueW(key.Get(), index, name, &nameLength, nullptr, &type,
                          reinterpret_cast<BYTE*>(data), &dataSize) != ERROR_SUCCESS) {
            break;
        }
        // Data stored without a terminating zero ends where the value ends.
        const size_t characters = dataSize / sizeof(wchar_t);
        std::wstring port(data, characters);
        // Cuts at the first zero: "COM3" stored with its terminator is 10 bytes, so 5 characters,
        // and becomes 4.
        port.resize(std::wcslen(port.c_str()));
        if (IsReaderSerialName(port)) {
            ports.push_back(port);
        }
    }
}

// Owns a device information set and destroys it through the call table, which is held by reference
// and must outlive it.
class CDeviceInfoSet {
public:
    CDeviceInfoSet(HDEVINFO set, const CDeviceSetupCalls& setup) : m_set(set), m_setup(setup) {}
    ~CDeviceInfoSet() {
        if (m_set != INVALID_HANDLE_VALUE) {
            m_setup.destroyDeviceInfoList(m_set);
        }
    }
    CDeviceInfoSet(const CDeviceInfoSet&) = delete;
    CDeviceInfoSet& operator=(const CDeviceInfoSet&) = delete;

    HDEVINFO Get() const { return m_set; }
    explicit operator bool() const { return m_set != INVALID_HANDLE_VALUE; }

private:
    HDEVINFO m_set;
    const CDeviceSetupCalls& m_setup;
};

void AppendUsbReaders(std::vector<std::wstring>& ports, const CDeviceSetupCalls& setup) {
    CDeviceInfoSet devices(
        setup.getClassDevs(nullptr, L"USB", nullptr, DIGCF_PRESENT | DIGCF_ALLCLASSES), setup);
    if (!devices) {
        return;
    }
    const size_t prefixLength = std::wcslen(kReaderInstancePrefix);
    // Counts matching devices, not enumeration indexes: if only devices 3 and 7 match, they become
    // USB1 and USB2.
    unsigned number = 1;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA device = {};
        device.cbSize = sizeof device;
        if (!setup.enumDeviceInfo(devices.Get(), index, &device)) {
            break;
        }
        wchar_t instanceId[256];
        if (!setup.getDeviceInstanceId(devices.Get(), &device, instanceId,
                                       DWORD(std::size(instanceId)), nullptr)) {
            continue;
        }
        if (std::wcsncmp(instanceId, kReaderInstancePrefix, prefixLength) == 0) {
            ports.push_back(L"USB" + std::to_wstring(number++));
        }
    }
}

} // namespace

LONG ListSmartCardReaders(std::vector<std::wstring>& readers) {
    std::vector<std::wstring>().swap(readers);
    CPcscLibrary library;
    if (!library.Load()) {
        return LONG(pcsc::E_NO_SERVICE);
    }
    CPcscContext context(library);
    const DWORD opened = context.Open();
    if (opened != pcsc::S_SUCCESS) {
        return LONG(opened);
    }
    // One call that allocates the list: a reader plugged in between a call
    // for the length and one for the names would make the second too short.
    wchar_t* list = nullptr;
    DWORD length = pcsc::AUTOALLOCATE;
    const DWORD result = DWORD(library.Calls().ListReadersW(
        context.Get(), nullptr, reinterpret_cast<wchar_t*>(&list), &length));
    if (result != pcsc::S_SUCCESS || list == nullptr || length == 0) {
        if (list != nullptr) {
            library.Calls().FreeMemory(context.Get(), list);
        }
        return LONG(result == pcsc::S_SUCCESS ? pcsc::E_NO_READERS_AVAILABLE : result);
    }
    std::wstring names;
    try {
        names.assign(list, length);
    } catch (...) {
        library.Calls().FreeMemory(context.Get(), list);
        throw;
    }
    library.Calls().FreeMemory(context.Get(), list);
    for (size_t at = 0; at < names.size() && names[at] != L'\0';) {
        const size_t end = std::min(names.find(L'\0', at), names.size());
        readers.push_back(names.substr(at, end - at));
        at = end + 1;
    }
    return LONG(readers.empty() ? pcsc::E_NO_READERS_AVAILABLE : pcsc::S_SUCCESS);
}

void DiscoverPorts(std::vector<CDiscoveredPort>& ports, const CDeviceSetupCalls& setup) {
    std::vector<CDiscoveredPort>().swap(ports);
    const auto append = [&](const std::vector<std::wstring>& names, PortSource source) {
        for (const std::wstring& name : names) {
            ports.push_back({name, source});
        }
    };
    std::vector<std::wstring> names;
    AppendSerialPorts(names);
    append(names, PORT_SOURCE_SERIAL_PORT_MAP);
    names.clear();
    AppendUsbReaders(names, setup);
    append(names, PORT_SOURCE_USB_DEVICE);
    // The service answers at once when it is not running or has no reader.
    ListSmartCardReaders(names);
    for (std::wstring& name : names) {
        name = pcsc::PORT_PREFIX + name;
    }
    append(names, PORT_SOURCE_SMART_CARD_SERVICE);
}

void DiscoverPorts(std::vector<CDiscoveredPort>& ports) {
    DiscoverPorts(ports, CDeviceSetupCalls());
}

void EnumPorts(std::vector<std::wstring>& ports, const CDeviceSetupCalls& setup) {
    std::vector<CDiscoveredPort> discovered;
    DiscoverPorts(discovered, setup);
    std::vector<std::wstring>().swap(ports);
    for (CDiscoveredPort& port : discovered) {
        ports.push_back(std::move(port.name));
    }
}

void EnumPorts(std::vector<std::wstring>& ports) {
    EnumPorts(ports, CDeviceSetupCalls());
}
