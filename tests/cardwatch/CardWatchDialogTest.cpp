// CardWatch's dialog in-process under a virtual display.
#include "support/ChildProcess.h"
#include "support/DialogFixture.h"
#include "support/DialogState.h"
#include "support/ThreadlessReader.h"

#include "cardwatch/CardWatchDlg.h"

namespace {

const wchar_t kCaption[] = L"SDK sample : CardWatch";
const std::vector<int> kCardFields = {IDC_CARD_TYPE_LABEL, IDC_CARD_TYPE, IDC_SERIAL_LABEL,
                                      IDC_SERIAL};

using CardWatchDialogTest = DialogFixture;

// The rows of the dialog's state table.
CDialogState Disconnected() {
    return CDialogState()
        .Enabled({IDC_CONNECT}, true)
        .Enabled({IDC_DISCONNECT}, false)
        .Enabled(kCardFields, false)
        .Text(IDC_CARD_TYPE, L"")
        .Text(IDC_SERIAL, L"");
}

CDialogState CardShown(const std::wstring& type, const std::wstring& serial) {
    return CDialogState()
        .Enabled({IDC_CONNECT}, false)
        .Enabled({IDC_DISCONNECT}, true)
        .Enabled(kCardFields, true)
        .Text(IDC_CARD_TYPE, type)
        .Text(IDC_SERIAL, serial);
}

CDialogState ConnectedWithoutCard() {
    return CardShown(L"", L"");
}

TEST_F(CardWatchDialogTest, StartsDisconnectedWithSortedPortsAndTheFirstSelected) {
    CCardWatchDlg dialog;
    RunDialog(dialog, kCaption, [](CDialogDriver& d) {
        EXPECT_TRUE(ShowsState(d, Disconnected().Text(IDC_CARD_TYPE_LABEL, L"Card type :")));
        EXPECT_EQ(d.ListItems(IDC_READER_LIST), (std::vector<std::wstring>{L"COM1", L"COM3"}));
        EXPECT_EQ(d.ListSelection(IDC_READER_LIST), 0);
        // Without an owner it is centred over the work area.
        RECT window, area;
        ASSERT_TRUE(GetWindowRect(d.Dialog(), &window));
        ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
        EXPECT_NEAR(window.left - area.left, area.right - window.right, 1);
        EXPECT_NEAR(window.top - area.top, area.bottom - window.bottom, 1);
    });
}

TEST_F(CardWatchDialogTest, CardsComeAndGoWhileConnected) {
    ASSERT_TRUE(serialSim.PutCard(L"COM1", L"card4k"));
    CCardWatchDlg dialog;
    RunDialog(dialog, kCaption, [&](CDialogDriver& d) {
        // The card lying there at Connect is shown at once.
        d.Click(IDC_CONNECT);
        EXPECT_TRUE(ShowsState(d, CardShown(L"Mifare 4K", L"A1B2C3D4").Focus(IDC_DISCONNECT)));

        serialSim.TakeCard(L"COM1", nullptr);
        EXPECT_TRUE(ShowsState(d, ConnectedWithoutCard()));

        serialSim.PutCard(L"COM1", L"cardul");
        EXPECT_TRUE(ShowsState(d, CardShown(L"Mifare UltraLight", L"045162738495A6")));

        // Exchanged between two polls: removal, then the new card.
        serialSim.TakeCard(L"COM1", nullptr);
        serialSim.PutCard(L"COM1", L"card1k");
        d.Post(WM_CARD_EVENT, 0, 0);
        d.Post(WM_CARD_EVENT, (CARD_TYPE_MIFARE_1K << 16) | 1, 0);
        EXPECT_TRUE(ShowsState(d, CardShown(L"Mifare 1K", L"11223344")));

        d.Click(IDC_DISCONNECT);
        EXPECT_TRUE(ShowsState(d, Disconnected().Focus(IDC_CONNECT)));
    });
}

// A slow first poll is still in the driver when Disconnect is clicked; the
// arrival it posts on its way out must not be shown.
TEST_F(CardWatchDialogTest, DisconnectDuringASlowPollShowsNoLateCard) {
    ASSERT_TRUE(serialSim.PutCard(L"COM1", L"card1k"));
    serialSim.SetDelay("ACR120_ListTag", 1500);
    CQueueProbe<CCardWatchDlg> dialog;
    RunDialog(dialog, kCaption, [&](CDialogDriver& d) {
        d.ClickAndWait(IDC_CONNECT);
        d.ClickAndWait(IDC_DISCONNECT);
        EXPECT_FALSE(serialSim.Calls("ACR120_ListTag").empty()) << "the poll ran";
        // A late arrival would show its card, and its error box meanwhile.
        ASSERT_TRUE(dialog.HandlesWhatWasPosted(d));
        CMessageBoxInfo box;
        EXPECT_FALSE(d.TakeMessageBox(box, 0)) << "an error box for a late card";
        EXPECT_TRUE(ShowsState(d, Disconnected()));
    });
}

// The simulated USB reader is shown to port discovery, as a plugged-in one
// is: the list holds it, and a card on it with a type CardWatch does not know
// shows its serial number only.
TEST_F(CardWatchDialogTest, UsbReaderFromTheListWithACardOfUnknownType) {
    ASSERT_TRUE(usbSim.SetReader(L"USB1", TRUE));
    usbSim.SetTagType(4);
    ASSERT_TRUE(usbSim.PutCard(L"USB1", L"card1k"));
    CCardWatchDlg dialog;
    RunDialog(dialog, kCaption, [&](CDialogDriver& d) {
        EXPECT_EQ(d.ListItems(IDC_READER_LIST),
                  (std::vector<std::wstring>{L"COM1", L"COM3", L"USB1"}));
        SendMessageW(GetDlgItem(d.Dialog(), IDC_READER_LIST), LB_SETCURSEL, 2, 0);
        d.Click(IDC_CONNECT);
        EXPECT_TRUE(ShowsState(d, CardShown(L"", L"11223344")));
    });
}

// A PC/SC reader is listed after the serial ports, and its cards come and go
// as the service reports them.
TEST_F(CardWatchDialogTest, PcscReaderFromTheList) {
    ASSERT_TRUE(pcscSim.SetReader(kPcscPort, TRUE));
    ASSERT_TRUE(pcscSim.CreateCard(L"mini", 4, kUid1K));
    ASSERT_TRUE(pcscSim.CreateCard(L"plus2k", 6, kUid4K));
    ASSERT_TRUE(pcscSim.PutCard(kPcscPort, L"card4k"));
    CCardWatchDlg dialog;
    RunDialog(dialog, kCaption, [&](CDialogDriver& d) {
        EXPECT_EQ(d.ListItems(IDC_READER_LIST),
                  (std::vector<std::wstring>{L"COM1", L"COM3", kPcscPort}));
        SendMessageW(GetDlgItem(d.Dialog(), IDC_READER_LIST), LB_SETCURSEL, 2, 0);
        d.Click(IDC_CONNECT);
        EXPECT_TRUE(ShowsState(d, CardShown(L"Mifare 4K", L"A1B2C3D4").Focus(IDC_DISCONNECT)));
        pcscSim.TakeCard(kPcscPort, nullptr);
        EXPECT_TRUE(ShowsState(d, ConnectedWithoutCard()));
        pcscSim.PutCard(kPcscPort, L"cardul");
        EXPECT_TRUE(ShowsState(d, CardShown(L"Mifare UltraLight", L"045162738495A6")));
        pcscSim.TakeCard(kPcscPort, nullptr);
        pcscSim.PutCard(kPcscPort, L"mini");
        EXPECT_TRUE(ShowsState(d, CardShown(L"Mifare Mini", L"11223344")));
        pcscSim.TakeCard(kPcscPort, nullptr);
        pcscSim.PutCard(kPcscPort, L"plus2k");
        EXPECT_TRUE(ShowsState(d, CardShown(L"Mifare 2K", L"A1B2C3D4")));
        d.Click(IDC_DISCONNECT);
        EXPECT_TRUE(ShowsState(d, Disconnected().Focus(IDC_CONNECT)));
    });
}

TEST_F(CardWatchDialogTest, FailureWhileConnectingTheCardKeepsTheTypeShown) {
    CCardWatchDlg dialog;
    RunDialog(dialog, kCaption, [&](CDialogDriver& d) {
        d.Click(IDC_CONNECT);
        ASSERT_TRUE(ShowsState(d, ConnectedWithoutCard()));
        // An arrival for a card that is gone already.
        d.Post(WM_CARD_EVENT, (CARD_TYPE_MIFARE_1K << 16) | 1, 0);
        CMessageBoxInfo box;
        ASSERT_TRUE(d.TakeMessageBox(box, 5000));
        EXPECT_EQ(box.text, L"80004005 : ACR120 : No card in reachable range or card is not "
                            L"selected");
        EXPECT_EQ(box.caption, L"cardwatch_dialog_test");
        EXPECT_TRUE(ShowsState(d, CardShown(L"Mifare 1K", L"")));
        // The card was released: the monitor still sees a new card.
        serialSim.PutCard(L"COM1", L"card4k");
        EXPECT_TRUE(ShowsState(d, CardShown(L"Mifare 4K", L"A1B2C3D4")));
    });
}

TEST_F(CardWatchDialogTest, FailedConnectStaysDisconnectedAfterTheMessage) {
    CCardWatchDlg dialog;
    RunDialog(dialog, kCaption, [&](CDialogDriver& d) {
        SendMessageW(GetDlgItem(d.Dialog(), IDC_READER_LIST), LB_SETCURSEL, 1, 0); // COM3
        d.Click(IDC_CONNECT);
        CMessageBoxInfo box;
        ASSERT_TRUE(d.TakeMessageBox(box, 5000));
        EXPECT_EQ(box.text, L"80004005 : ACR120 : The port is invalid");
        EXPECT_TRUE(ShowsState(d, Disconnected()));
    });
}

// A monitor that cannot start leaves no connection behind: the error is shown
// and the port is closed again.
TEST_F(CardWatchDialogTest, AMonitorThatCannotStartIsAnErrorAndNoConnection) {
    ASSERT_TRUE(serialSim.PutCard(L"COM1", L"card1k"));
    CCardWatchDlg dialog;
    RunDialog(dialog, kCaption, [&](CDialogDriver& d) {
        ASSERT_TRUE(ShowsState(d, Disconnected()));
        dialog.m_pReader =
            std::make_unique<CThreadlessReader<CACR120Base>>(ERROR_NOT_ENOUGH_MEMORY);
        d.Click(IDC_CONNECT);
        CMessageBoxInfo box;
        ASSERT_TRUE(d.TakeMessageBox(box, 5000));
        EXPECT_EQ(box.text.substr(0, 24), L"80070008 : ACR120Base : ") << box.text;
        EXPECT_TRUE(ShowsState(d, Disconnected()));
        const auto calls = serialSim.Journal();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().entry, "ACR120_Close");
    });
}

