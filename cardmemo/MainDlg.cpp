/*
 * Drives the dialog from connection to card: connecting starts the monitor, its events switch the
 * card controls, and Load, Save and Personalize each open a session, convert the key text and pass
 * the work to the note functions. Their reader work runs inside Guarded. The handlers share
 * m_reader, which OnInitDialog creates, and m_noteCapacity, which a load sets and ResetNoteView
 * clears.
 */
#include "cardmemo/MainDlg.h"

#include "cardmemo/NoteCard.h"
#include "winui/ErrorGuard.h"

#include <cwchar>
#include <vector>

namespace {

// Enabled and disabled together, in this order.
const int kCardControls[] = {
    IDC_CURRENT_KEY, IDC_CURRENT_KEY_LABEL, IDC_NEW_KEY, IDC_NEW_KEY_LABEL, IDC_CHANGE,
    IDC_USE_KEY,     IDC_USE_KEY_LABEL,     IDC_LOAD,    IDC_SAVE};
const int kKeyEdits[] = {IDC_CURRENT_KEY, IDC_NEW_KEY, IDC_USE_KEY};
const WPARAM kKeyLength = 6;

} // namespace

template <class Action> bool CMainDlg::Guarded(Action&& action, const std::wstring* note) {
    return RunGuarded(m_hWnd, L"Error", std::forward<Action>(action), note);
}

void CMainDlg::ResetNoteView() {
    SetDlgItemText(IDC_USAGE, L"");
    SetDlgItemText(IDC_NOTE, L"");
    EnableDlgItem(IDC_NOTE, false);
    ::UpdateWindow(GetDlgItem(IDC_NOTE));
    m_noteCapacity = 0;
}

void CMainDlg::DisableCardControls() {
    // The focus moves first, since a disabled control that keeps it would leave the keyboard
    // without a target.
    SetFocusTo(IDCANCEL);
    for (int id : kCardControls) {
        EnableDlgItem(id, false);
    }
}

void CMainDlg::EnableCardControls() {
    for (int id : kCardControls) {
        EnableDlgItem(id, true);
    }
    // Only after enabling, because a disabled control cannot take the focus.
    SetFocusTo(IDC_USE_KEY);
}

LRESULT CMainDlg::OnDestroy(UINT, WPARAM, LPARAM) {
    m_reader.reset();
    return 0;
}

LRESULT CMainDlg::OnInitDialog(UINT, WPARAM, LPARAM) {
    CenterWindow();
    ResetNoteView();
    DisableCardControls();
    for (int id : kKeyEdits) {
        SendDlgItemMessage(id, EM_LIMITTEXT, kKeyLength);
    }
    const bool ready = Guarded([this] {
        std::vector<std::wstring> ports;
        EnumPorts(ports);
        for (const std::wstring& port : ports) {
            SendDlgItemMessage(IDC_READER_LIST, LB_ADDSTRING, 0, LPARAM(port.c_str()));
        }
        SendDlgItemMessage(IDC_READER_LIST, LB_SETCURSEL, 0);
        m_reader = std::make_unique<CACR120Mifare>();
    });
    // Other handlers use m_reader without testing it, so the dialog does not stay open without
    // one.
    if (!ready) {
        EndDialog(IDCANCEL);
    }
    return 0;
}

void CMainDlg::OnExit() {
    EndDialog(IDCANCEL);
}

void CMainDlg::OnConnect() {
    CListBox readers;
    readers.m_hWnd = GetDlgItem(IDC_READER_LIST);
    const int selection = readers.GetCurSel();
    // With no ports listed nothing can be selected, and Connect does nothing.
    if (selection == LB_ERR) {
        return;
    }
    const std::wstring port = readers.GetText(selection);
    DisableCardControls();
    Guarded([&] {
        m_reader->SetPort(port.c_str());
        m_reader->Connect();
        try {
            if (!m_reader->StartMonitor(m_hWnd, WM_CARD_EVENT)) {
                throw CSystemException(HRESULT_FROM_WIN32(GetLastError()), SOURCE_READER);
            }
            EnableDlgItem(IDC_DISCONNECT, true);
            EnableDlgItem(IDC_CONNECT, false);
        } catch (...) {
            // Undoes the connection when the monitor fails to start, so the reader matches the
            // buttons, which still offer Connect.
            DisconnectReader();
            throw;
        }
    });
}

void CMainDlg::DisconnectReader() {
    m_reader->Disconnect();
    // Dropped after the disconnect; a card event left in the queue could otherwise enable the card
    // controls with no reader connected.
    DiscardCardEvents(m_hWnd, WM_CARD_EVENT);
}

void CMainDlg::OnDisconnect() {
    DisconnectReader();
    EnableDlgItem(IDC_CONNECT, true);
    EnableDlgItem(IDC_DISCONNECT, false);
    ResetNoteView();
    DisableCardControls();
}

