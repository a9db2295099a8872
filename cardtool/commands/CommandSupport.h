// What cardtool's commands share: the reader's port, progress on the
// console, card files on disk, and pieces of their output.
#pragma once

#include "cardtool/CardFile.h"
#include "readerkit/readerkit.h"

#include <string>
#include <vector>

void Connect(CACR120Base& reader, const std::wstring& port);
// "sector n of N" on stderr while a command works through a card, when a
// person watches the console; nothing when stderr goes to a file or pipe.
void ShowProgress(int sector, int sectors);
void EndProgress();
// A card file in any of the formats, recognised by its content; a tool error
// for one that cannot be read or is none. What it noticed goes to stderr.
CCardImage ReadCardFile(const std::wstring& path);
// Writes the image in the format the file name's extension asks for.
void WriteCardFile(const std::wstring& path, const CCardImage& image);
// The system's text for a Win32 error.
std::wstring SystemText(DWORD error);
// The numbers as a JSON array.
std::wstring JsonNumbers(const std::vector<BYTE>& numbers);
