// Text for cardtool's --json output: a string as a JSON string literal.
#pragma once

#include <string>

inline std::wstring JsonString(const std::wstring& text) {
    std::wstring json = L"\"";
    for (wchar_t c : text) {
        switch (c) {
        case L'"':
            json += L"\\\"";
            break;
        case L'\\':
            json += L"\\\\";
            break;
        case L'\n':
            json += L"\\n";
            break;
        case L'\r':
            json += L"\\r";
            break;
        case L'\t':
            json += L"\\t";
            break;
        default:
            if (c < 0x20) {
                wchar_t escaped[8];
                swprintf(escaped, 8, L"\\u%04x", unsigned(c));
                json += escaped;
            } else {
                json += c;
            }
        }
    }
    return json + L"\"";
}