void CMainDlg::OnCardInserted(WORD cardType) {
    // Cards of other types leave the controls disabled.
    if (cardType == CARD_TYPE_MIFARE_1K || cardType == CARD_TYPE_MIFARE_4K) {
        EnableCardControls();
    }
}

void CMainDlg::OnCardRemoved() {
    ResetNoteView();
    DisableCardControls();
}

void CMainDlg::OnLoad() {
    const std::wstring keyText = GetDlgItemText(IDC_USE_KEY);
    const bool loaded = Guarded([&] {
        CCardSession session(*m_reader);
        BYTE key[6];
        AccessKeyToKey(keyText, key);
        const std::string note = LoadNote(*m_reader, key);
        // Read after each load, as cards differ in size: 47 data blocks, for example, give 47 * 16
        // - 2 = 750 bytes.
        m_noteCapacity = NoteCapacity(*m_reader);
        ::SetDlgItemTextA(m_hWnd, IDC_NOTE, note.c_str());
        // Setting the text sends no EN_CHANGE.
        UpdateUsageCounter();
    });
    if (loaded) {
        EnableDlgItem(IDC_NOTE, true);
        // The limit restricts what the user types, not text set by code, so it can follow the
        // loaded note.
        SendDlgItemMessage(IDC_NOTE, EM_LIMITTEXT, m_noteCapacity);
    }
}

void CMainDlg::OnSave() {
    const std::wstring keyText = GetDlgItemText(IDC_USE_KEY);
    Guarded([&] {
        CCardSession session(*m_reader);
        BYTE key[6];
        AccessKeyToKey(keyText, key);
        // Converted first, so that SaveNote measures the text in bytes, as the capacity is; it
        // throws when the text is too long.
        SaveNote(*m_reader, key, WideToNarrow(GetDlgItemText(IDC_NOTE)));
    });
}

namespace {

// What a Personalize that stopped partway leaves: which sectors have the new
// key, so that the user runs it again with the same keys.
std::wstring RekeyNote(const CRekeyReport& report) {
    // Nothing was changed, so the error needs no addition. A negative uncertain means that no
    // sector is in doubt. With rekeyed = {0, 1} and uncertain = 2 the text begins "Sectors with
    // the new key: 0, 1. Sector 2 may have it too."
    if (report.rekeyed.empty() && report.uncertain < 0) {
        return L"";
    }
    std::wstring sectors;
    for (size_t i = 0; i < report.rekeyed.size(); ++i) {
        sectors += (i ? L", " : L"") + std::to_wstring(report.rekeyed[i]);
    }
    std::wstring note =
        L"Sectors with the new key: " + (sectors.empty() ? L"none" : sectors) + L".";
    if (report.uncertain >= 0) {
        note += L" Sector " + std::to_wstring(report.uncertain) + L" may have it too.";
    }
    return note + L" The other sectors keep the current key. Personalize again with the same "
                  L"keys to finish.";
}

} // namespace

void CMainDlg::OnPersonalize() {
    const std::wstring newKeyText = GetDlgItemText(IDC_NEW_KEY);
    ResetNoteView();
    // Declared outside the action because Guarded gets its address before the action runs and uses
    // the text after a failure.
    std::wstring note;
    Guarded(
        [&] {
            {
                // The inner block ends the session before the success box, which waits for the
                // user.
                CCardSession session(*m_reader);
                BYTE currentKey[6];
                BYTE newKey[6];
                AccessKeyToKey(GetDlgItemText(IDC_CURRENT_KEY), currentKey);
                AccessKeyToKey(newKeyText, newKey);
                CRekeyReport report;
                try {
                    PersonalizeCard(*m_reader, currentKey, newKey, &report);
                } catch (...) {
                    note = RekeyNote(report);
                    // Thrown on, so that Guarded still shows the error itself, with the note after
                    // it.
                    throw;
                }
            }
            SetFocusTo(IDC_USE_KEY);
            // The card now answers to the new key, so the next Load or Save starts with it.
            SetDlgItemText(IDC_USE_KEY, newKeyText.c_str());
            MessageBox(L"Code changed successfully !", L"Personalization",
                       MB_OK | MB_ICONINFORMATION);
        },
        &note);
}

void CMainDlg::UpdateUsageCounter() {
    wchar_t text[32];
    const unsigned length = unsigned(SendDlgItemMessage(IDC_NOTE, WM_GETTEXTLENGTH));
    // Shows, for example, "12 / 750". Two numbers of ten digits, the separator and the ending zero
    // take 24 characters, so 32 are enough.
    std::swprintf(text, 32, L"%u / %u", length, unsigned(m_noteCapacity));
    SetDlgItemText(IDC_USAGE, text);
}
