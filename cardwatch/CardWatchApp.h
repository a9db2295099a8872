// CardWatch's application object: runs the dialog modally; the program ends
// when the dialog does.
#pragma once

#include "winui/App.h"

class CCardWatchApp : public CWinApp {
public:
    BOOL InitInstance() override;
};

extern CCardWatchApp theApp;
