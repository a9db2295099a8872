// CardWatch's dialog: the reader list, Connect and Disconnect, and the type and
// serial number of the card in the field, as the card monitor reports cards.
#pragma once

#include "cardwatch/resource.h"
#include "readerkit/readerkit.h"
#include "winui/Window.h"

#include <memory>

class CCardWatchDlg : public CDialog<CCardWatchDlg> {
public:
    enum { IDD = IDD_CARDWATCH_DIALOG };

    CCardWatchDlg();

    WINUI_BEGIN_MSG_MAP()
    WINUI_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    WINUI_MESSAGE_HANDLER(WM_PAINT, OnPaint)
    WINUI_MESSAGE_HANDLER(WM_QUERYDRAGICON, OnQueryDragIcon)
    WINUI_MESSAGE_HANDLER(WM_CARD_EVENT, OnCardEvent)
    WINUI_COMMAND_HANDLER(IDC_CONNECT, BN_CLICKED, OnConnect)
    WINUI_COMMAND_HANDLER(IDC_DISCONNECT, BN_CLICKED, OnDisconnect)
    // OK and Cancel end the dialog, as the framework's defaults do.
    WINUI_COMMAND_HANDLER(IDOK, BN_CLICKED, OnEnd)
    WINUI_COMMAND_HANDLER(IDCANCEL, BN_CLICKED, OnEnd)
    WINUI_END_MSG_MAP()

    HICON m_hIcon;
    CListBox m_list;
    std::unique_ptr<CACR120Base> m_pReader;

protected:
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM);
    LRESULT OnPaint(UINT, WPARAM, LPARAM);
    LRESULT OnQueryDragIcon(UINT, WPARAM, LPARAM);
    LRESULT OnCardEvent(UINT, WPARAM wParam, LPARAM);
    void OnConnect();
    void OnDisconnect();
    void OnEnd();
    void OnCardArrived(WORD cardType);

private:
    void EnableCardFields(bool enable) const;
    void ClearCardValues() const;
    bool Guarded(void (CCardWatchDlg::*action)());
    void ConnectSelected();
    // Disconnects and drops the card events the monitor posted before it stopped.
    void DisconnectReader();
    void ShowArrivedCard();
};

// The text CardWatch shows for a card type; empty for an unknown type.
const wchar_t* CardTypeText(WORD cardType);
