/*
 * Fills a list with reader port names from three sources in a fixed order: the registry's serial
 * port map, the USB devices present now and the smart card service. Each source has a helper that
 * only appends, and a source that cannot be opened adds nothing and does not stop the next. The
 * caller's list is emptied once, before the first helper runs. The device setup calls are passed
 * in as a table, so the inner overload works with whichever set it is handed.
 */
#include "readerkit/reader/DeviceSetupCalls.h"

#include "readerkit/reader/PcscLibrary.h"
#include "readerkit/win32/Handles.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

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

// The smart card service's readers as "PCSC:" and each name, when the
// service answers; it answers at once when it is not running or has none.
void AppendPcscReaders(std::vector<std::wstring>& ports) {
    CPcscLibrary library;
    if (!library.Load()) {
        return;
    }
    CPcscContext context(library);
    if (context.Open() != pcsc::S_SUCCESS) {
        return;
    }
    DWORD length = 0;
    if (DWORD(library.Calls().ListReadersW(context.Get(), nullptr, nullptr, &length)) !=
            pcsc::S_SUCCESS ||
        length == 0) {
        return;
    }
    std::wstring names(length, L'\0');
    // A reader added since the first call can make the list outgrow the buffer; the call then
    // fails and no names are given.
    if (DWORD(library.Calls().ListReadersW(context.Get(), nullptr, &names[0], &length)) !=
        pcsc::S_SUCCESS) {
        return;
    }
    names.resize(std::min<size_t>(length, names.size()));
    // Each name ends with a zero and an empty name ends the list: for A, zero, B, zero, zero, at
    // goes 0, 2, 4 and stops.
    for (size_t at = 0; at < names.size() && names[at] != L'\0';) {
        const size_t end = std::min(names.find(L'\0', at), names.size());
        ports.push_back(pcsc::PORT_PREFIX + names.substr(at, end - at));
        at = end + 1;
    }
}

} // namespace

void EnumPorts(std::vector<std::wstring>& ports, const CDeviceSetupCalls& setup) {
    std::vector<std::wstring>().swap(ports);
    AppendSerialPorts(ports);
    AppendUsbReaders(ports, setup);
    AppendPcscReaders(ports);
}

void EnumPorts(std::vector<std::wstring>& ports) {
    EnumPorts(ports, CDeviceSetupCalls());
}
