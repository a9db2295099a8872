// CardMemo under a Russian (1251) and a Chinese (936) system code page; each
// test program runs the tests of the code page its LC_ALL gives.
#include "support/DialogFixture.h"
#include "support/DialogState.h"

#include "cardmemo/MainDlg.h"

namespace {

// Runs the CardMemo dialog on the simulated serial reader and checks how notes and access keys
// turn into bytes of the system's ANSI code page. A test connects the dialog, types into it from a
// script, and looks at the message box, the driver journal or the card's dump. GetACP is checked
// first, because the expected bytes and lengths hold under one code page alone.
const wchar_t kCaption[] = L"SDK sample : CardMemo";

class CardMemoCodePageTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        UseSystemAnsiCodePage();
        ASSERT_TRUE(serialSim.PutCard(L"COM1", L"card1k"));
    }
    void RunConnected(const std::function<void(CDialogDriver&)>& script) {
        CMainDlg dialog;
        RunDialog(dialog, kCaption, [&](CDialogDriver& d) {
            d.Click(IDC_CONNECT);
            // Waits until the connect has enabled the buttons; if it never does, the script is not
            // run.
            ASSERT_TRUE(
                ShowsState(d, CDialogState().Enabled({IDC_LOAD, IDC_SAVE, IDC_USE_KEY}, true)));
            script(d);
        });
    }
};

TEST_F(CardMemoCodePageTest, Cp1251CharacterOutsideComesBackAsTheDefaultCharacter) {
    ASSERT_EQ(GetACP(), 1251u) << "runs with LC_ALL=ru_RU.UTF-8";
    RunConnected([&](CDialogDriver& d) {
        d.ClickAndWait(IDC_LOAD);
        d.SetText(IDC_NOTE, L"Заметка 中");
        d.ClickAndWait(IDC_SAVE);
        d.ClickAndWait(IDC_LOAD);
        EXPECT_EQ(d.Text(IDC_NOTE), L"Заметка ?");
    });
    // Block 1 begins at byte 16 with the length, 9 for seven letters, a space and the '?'; the
    // text starts at byte 18.
    const std::vector<BYTE> dump = folder.CardDump(L"card1k");
    EXPECT_EQ(dump[16], 9) << "one byte per character in code page 1251";
    EXPECT_EQ(dump[18], 0xC7) << "З in code page 1251";
}

// "ł1" and "ś1" would both be the key "?1": such a key is refused before
// any login.
TEST_F(CardMemoCodePageTest, Cp1251KeyOutsideTheCodePageIsRefused) {
    ASSERT_EQ(GetACP(), 1251u) << "runs with LC_ALL=ru_RU.UTF-8";
    RunConnected([&](CDialogDriver& d) {
        d.SetText(IDC_USE_KEY, L"ł1");
        // Cleared after the connect, so the journal holds what the load does.
        serialSim.ClearJournal();
        d.Click(IDC_LOAD);
        CMessageBoxInfo box;
        ASSERT_TRUE(d.TakeMessageBox(box, 8000));
        EXPECT_EQ(box.caption, L"Error");
        EXPECT_EQ(box.text, L"80004005 : PCSCCard_Mifare : Код доступа содержит символ, которого "
                            L"нет в кодовой странице");
        EXPECT_TRUE(serialSim.Calls("ACR120_Login").empty()) << "no login with it";
    });
}

TEST_F(CardMemoCodePageTest, Cp936KeyOfMoreThanSixBytesIsTooLong) {
    ASSERT_EQ(GetACP(), 936u) << "runs with LC_ALL=zh_CN.UTF-8";
    RunConnected([&](CDialogDriver& d) {
        // Four characters, but two bytes apiece in code page 936: 8 bytes against the 6 of a key.
        d.SetText(IDC_USE_KEY, L"密码密码");
        serialSim.ClearJournal();
        d.Click(IDC_LOAD);
        CMessageBoxInfo box;
        ASSERT_TRUE(d.TakeMessageBox(box, 8000));
        EXPECT_EQ(box.caption, L"Error");
        EXPECT_EQ(box.text, L"80004005 : PCSCCard_Mifare : Access code is too long");
        EXPECT_TRUE(serialSim.Calls("ACR120_Read").empty()) << "nothing is read";
    });
}

} // namespace
