#include "cardtool/PortText.h"

std::wstring NoSuchPortText(const std::wstring& port) {
    return L"no such port \"" + port + L"\": COM1–COM8, USB1–USB8, or PCSC: and a reader's name";
}
