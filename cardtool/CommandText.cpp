#include "cardtool/CommandText.h"

std::wstring CommandText(const CCommandLine& line) {
    std::wstring text = L"cardtool";
    for (const std::wstring& argument : line.arguments) {
        // A quote, a percent or dollar sign or a backtick cannot be shown in
        // a form cmd and PowerShell both take as it stands.
        if (argument.find_first_of(L"\"%$`") != std::wstring::npos) {
            return L"";
        }
        const bool quote =
            argument.empty() || argument.find_first_of(L" \t&|<>()^,;=!'@{}") != std::wstring::npos;
        text += L" " + (quote ? L"\"" + argument + L"\"" : argument);
    }
    return text;
}

std::wstring FinishText(const CCommandLine& line) {
    const std::wstring command = CommandText(line);
    return L"put the card back and run the same command again to finish" +
           (command.empty() ? std::wstring() : L": " + command);
}
