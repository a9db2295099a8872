// The two driver bindings against the simulated drivers.
#include "support/SimFixture.h"

#include "readerkit/reader/ACR120Dll.h"
#include "readerkit/reader/ACR120UDll.h"
#include "readerkit/readerkit.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Runs the two driver bindings against simulated driver libraries: load and unload, a missing
// export, a missing file, a repeated load, and calls passed through. Load takes a module handle
// and looks for the driver in that module's directory, so a test picks its set of drivers by the
// module it passes. The simulator is controlled through the very library a binding has loaded, so
// the binding has to load first.
HMODULE Executable() {
    return GetModuleHandleW(nullptr);
}

TEST(Binding, BothDriversLoadFromTheExecutablesDirectory) {
    SimStateFolder folder;
    CACR120Dll serial;
    CACR120UDll usb;
    EXPECT_FALSE(serial.IsComplete());
    ASSERT_TRUE(serial.Load(Executable()));
    ASSERT_TRUE(usb.Load(Executable()));
    EXPECT_TRUE(serial.IsComplete());
    EXPECT_TRUE(usb.IsComplete());
    serial.Unload();
    usb.Unload();
    EXPECT_FALSE(serial.IsComplete());
    EXPECT_FALSE(usb.IsComplete());
}

TEST(Binding, MissingEntryPointGivesFalseAnd127) {
    // bin\noinc holds an ACR120.dll without ACR120_Inc and no ACR120U.dll.
    const std::wstring variant = ExecutableDirectory() + L"noinc\\ACR120.dll";
    HMODULE beside = LoadLibraryExW(variant.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    ASSERT_NE(beside, nullptr);
    CACR120Dll serial;
    EXPECT_FALSE(serial.Load(beside));
    EXPECT_EQ(GetLastError(), DWORD(ERROR_PROC_NOT_FOUND));
    EXPECT_FALSE(serial.IsComplete());
    ASSERT_NE(serial.MissingEntryPoint(), nullptr);
    EXPECT_STREQ(serial.MissingEntryPoint(), "ACR120_Inc") << "the one missing export is named";

    CACR120UDll usb;
    // Clears the error 127 left by the serial binding, so that the nonzero value checked below can
    // only come from this Load.
    SetLastError(0);
    EXPECT_FALSE(usb.Load(beside));
    EXPECT_NE(GetLastError(), 0u) << "the loader's error for a missing file";
    EXPECT_FALSE(usb.IsComplete());
    FreeLibrary(beside);
}

TEST(Binding, SecondLoadFreesTheFirstLibrary) {
    SimStateFolder folder;
    const std::wstring path = ExecutableDirectory() + L"ACR120.dll";
    {
        CACR120Dll serial;
        ASSERT_TRUE(serial.Load(Executable()));
        // Had this Load kept the first reference, the count would be 2 and the library would
        // outlive the binding.
        ASSERT_TRUE(serial.Load(Executable()));
        EXPECT_NE(GetModuleHandleW(path.c_str()), nullptr);
    }
    // One reference only was held: the library is gone with the binding.
    EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr);
}

TEST(Binding, CallsForwardArgumentsAndResultsUnchanged) {
    SimStateFolder folder;
    CACR120Dll serial;
    CACR120UDll usb;
    ASSERT_TRUE(serial.Load(Executable()));
    ASSERT_TRUE(usb.Load(Executable()));
    // GetModuleHandleW finds the libraries only because both bindings have mapped them, and it
    // adds no reference of its own.
    CSimControl serialSim(GetModuleHandleW((ExecutableDirectory() + L"ACR120.dll").c_str()));
    CSimControl usbSim(GetModuleHandleW((ExecutableDirectory() + L"ACR120U.dll").c_str()));
    ASSERT_TRUE(serialSim.IsComplete() && usbSim.IsComplete());
    serialSim.Reset();
    usbSim.Reset();

    serialSim.InjectResult("ACR120_Login", -4011, TRUE);
    BYTE key[6] = {1, 2, 3, 4, 5, 6};
    EXPECT_EQ(serial.ACR120_Login(3, 7, 36, 4, 29, key), -4011);
    EXPECT_EQ(serial.ACR120_Open(1, 0), -2000);
    const auto calls = serialSim.Journal();
    // The refused open counts too: the journal records calls whatever their result.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].arguments,
              (std::vector<std::string>{"3", "7", "36", "4", "29", "010203040506"}));
    EXPECT_EQ(calls[1].arguments, (std::vector<std::string>{"1", "0"}));

    EXPECT_EQ(usb.ACR120_Open(0), 0);
    usbSim.InjectResult("ACR120_Write", -3040, FALSE);
    BYTE data[16] = {0xAA};
    EXPECT_EQ(usb.ACR120_Write(0, 255, data), -3040);
    EXPECT_EQ(usb.ACR120_Login(0, 60, 0xBF, 31, nullptr), -3000);
    const auto login = usbSim.Calls("ACR120_Login");
    ASSERT_EQ(login.size(), 1u);
    // Numbers are journalled in decimal, so 0xBF reads 191, and a null key reaches the driver as
    // null.
    EXPECT_EQ(login[0].arguments, (std::vector<std::string>{"0", "60", "191", "31", "null"}));
    EXPECT_EQ(usb.ACR120_Close(0), 0);
}

} // namespace
