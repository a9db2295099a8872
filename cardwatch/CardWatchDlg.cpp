/*
 * Lets the user pick a reader port, connect to it and see the type and serial number of a card
 * that arrives. WM_INITDIALOG fills the list and creates the one reader object the later handlers
 * share. Connecting starts a monitor that reports to this window through WM_CARD_EVENT, and an
 * arrival opens a short card session to read the serial number. Disconnecting comes before queued
 * events are dropped, so that no late one fills the cleared fields again.
 */
#include "cardwatch/CardWatchDlg.h"

#include "winui/App.h"
#include "winui/ErrorGuard.h"

#include <vector>

namespace {

const int kCardFields[] = {IDC_CARD_TYPE_LABEL, IDC_CARD_TYPE, IDC_SERIAL_LABEL, IDC_SERIAL};

const wchar_t* Caption() {
    return CWinApp::Current() ? CWinApp::Current()->AppTitle() : L"cardwatch";
}

} // namespace

const wchar_t* CardTypeText(WORD cardType) {
    return CardTypeName(cardType);
}

CCardWatchDlg::CCardWatchDlg()
    : m_hIcon(::LoadIconW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDR_MAINFRAME))) {}

void CCardWatchDlg::EnableCardFields(bool enable) const {
    for (int id : kCardFields) {
        EnableDlgItem(id, enable);
    }
}

void CCardWatchDlg::ClearCardValues() const {
    SetDlgItemText(IDC_CARD_TYPE, L"");
    SetDlgItemText(IDC_SERIAL, L"");
}

// Takes only methods without parameters, so an action finds what it needs in the dialog's members.
bool CCardWatchDlg::Guarded(void (CCardWatchDlg::*action)()) {
    return RunGuarded(m_hWnd, Caption(), [&] { (this->*action)(); });
}

LRESULT CCardWatchDlg::OnInitDialog(UINT, WPARAM, LPARAM) {
    m_list.m_hWnd = GetDlgItem(IDC_READER_LIST);
    SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, LPARAM(m_hIcon));
    SendMessageW(m_hWnd, WM_SETICON, ICON_SMALL, LPARAM(m_hIcon));
    ClearCardValues();
    EnableCardFields(false);
    const bool ready = RunGuarded(m_hWnd, Caption(), [this] {
        std::vector<std::wstring> ports;
        EnumPorts(ports);
        for (const std::wstring& port : ports) {
            m_list.AddString(port.c_str());
        }
        m_list.SetCurSel(0);
        m_pReader = std::make_unique<CACR120Base>();
    });
    // Later handlers use m_pReader without a null test, so the dialog must not stay open when its
    // creation failed.
    if (!ready) {
        EndDialog(IDCANCEL);
    }
    return TRUE;
}

LRESULT CCardWatchDlg::OnPaint(UINT message, WPARAM wParam, LPARAM lParam) {
    if (!::IsIconic(m_hWnd)) {
        return ::DefWindowProcW(m_hWnd, message, wParam, lParam);
    }
    PAINTSTRUCT paint;
    HDC dc = ::BeginPaint(m_hWnd, &paint);
    ::SendMessageW(m_hWnd, WM_ICONERASEBKGND, WPARAM(dc), 0);
    RECT client;
    ::GetClientRect(m_hWnd, &client);
    // Centres the icon, rounding an odd remainder up: a client width of 37 and an icon of 32 give
    // x = 3.
    const int x = (client.right - ::GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - ::GetSystemMetrics(SM_CYICON) + 1) / 2;
    ::DrawIcon(dc, x, y, m_hIcon);
    ::EndPaint(m_hWnd, &paint);
    return 0;
}

LRESULT CCardWatchDlg::OnQueryDragIcon(UINT, WPARAM, LPARAM) {
    return LRESULT(m_hIcon);
}

void CCardWatchDlg::OnConnect() {
    // ConnectSelected fetches the text of the current selection, so without one there is nothing
    // to connect to.
    if (m_list.GetCurSel() == LB_ERR) {
        return;
    }
    Guarded(&CCardWatchDlg::ConnectSelected);
}

void CCardWatchDlg::ConnectSelected() {
    const std::wstring port = m_list.GetText(m_list.GetCurSel());
    EnableCardFields(false);
    m_pReader->SetPort(port.c_str());
    m_pReader->Connect();
    try {
        // Without its monitor the dialog would show a connection that never
        // sees a card.
        if (!m_pReader->StartMonitor(m_hWnd, WM_CARD_EVENT)) {
            throw CSystemException(HRESULT_FROM_WIN32(GetLastError()), SOURCE_READER);
        }
    } catch (...) {
        // Connect has already succeeded when the monitor fails to start; undoing it keeps the
        // reader in step with the buttons, which still offer Connect.
        DisconnectReader();
        throw;
    }
    // The order matters: the focus moves to Disconnect once that is enabled and before Connect is
    // disabled, since a disabled button that holds the focus would leave the keyboard without a
    // target. OnDisconnect does the same in reverse.
    EnableDlgItem(IDC_DISCONNECT, true);
    SetFocusTo(IDC_DISCONNECT);
    EnableCardFields(true);
    EnableDlgItem(IDC_CONNECT, false);
}

void CCardWatchDlg::DisconnectReader() {
    m_pReader->Disconnect();
    DiscardCardEvents(m_hWnd, WM_CARD_EVENT);
}

void CCardWatchDlg::OnDisconnect() {
    DisconnectReader();
    EnableDlgItem(IDC_CONNECT, true);
    SetFocusTo(IDC_CONNECT);
    EnableDlgItem(IDC_DISCONNECT, false);
    ClearCardValues();
    EnableCardFields(false);
}

void CCardWatchDlg::OnEnd() {
    EndDialog(IDCANCEL);
}

LRESULT CCardWatchDlg::OnCardEvent(UINT, WPARAM wParam, LPARAM) {
    // The low byte tells arrival from removal and the high word carries the card type: 0x00020001
    // is an arrival of type 2.
    if (LOBYTE(wParam) != 0) {
        OnCardArrived(HIWORD(wParam));
    } else {
        ClearCardValues();
    }
    return 0;
}

void CCardWatchDlg::OnCardArrived(WORD cardType) {
    // The type comes with the event, so it is shown even if reading the serial number then fails.
    SetDlgItemText(IDC_CARD_TYPE, CardTypeText(cardType));
    Guarded(&CCardWatchDlg::ShowArrivedCard);
}

void CCardWatchDlg::ShowArrivedCard() {
    {
        // The inner block ends the session as soon as the serial number is read; the bytes are
        // then taken from the reader's own buffer.
        CCardSession session(*m_pReader);
        m_pReader->GetSerialNumber();
    }
    const std::vector<BYTE>& serial = m_pReader->Data();
    // Two digits a byte and the terminating zero: a 4-byte serial number needs 9 characters.
    std::vector<wchar_t> text(serial.size() * 2 + 1);
    BytesToHex(serial.data(), serial.size(), text.data());
    SetDlgItemText(IDC_SERIAL, text.data());
}