TEST_F(CardWatchDialogTest, EmptyPortListConnectDoesNothing) {
    ports.Write({});
    SerialPortMap empty;
    CCardWatchDlg dialog;
    RunDialog(dialog, kCaption, [&](CDialogDriver& d) {
        EXPECT_TRUE(d.ListItems(IDC_READER_LIST).empty());
        EXPECT_EQ(d.ListSelection(IDC_READER_LIST), LB_ERR);
        d.ClickAndWait(IDC_CONNECT);
        CMessageBoxInfo box;
        EXPECT_FALSE(d.TakeMessageBox(box, 0)) << "the click has been handled";
        EXPECT_TRUE(ShowsState(d, Disconnected()));
    });
}

TEST_F(CardWatchDialogTest, CardTypeTexts) {
    EXPECT_STREQ(CardTypeText(1), L"Mifare 1K");
    EXPECT_STREQ(CardTypeText(2), L"Mifare 4K");
    EXPECT_STREQ(CardTypeText(3), L"Mifare UltraLight");
    EXPECT_STREQ(CardTypeText(4), L"Mifare Mini");
    EXPECT_STREQ(CardTypeText(5), L"Mifare 2K");
    EXPECT_STREQ(CardTypeText(0), L"");
    EXPECT_STREQ(CardTypeText(9), L"");
}

