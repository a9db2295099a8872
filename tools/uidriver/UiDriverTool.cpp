// uidriver: drives a program's dialog from the command line, for scripted
// demonstrations. Prints what it reads as UTF-8; exit code 1 when a wait fails.
#include "tools/uidriver/DialogDriver.h"
#include "tools/Utf8.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const wchar_t kUsage[] =
    L"usage: uidriver COMMAND CAPTION [ARGUMENTS]\n"
    L"  wait CAPTION [MS]              wait for the window (default 10000 ms)\n"
    L"  click CAPTION ID               click the button\n"
    L"  clickwait CAPTION ID           click and wait until its handler has run\n"
    L"  waitenabled CAPTION ID [MS]    wait until the control is enabled\n"
    L"  text CAPTION ID                print the control's text\n"
    L"  settext CAPTION ID TEXT        set the control's text\n"
    L"  waittext CAPTION ID TEXT [MS]  wait until the control shows TEXT\n"
    L"  select CAPTION ID TEXT         select the list box item TEXT\n"
    L"  msgbox CAPTION [MS]            print a message box's caption and text, press OK\n"
    L"  close CAPTION                  end the dialog (Cancel)\n";

// A line of what was read, as UTF-8.
void Print(const std::wstring& text) {
    PrintText(stdout, text + L"\n");
}

// The time argument at index, or 10000 when the command line stops before it. Text that is no
// number converts to 0, so the wait then gets a limit of 0 ms.
DWORD Milliseconds(const std::vector<std::wstring>& args, size_t index) {
    return args.size() > index ? DWORD(std::wcstoul(args[index].c_str(), nullptr, 10)) : 10000;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    // Leaves out the program name: args[0] is the command, args[1] the caption, and the command's
    // own arguments start at args[2].
    const std::vector<std::wstring> args(argv + 1, argv + argc);
    if (args.size() < 2) {
        std::fwprintf(stderr, L"%ls", kUsage);
        return 2;
    }
    const std::wstring& command = args[0];
    // Only wait lets its MS argument bound this search. The other commands search for up to 10000
    // ms and start their own limit afterwards, so waitenabled with 3000 can take about 13 seconds
    // in all.
    const DWORD findLimit = command == L"wait" ? Milliseconds(args, 2) : 10000;
    HWND window = CDialogDriver::FindDialog(args[1].c_str(), findLimit);
    if (window == nullptr) {
        std::fwprintf(stderr, L"uidriver: no window \"%ls\"\n", args[1].c_str());
        return 1;
    }
    CDialogDriver dialog(window);
    // For wait and msgbox args[2] is a time rather than a control, and those branches never use
    // id.
    const int id = args.size() > 2 ? std::wcstol(args[2].c_str(), nullptr, 10) : 0;
    if (command == L"wait") {
        return 0;
    }
    if (command == L"click" && args.size() == 3) {
        // The choice for a button whose handler shows a message box: clickwait would wait for a
        // handler that cannot finish before the box is dismissed, which a later msgbox command
        // does.
        dialog.Click(id);
        return 0;
    }
    if (command == L"clickwait" && args.size() == 3) {
        dialog.ClickAndWait(id);
        return 0;
    }
    if (command == L"waitenabled" && args.size() >= 3) {
        return CDialogDriver::WaitUntil([&] { return dialog.IsEnabled(id); }, Milliseconds(args, 3))
                   ? 0
                   : 1;
    }
    if (command == L"text" && args.size() == 3) {
        Print(dialog.Text(id));
        return 0;
    }
    if (command == L"settext" && args.size() == 4) {
        dialog.SetText(id, args[3]);
        return 0;
    }
    if (command == L"waittext" && args.size() >= 4) {
        const bool shown = CDialogDriver::WaitUntil([&] { return dialog.Text(id) == args[3]; },
                                                    Milliseconds(args, 4));
        // Reads the text again after the wait and prints it on a timeout too, so a script can see
        // what the control held instead of TEXT.
        Print(dialog.Text(id));
        return shown ? 0 : 1;
    }
    // The caption given is that of the dialog showing the box; the box's own caption is part of
    // the output.
    if (command == L"msgbox") {
        CMessageBoxInfo box;
        if (!dialog.TakeMessageBox(box, Milliseconds(args, 2))) {
            std::fwprintf(stderr, L"uidriver: no message box\n");
            return 1;
        }
        Print(box.caption + L": " + box.text);
        return 0;
    }
    if (command == L"select" && args.size() == 4) {
        if (!dialog.SelectListItem(id, args[3])) {
            std::fwprintf(stderr, L"uidriver: no list item \"%ls\"\n", args[3].c_str());
            return 1;
        }
        return 0;
    }
    if (command == L"close") {
        // The same message a Cancel button sends, but posted, so the tool exits without waiting
        // for the dialog to end.
        dialog.Post(WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
        return 0;
    }
    // Reached by an unknown command and by a known one with the wrong number of arguments, in both
    // cases only after the window was found; without the window the exit code is 1.
    std::fwprintf(stderr, L"%ls", kUsage);
    return 2;
}
