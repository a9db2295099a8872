// Runs a program's dialog modally on the test thread while a script drives it
// from a second thread, against the simulated drivers and a serial port map
// holding COM1 and COM3 (USB1 is added by the drivers' state, not listed).
#pragma once

#include "support/SerialPortMap.h"
#include "support/SimFixture.h"

#include "tools/uidriver/DialogDriver.h"
#include "winui/App.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

// A dialog that also answers a marker message, so that a test can tell when
// the dialog has handled everything posted to it before the marker.
template <class Dialog> class CQueueProbe : public Dialog {
public:
    static const UINT MARKER = WM_APP + 0x3F;

    BOOL ProcessWindowMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                              LRESULT& result, DWORD mapId) override {
        if (message == MARKER) {
            m_handledMarker = wParam;
            result = 0;
            return TRUE;
        }
        return Dialog::ProcessWindowMessage(window, message, wParam, lParam, result, mapId);
    }

    // Posts a marker and waits, with a bound, until the dialog has handled it.
    bool HandlesWhatWasPosted(const CDialogDriver& driver, DWORD timeoutMilliseconds = 5000) {
        const WPARAM marker = ++m_postedMarker;
        driver.Post(MARKER, marker, 0);
        return CDialogDriver::WaitUntil([&] { return m_handledMarker == marker; },
                                        timeoutMilliseconds);
    }

private:
    std::atomic<WPARAM> m_postedMarker{0};
    std::atomic<WPARAM> m_handledMarker{0};
};

// Gives the dialogs an application title: the test program's base name.
class CTestApp : public CWinApp {
public:
    BOOL InitInstance() override { return FALSE; }
};

class DialogFixture : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(serialSim.IsComplete() && usbSim.IsComplete() && pcscSim.IsComplete());
        app.Run();
        ports.Write({{L"\\Device\\A", L"COM3"}, {L"\\Device\\B", L"COM1"}});
        for (CSimControl* sim : {&serialSim, &usbSim}) {
            ASSERT_TRUE(sim->CreateCard(L"card1k", 1, kUid1K));
            ASSERT_TRUE(sim->CreateCard(L"card4k", 2, kUid4K));
            ASSERT_TRUE(sim->CreateCard(L"cardul", 3, kUidUltraLight));
        }
        HideUsbReadersFromPortDiscovery();
    }
    void TearDown() override { HideUsbReadersFromPortDiscovery(); }

    // A test may show a simulated USB reader to port discovery: the device
    // keys are in the prefix's registry, shared by every test.
    void HideUsbReadersFromPortDiscovery() {
        for (const wchar_t* port :
             {L"USB1", L"USB2", L"USB3", L"USB4", L"USB5", L"USB6", L"USB7", L"USB8"}) {
            usbSim.SetReader(port, FALSE);
        }
    }

    // Runs the dialog; the script gets a driver for it once it is shown, and
    // the dialog is cancelled after the script. Returns the dialog's result.
    template <class Dialog>
    INT_PTR RunDialog(Dialog& dialog, const wchar_t* caption,
                      const std::function<void(CDialogDriver&)>& script) {
        std::thread driver([&] {
            HWND window = CDialogDriver::FindDialog(caption, 15000);
            if (window == nullptr) {
                ADD_FAILURE() << "the dialog did not appear";
                return;
            }
            CDialogDriver driven(window);
            script(driven);
            driven.Post(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        });
        const INT_PTR result = dialog.DoModal(nullptr);
        driver.join();
        return result;
    }

    SimStateFolder folder;
    SerialPortMap ports;
    LoadedDriver serialDriver{L"ACR120.dll"};
    LoadedDriver usbDriver{L"ACR120U.dll"};
    // The smart card service: no PC/SC reader unless a test attaches one.
    LoadedDriver pcscDriver{L"winscard.dll"};
    CSimControl& serialSim = serialDriver.Control();
    CSimControl& usbSim = usbDriver.Control();
    CSimControl& pcscSim = pcscDriver.Control();
    CTestApp app;
};