// Run in a copy of this program beside only ACR120U.dll: CardWatch starts,
// and Connect on COM1 is kit error 6, the dialog staying disconnected.
TEST(CardWatchWithoutDriver, ConnectShowsKitError6) {
    if (IsChildRun()) {
        CTestApp app;
        app.Run();
        SerialPortMap ports;
        ports.Write({{L"\\Device\\B", L"COM1"}});
        CCardWatchDlg dialog;
        CMessageBoxInfo box;
        std::thread driver([&] {
            const HWND window = CDialogDriver::FindDialog(kCaption, 15000);
            ASSERT_NE(window, nullptr);
            CDialogDriver d(window);
            d.Click(IDC_CONNECT);
            EXPECT_TRUE(d.TakeMessageBox(box, 8000));
            EXPECT_TRUE(ShowsState(d, Disconnected()));
            d.Post(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        });
        EXPECT_EQ(dialog.DoModal(nullptr), IDCANCEL);
        driver.join();
        EXPECT_EQ(box.text, L"80004005 : ACR120Base : Requested operation requires additional "
                            L"DLL that is missing or cannot be loaded");
        return;
    }
    EXPECT_EQ(RunCopyOfThisProgram({L"ACR120U.dll"}, L"CardWatchWithoutDriver.*"), 0);
}

} // namespace
