// CardMemo's dialog: connect to a reader, then load, edit and save a text note
// on the Mifare 1K/4K card in its field, and change the card's access key.
#pragma once

#include "cardmemo/resource.h"
#include "readerkit/readerkit.h"
#include "winui/Window.h"

#include <memory>

class CMainDlg;
using CMainDlgBase = CMonitorWindow<MsgChainEnd<CDialogImpl<CMainDlg>>, WM_CARD_EVENT>;

class CMainDlg : public CMainDlgBase {
public:
    enum { IDD = IDD_MAINDLG };

    WINUI_BEGIN_MSG_MAP()
    WINUI_MESSAGE_HANDLER(WM_DESTROY, OnDestroy)
    WINUI_MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
    WINUI_COMMAND_HANDLER(IDCANCEL, BN_CLICKED, OnExit)
    WINUI_COMMAND_HANDLER(IDC_CONNECT, BN_CLICKED, OnConnect)
    WINUI_COMMAND_HANDLER(IDC_DISCONNECT, BN_CLICKED, OnDisconnect)
    WINUI_COMMAND_HANDLER(IDC_CHANGE, BN_CLICKED, OnPersonalize)
    WINUI_COMMAND_HANDLER(IDC_LOAD, BN_CLICKED, OnLoad)
    WINUI_COMMAND_HANDLER(IDC_SAVE, BN_CLICKED, OnSave)
    WINUI_COMMAND_HANDLER(IDC_NOTE, EN_CHANGE, UpdateUsageCounter)
    WINUI_CHAIN_MSG_MAP(CMainDlgBase)
    WINUI_END_MSG_MAP()

    void OnCardInserted(WORD cardType) override;
    void OnCardRemoved() override;

    // The bytes of text the loaded card holds; 0 while no note is loaded.
    DWORD m_noteCapacity = 0;
    std::unique_ptr<CACR120Mifare> m_reader;

private:
    LRESULT OnDestroy(UINT, WPARAM, LPARAM);
    LRESULT OnInitDialog(UINT, WPARAM, LPARAM);
    void OnExit();
    void OnConnect();
    void OnDisconnect();
    void OnLoad();
    void OnSave();
    void OnPersonalize();
    void UpdateUsageCounter();

    // Disconnects and drops the card events the monitor posted before it stopped.
    void DisconnectReader();
    void ResetNoteView();
    void DisableCardControls();
    void EnableCardControls();
    // The note, when the action leaves one, follows the error's text.
    template <class Action> bool Guarded(Action&& action, const std::wstring* note = nullptr);
};
