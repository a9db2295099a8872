// What cardtool says of a name that is no port.
#pragma once

#include <string>

// "no such port "NAME": COM1–COM8, USB1–USB8, or PCSC: and a reader's name".
std::wstring NoSuchPortText(const std::wstring& port);
