// CardMemo's dialog in-process under a virtual display.
#include "support/ChildProcess.h"
#include "support/DialogFixture.h"
#include "support/DialogState.h"
#include "support/ThreadlessReader.h"

#include "cardmemo/MainDlg.h"

#include <algorithm>
#include <atomic>

namespace {

const wchar_t kCaption[] = L"SDK sample : CardMemo";
const std::vector<int> kCardControls = {
    IDC_CURRENT_KEY, IDC_CURRENT_KEY_LABEL, IDC_NEW_KEY, IDC_NEW_KEY_LABEL, IDC_CHANGE,
    IDC_USE_KEY,     IDC_USE_KEY_LABEL,     IDC_LOAD,    IDC_SAVE};

// The rows of the dialog's state table.
CDialogState Connection(bool connected, bool cardControls) {
    return CDialogState()
        .Enabled({IDC_CONNECT}, !connected)
        .Enabled({IDC_DISCONNECT}, connected)
        .Enabled(kCardControls, cardControls);
}

CDialogState NoNote(CDialogState state) {
    return state.Enabled({IDC_NOTE}, false).Text(IDC_NOTE, L"").Text(IDC_USAGE, L"");
}

CDialogState NotConnected() {
    return NoNote(Connection(false, false));
}

CDialogState ConnectedWithoutUsableCard() {
    return NoNote(Connection(true, false));
}

CDialogState CardPresent() {
    return NoNote(Connection(true, true));
}

CDialogState NoteLoaded(const std::wstring& note, const std::wstring& usage) {
    return Connection(true, true)
        .Enabled({IDC_NOTE}, true)
        .Text(IDC_NOTE, note)
        .Text(IDC_USAGE, usage);
}

// The dialog, counting the card arrivals it has handled.
class CObservedMainDlg : public CMainDlg {
public:
    void OnCardInserted(WORD cardType) override {
        CMainDlg::OnCardInserted(cardType);
        m_lastArrival = cardType;
        ++m_arrivals;
    }

    std::atomic<int> m_arrivals{0};
    std::atomic<int> m_lastArrival{-1};
};

class CardMemoDialogTest : public DialogFixture {
protected:
    void SetUp() override {
        DialogFixture::SetUp();
        UseSystemAnsiCodePage(); // as the program entry does
    }

    // Runs the dialog connected to COM1 with the card on it.
    void RunConnected(const wchar_t* card, const std::function<void(CDialogDriver&)>& script) {
        if (card != nullptr) {
            ASSERT_TRUE(serialSim.PutCard(L"COM1", card));
        }
        CMainDlg dialog;
        RunDialog(dialog, kCaption, [&](CDialogDriver& d) {
            d.Click(IDC_CONNECT);
            ASSERT_TRUE(ShowsState(d, card ? CardPresent() : ConnectedWithoutUsableCard()));
            script(d);
        });
    }

    // Clicks and expects a message box with this caption and text.
    static void ExpectBox(const CDialogDriver& d, int button, const std::wstring& caption,
                          const std::wstring& text) {
        d.Click(button);
        CMessageBoxInfo box;
        ASSERT_TRUE(d.TakeMessageBox(box, 8000)) << "no box for " << button;
        EXPECT_EQ(box.caption, caption);
        EXPECT_EQ(box.text, text);
    }

