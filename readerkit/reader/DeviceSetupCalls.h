// Port discovery with the device setup calls given: the seam through which a
// test shows it USB devices that no machine here has.
#pragma once

#include "readerkit/reader/EnumPorts.h"

#include <setupapi.h>

// The device setup calls the USB part makes; the real ones by default.
struct CDeviceSetupCalls {
    decltype(&SetupDiGetClassDevsW) getClassDevs = &SetupDiGetClassDevsW;
    decltype(&SetupDiEnumDeviceInfo) enumDeviceInfo = &SetupDiEnumDeviceInfo;
    decltype(&SetupDiGetDeviceInstanceIdW) getDeviceInstanceId = &SetupDiGetDeviceInstanceIdW;
    decltype(&SetupDiDestroyDeviceInfoList) destroyDeviceInfoList = &SetupDiDestroyDeviceInfoList;
};

void EnumPorts(std::vector<std::wstring>& ports, const CDeviceSetupCalls& setup);
void DiscoverPorts(std::vector<CDiscoveredPort>& ports, const CDeviceSetupCalls& setup);
