// Resource identifiers of CardMemo.
#pragma once

#define IDD_MAINDLG 8
#define IDC_CHANGE 1006
#define IDC_LOAD 1007
#define IDC_SAVE 1008
#define IDC_CONNECT 1009
#define IDC_DISCONNECT 1010
#define IDC_CURRENT_KEY 1020
#define IDC_NEW_KEY 1021
#define IDC_NOTE 1022
#define IDC_USE_KEY 1023
#define IDC_USAGE 1024
#define IDC_USE_KEY_LABEL 1025
#define IDC_CURRENT_KEY_LABEL 1028
#define IDC_NEW_KEY_LABEL 1029
#define IDC_READER_LIST 1031
