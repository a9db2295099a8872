// Resource identifiers of CardWatch.
#pragma once

// Gives the numbers by which the dialog's code loads its icon and finds its controls.
#define IDR_MAINFRAME 128
#define IDD_CARDWATCH_DIALOG 102
#define IDC_CARD_TYPE_LABEL 1000
#define IDC_CARD_TYPE 1001
#define IDC_SERIAL_LABEL 1002
#define IDC_SERIAL 1003
#define IDC_CONNECT 1009
#define IDC_DISCONNECT 1010
#define IDC_READER_LIST 1031