    std::vector<BYTE> Dump(const wchar_t* card) { return folder.CardDump(card); }
};

TEST_F(CardMemoDialogTest, StatesFromStartToNoteLoaded) {
    CMainDlg dialog;
    ASSERT_TRUE(serialSim.PutCard(L"COM1", L"card1k"));
    RunDialog(dialog, kCaption, [&](CDialogDriver& d) {
        EXPECT_TRUE(ShowsState(d, NotConnected().Focus(IDCANCEL)));
        EXPECT_EQ(d.ListItems(IDC_READER_LIST), (std::vector<std::wstring>{L"COM1", L"COM3"}));
        EXPECT_EQ(d.ListSelection(IDC_READER_LIST), 0);

        // Connected; the card lying there arrives at the first poll.
        d.Click(IDC_CONNECT);
        EXPECT_TRUE(ShowsState(d, CardPresent().Focus(IDC_USE_KEY)));

        // Load does not move the focus.
        d.ClickAndWait(IDC_LOAD);
        EXPECT_TRUE(ShowsState(d, NoteLoaded(L"", L"0 / 750").Focus(IDC_USE_KEY)));

        d.Type(IDC_NOTE, L"hello\r\nworld");
        EXPECT_TRUE(ShowsState(d, NoteLoaded(L"hello\r\nworld", L"12 / 750")));

        serialSim.TakeCard(L"COM1", nullptr);
        EXPECT_TRUE(ShowsState(d, ConnectedWithoutUsableCard().Focus(IDCANCEL)));

        d.Click(IDC_DISCONNECT);
        EXPECT_TRUE(ShowsState(d, NotConnected()));
    });
}

TEST_F(CardMemoDialogTest, SaveAndLoadFullNotesOnBothCardTypes) {
    struct Case {
        const wchar_t* card;
        size_t capacity;
    };
    for (const Case& c : {Case{L"card1k", 750}, Case{L"card4k", 3438}}) {
        RunConnected(c.card, [&](CDialogDriver& d) {
            d.ClickAndWait(IDC_LOAD);
            const std::wstring full(c.capacity, L'm');
            d.SetText(IDC_NOTE, full);
            d.ClickAndWait(IDC_SAVE);
            d.SetText(IDC_NOTE, L"");
            d.ClickAndWait(IDC_LOAD);
            const std::wstring counter =
                std::to_wstring(c.capacity) + L" / " + std::to_wstring(c.capacity);
            EXPECT_TRUE(ShowsState(d, NoteLoaded(full, counter)));
            // The edit takes no further character.
            d.Type(IDC_NOTE, full + L"x");
            EXPECT_TRUE(ShowsState(d, NoteLoaded(full, counter)));
        });
        serialSim.TakeCard(L"COM1", nullptr);
        const std::vector<BYTE> dump = Dump(c.card);
        EXPECT_EQ(dump[16], BYTE(c.capacity & 0xFF));
        EXPECT_EQ(dump[17], BYTE(c.capacity >> 8));
    }
}

// The walk on a PC/SC reader: connect from the list, save, load, and the
// card taken away.
TEST_F(CardMemoDialogTest, NoteOnAPcscReader) {
    ASSERT_TRUE(pcscSim.SetReader(kPcscPort, TRUE));
    ASSERT_TRUE(pcscSim.PutCard(kPcscPort, L"card1k"));
    CMainDlg dialog;
    RunDialog(dialog, kCaption, [&](CDialogDriver& d) {
        EXPECT_EQ(d.ListItems(IDC_READER_LIST),
                  (std::vector<std::wstring>{L"COM1", L"COM3", kPcscPort}));
        SendMessageW(GetDlgItem(d.Dialog(), IDC_READER_LIST), LB_SETCURSEL, 2, 0);
        d.Click(IDC_CONNECT);
        EXPECT_TRUE(ShowsState(d, CardPresent().Focus(IDC_USE_KEY)));
        d.ClickAndWait(IDC_LOAD);
        d.SetText(IDC_NOTE, L"on a PC/SC reader");
        d.ClickAndWait(IDC_SAVE);
        d.SetText(IDC_NOTE, L"");
        d.ClickAndWait(IDC_LOAD);
        EXPECT_TRUE(ShowsState(d, NoteLoaded(L"on a PC/SC reader", L"17 / 750")));
        pcscSim.TakeCard(kPcscPort, nullptr);
        EXPECT_TRUE(ShowsState(d, ConnectedWithoutUsableCard().Focus(IDCANCEL)));
        d.Click(IDC_DISCONNECT);
        EXPECT_TRUE(ShowsState(d, NotConnected()));
    });
    const std::vector<BYTE> dump = Dump(L"card1k");
    EXPECT_EQ(std::string(dump.begin() + 18, dump.begin() + 18 + 17), "on a PC/SC reader");
}

TEST_F(CardMemoDialogTest, OverlongStoredLengthLoadsAnEmptyNoteAndWritesNothing) {
    // A card written by something else: length 751.
    std::vector<BYTE> dump = Dump(L"card1k");
    dump[16] = 0xEF;
    dump[17] = 0x02;
    ASSERT_TRUE(folder.WriteCardDump(L"card1k", dump));
    RunConnected(L"card1k", [&](CDialogDriver& d) {
        serialSim.ClearJournal();
        d.ClickAndWait(IDC_LOAD);
        EXPECT_TRUE(ShowsState(d, NoteLoaded(L"", L"0 / 750")));
        EXPECT_TRUE(serialSim.Calls("ACR120_Write").empty());
    });
}

// Sector 5 lets only key B write: a note that reaches it is refused before
// anything is written; a shorter one is saved.
TEST_F(CardMemoDialogTest, ANoteThatKeyAMayNotWriteWholeWritesNothing) {
    std::vector<BYTE> dump = Dump(L"card1k");
    BYTE* trailer = &dump[(5 * 4 + 3) * 16];
    const BYTE writeB[3] = {0x78, 0x77, 0x88}; // data: read A|B, write B; trailer 011
    std::copy(writeB, writeB + 3, trailer + 6);
    ASSERT_TRUE(folder.WriteCardDump(L"card1k", dump));
    RunConnected(L"card1k", [&](CDialogDriver& d) {
        d.ClickAndWait(IDC_LOAD);
        d.SetText(IDC_NOTE, std::wstring(300, L'n'));
        ExpectBox(d, IDC_SAVE, L"Error", L"80004005 : PCSCCard_Mifare : Token access denied");
        EXPECT_EQ(Dump(L"card1k"), dump) << "not a byte of it";
        d.SetText(IDC_NOTE, std::wstring(100, L's'));
        d.ClickAndWait(IDC_SAVE);
        CMessageBoxInfo box;
        EXPECT_FALSE(d.TakeMessageBox(box, 0)) << box.text;
    });
    EXPECT_EQ(Dump(L"card1k")[16], 100);
}

TEST_F(CardMemoDialogTest, ZeroByteEndsTheNoteAndSaveWithoutLoadWritesAnEmptyNote) {
    // Length 5, text "ab", a zero byte, "cd" in block 1.
    std::vector<BYTE> dump = Dump(L"card4k");
    const BYTE record[7] = {5, 0, 'a', 'b', 0, 'c', 'd'};
    std::copy(record, record + 7, dump.begin() + 16);
    ASSERT_TRUE(folder.WriteCardDump(L"card4k", dump));
    RunConnected(L"card4k", [&](CDialogDriver& d) {
        d.ClickAndWait(IDC_LOAD);
        EXPECT_TRUE(ShowsState(d, NoteLoaded(L"ab", L"2 / 3438")));
        // A new arrival resets the view; Save then writes an empty note.
        serialSim.TakeCard(L"COM1", nullptr);
        ASSERT_TRUE(ShowsState(d, ConnectedWithoutUsableCard()));
        serialSim.PutCard(L"COM1", L"card4k");
        ASSERT_TRUE(ShowsState(d, CardPresent()));
        d.ClickAndWait(IDC_SAVE);
    });
    EXPECT_EQ(Dump(L"card4k")[16], 0);
    EXPECT_EQ(Dump(L"card4k")[17], 0);
}

TEST_F(CardMemoDialogTest, PersonalizeThenOnlyTheNewKeyWorks) {
    RunConnected(L"card1k", [&](CDialogDriver& d) {
        d.ClickAndWait(IDC_LOAD);
        d.SetText(IDC_NOTE, L"old note");
        d.ClickAndWait(IDC_SAVE);
        d.SetText(IDC_NEW_KEY, L"k3y");
        ExpectBox(d, IDC_CHANGE, L"Personalization", L"Code changed successfully !");
        EXPECT_TRUE(ShowsState(d, CardPresent().Text(IDC_USE_KEY, L"k3y").Focus(IDC_USE_KEY)));

        // The note was emptied.
        d.ClickAndWait(IDC_LOAD);
        EXPECT_TRUE(ShowsState(d, NoteLoaded(L"", L"0 / 750")));

        // A failed Load leaves the state.
        d.SetText(IDC_USE_KEY, L"");
        ExpectBox(d, IDC_LOAD, L"Error", L"80004005 : ACR120 : Login failed");
        EXPECT_TRUE(ShowsState(d, NoteLoaded(L"", L"0 / 750")));

        // The refused login halted the card; the next Load selects it again.
        d.SetText(IDC_USE_KEY, L"k3y");
        d.ClickAndWait(IDC_LOAD);
        CMessageBoxInfo box;
        EXPECT_FALSE(d.TakeMessageBox(box, 0)) << box.text;
        EXPECT_TRUE(ShowsState(d, NoteLoaded(L"", L"0 / 750").Text(IDC_USE_KEY, L"k3y")));
    });
    const std::vector<BYTE> dump = Dump(L"card1k");
    for (int sector = 0; sector < 16; ++sector) {
        const BYTE* trailer = &dump[size_t(sector * 4 + 3) * 16];
        EXPECT_EQ(std::vector<BYTE>(trailer, trailer + 16),
                  (std::vector<BYTE>{'k', '3', 'y', 0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x80, 0x00, 0xFF,
                                     0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    }
}

// An earlier Personalize re-keyed sectors 0 to 4 and stopped; this one fails
// at its first trailer write. The box names the sectors with the new key, the
// current key stays in Use access key, and the same Personalize again
// accepts the sectors that carry the new key and finishes.
TEST_F(CardMemoDialogTest, APersonalizeThatStopsNamesItsSectorsAndFinishesWhenRunAgain) {
    const std::vector<BYTE> rekeyed = {'k',  '3',  'y',  0xFF, 0xFF, 0xFF, 0xFF, 0x07,
                                       0x80, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::vector<BYTE> card = Dump(L"card1k");
    for (int sector = 0; sector < 5; ++sector) {
        std::copy(rekeyed.begin(), rekeyed.end(), card.begin() + (sector * 4 + 3) * 16);
    }
    ASSERT_TRUE(folder.WriteCardDump(L"card1k", card));
    RunConnected(L"card1k", [&](CDialogDriver& d) {
        d.SetText(IDC_NEW_KEY, L"k3y");
        serialSim.InjectResult("ACR120_Write", -3000, FALSE);
        ExpectBox(d, IDC_CHANGE, L"Error",
                  L"80004005 : ACR120 : No card in reachable range or card is not selected\n\n"
                  L"Sectors with the new key: 0, 1, 2, 3, 4. Sector 5 may have it too. The other "
                  L"sectors keep the current key. Personalize again with the same keys to "
                  L"finish.");
        EXPECT_TRUE(ShowsState(d, CardPresent().Text(IDC_USE_KEY, L"")));
        ExpectBox(d, IDC_CHANGE, L"Personalization", L"Code changed successfully !");
        EXPECT_TRUE(ShowsState(d, CardPresent().Text(IDC_USE_KEY, L"k3y").Focus(IDC_USE_KEY)));
    });
    const std::vector<BYTE> after = Dump(L"card1k");
    for (int sector = 0; sector < 16; ++sector) {
        EXPECT_EQ(std::vector<BYTE>(after.begin() + (sector * 4 + 3) * 16,
                                    after.begin() + (sector * 4 + 4) * 16),
                  rekeyed)
            << "sector " << sector;
    }
}

TEST_F(CardMemoDialogTest, WrongCurrentKeyChangesNoTrailer) {
    const std::vector<BYTE> before = Dump(L"card4k");
    RunConnected(L"card4k", [&](CDialogDriver& d) {
        d.ClickAndWait(IDC_LOAD);
        d.SetText(IDC_CURRENT_KEY, L"wrong");
        d.SetText(IDC_NEW_KEY, L"new");
        d.SetText(IDC_USE_KEY, L"same");
        ExpectBox(d, IDC_CHANGE, L"Error", L"80004005 : ACR120 : Login failed");
        // The note view was reset first; the key stays.
        EXPECT_TRUE(ShowsState(d, CardPresent().Text(IDC_USE_KEY, L"same")));
    });
    EXPECT_EQ(Dump(L"card4k"), before);
}

// A monitor that cannot start leaves no connection behind: the error is shown
// and the port is closed again.
TEST_F(CardMemoDialogTest, AMonitorThatCannotStartIsAnErrorAndNoConnection) {
    ASSERT_TRUE(serialSim.PutCard(L"COM1", L"card1k"));
    CMainDlg dialog;
    RunDialog(dialog, kCaption, [&](CDialogDriver& d) {
        ASSERT_TRUE(ShowsState(d, NotConnected()));
        dialog.m_reader =
            std::make_unique<CThreadlessReader<CACR120Mifare>>(ERROR_NOT_ENOUGH_MEMORY);
        d.Click(IDC_CONNECT);
        CMessageBoxInfo box;
        ASSERT_TRUE(d.TakeMessageBox(box, 8000));
        EXPECT_EQ(box.text.substr(0, 24), L"80070008 : ACR120Base : ") << box.text;
        EXPECT_TRUE(ShowsState(d, NotConnected()));
        const auto calls = serialSim.Journal();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().entry, "ACR120_Close");
    });
}

TEST_F(CardMemoDialogTest, UltraLightLeavesTheCardControlsDisabled) {
    ASSERT_TRUE(serialSim.PutCard(L"COM1", L"cardul"));
    CObservedMainDlg dialog;
    RunDialog(dialog, kCaption, [&](CDialogDriver& d) {
        d.Click(IDC_CONNECT);
        ASSERT_TRUE(CDialogDriver::WaitUntil([&] { return dialog.m_arrivals > 0; }, 5000));
        EXPECT_EQ(dialog.m_lastArrival, CARD_TYPE_MIFARE_ULTRALIGHT);
        EXPECT_TRUE(ShowsState(d, ConnectedWithoutUsableCard()));
    });
}

// CardMemo's lists of data blocks are a 1K's and a 4K's: the other Classic
// cards leave the note's controls disabled.
TEST_F(CardMemoDialogTest, AMiniOrA2KCardLeavesTheCardControlsDisabled) {
    ASSERT_TRUE(pcscSim.SetReader(kPcscPort, TRUE));
    ASSERT_TRUE(pcscSim.CreateCard(L"mini", 4, kUid1K));
    ASSERT_TRUE(pcscSim.CreateCard(L"plus2k", 6, kUid4K));
    for (const auto& card : {std::make_pair(L"mini", CARD_TYPE_MIFARE_MINI),
                             std::make_pair(L"plus2k", CARD_TYPE_MIFARE_2K)}) {
        ASSERT_TRUE(pcscSim.PutCard(kPcscPort, card.first));
        CObservedMainDlg dialog;
        RunDialog(dialog, kCaption, [&](CDialogDriver& d) {
            SendMessageW(GetDlgItem(d.Dialog(), IDC_READER_LIST), LB_SETCURSEL, 2, 0);
            d.Click(IDC_CONNECT);
            ASSERT_TRUE(CDialogDriver::WaitUntil([&] { return dialog.m_arrivals > 0; }, 5000));
            EXPECT_EQ(dialog.m_lastArrival, card.second);
            EXPECT_TRUE(ShowsState(d, ConnectedWithoutUsableCard()));
        });
        pcscSim.TakeCard(kPcscPort, nullptr);
    }
}

TEST_F(CardMemoDialogTest, ClosingWhileConnectedStopsTheMonitorAndClosesThePort) {
    RunConnected(L"card1k", [&](CDialogDriver&) { serialSim.ClearJournal(); });
    const auto calls = serialSim.Journal();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().entry, "ACR120_Close");
    serialSim.ClearJournal();
    Sleep(1200);
    EXPECT_TRUE(serialSim.Journal().empty());
}

// A slow first poll is still in the driver when Disconnect is clicked; the
// arrival it posts on its way out must not enable the card controls.
TEST_F(CardMemoDialogTest, DisconnectDuringASlowPollLeavesItNotConnected) {
    ASSERT_TRUE(serialSim.PutCard(L"COM1", L"card1k"));
    serialSim.SetDelay("ACR120_ListTag", 1500);
    CQueueProbe<CObservedMainDlg> dialog;
    RunDialog(dialog, kCaption, [&](CDialogDriver& d) {
        d.ClickAndWait(IDC_CONNECT);
        d.ClickAndWait(IDC_DISCONNECT);
        EXPECT_FALSE(serialSim.Calls("ACR120_ListTag").empty()) << "the poll ran";
        ASSERT_TRUE(dialog.HandlesWhatWasPosted(d));
        EXPECT_EQ(dialog.m_arrivals, 0);
        EXPECT_TRUE(ShowsState(d, NotConnected()));
    });
}

TEST_F(CardMemoDialogTest, KeyEditsTakeSixCharacters) {
    CMainDlg dialog;
    RunDialog(dialog, kCaption, [&](CDialogDriver& d) {
        for (int id : {IDC_CURRENT_KEY, IDC_NEW_KEY, IDC_USE_KEY}) {
            d.Type(id, L"1234567");
            EXPECT_EQ(d.Text(id), L"123456") << "edit " << id;
        }
    });
}

// Run in a copy of this program beside only ACR120.dll: CardMemo starts (the
// drivers are bound when an ACR120 port is connected), and Connect on COM1
// is kit error 6, the dialog staying not connected.
TEST(CardMemoWithoutDriver, ConnectShowsKitError6) {
    if (IsChildRun()) {
        CTestApp app;
        app.Run();
        UseSystemAnsiCodePage();
        SerialPortMap ports;
        ports.Write({{L"\\Device\\B", L"COM1"}});
        CMainDlg dialog;
        CMessageBoxInfo box;
        std::thread driver([&] {
            const HWND window = CDialogDriver::FindDialog(kCaption, 15000);
            ASSERT_NE(window, nullptr);
            CDialogDriver d(window);
            d.Click(IDC_CONNECT);
            EXPECT_TRUE(d.TakeMessageBox(box, 8000));
            EXPECT_TRUE(ShowsState(d, NotConnected()));
            d.Post(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        });
        dialog.DoModal(nullptr);
        driver.join();
        EXPECT_EQ(box.text, L"80004005 : ACR120Base : Requested operation requires additional "
                            L"DLL that is missing or cannot be loaded");
        return;
    }
    EXPECT_EQ(RunCopyOfThisProgram({L"ACR120.dll"}, L"CardMemoWithoutDriver.*"), 0);
}

} // namespace
