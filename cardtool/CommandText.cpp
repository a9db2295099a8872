#include "cardtool/CommandText.h"

namespace {

// Characters no form of an argument keeps as they are in both cmd and
// PowerShell: quotes of every kind (PowerShell takes typographic ones for
// its own), the variable signs % and $, PowerShell's escape, and line ends.
const wchar_t kUnshowable[] = L"\"%$`\r\n\u201C\u201D\u201E\u2018\u2019\u201A";
// Characters that need the argument in quotes.
const wchar_t kNeedsQuotes[] = L" \t&|<>()^,;=!'@{}#";

} // namespace

std::wstring ShownArgument(const std::wstring& argument) {
    // An empty argument is dropped by Windows PowerShell 5.1 even quoted.
    if (argument.empty() || argument.find_first_of(kUnshowable) != std::wstring::npos) {
        return L"";
    }
    if (argument.find_first_of(kNeedsQuotes) == std::wstring::npos) {
        return argument;
    }
    return QuotedArgument(argument);
}

std::wstring QuotedArgument(const std::wstring& argument) {
    // Backslashes before the closing quote are doubled, so that the quote
    // still closes the argument.
    size_t trailing = 0;
    while (trailing < argument.size() && argument[argument.size() - 1 - trailing] == L'\\') {
        ++trailing;
    }
    return L"\"" + argument + std::wstring(trailing, L'\\') + L"\"";
}

std::wstring CommandText(const CCommandLine& line) {
    std::wstring text = L"cardtool";
    for (const std::wstring& argument : line.arguments) {
        const std::wstring shown = ShownArgument(argument);
        if (shown.empty()) {
            return L"";
        }
        text += L" " + shown;
    }
    return text;
}

std::wstring FinishText(const CCommandLine& line) {
    const std::wstring command = CommandText(line);
    return L"put the card back and run the same command again to finish" +
           (command.empty() ? std::wstring() : L": " + command);
}
