// What cardtool's commands share: the reader's port, progress on the
// console, card files on disk, and pieces of their output.
#pragma once

#include "cardtool/CardFile.h"
#include "cardtool/CommandText.h"
#include "readerkit/readerkit.h"

#include <optional>
#include <string>
#include <vector>

// Sets the port and opens the reader; a name that is no port is a tool error
// that says which names are (NoSuchPortText).
void Connect(CACR120Base& reader, const std::wstring& port);
// The port the command last connected to (empty before any): the place a
// failure of the kit's is said to be.
const std::wstring& CommandPort();
// "sector n of N" on stderr while a command works through a card, when a
// person watches the console; nothing when stderr goes to a file or pipe.
void ShowProgress(int sector, int sectors);
void EndProgress();
// A card file in any of the formats, recognised by its content; a tool error
// for one that cannot be read or is none. What it noticed goes to stderr.
CCardImage ReadCardFile(const std::wstring& path);
// Writes the image in the format the file name's extension asks for.
void WriteCardFile(const std::wstring& path, const CCardImage& image);
// A failure, on stderr as a line and, for a command asked for --json, on
// stdout as {"error": {"status": ..., "code": ..., "text": ...}} (status:
// readerkit.dll's number of a kit failure, code its stable name as StatusCode
// gives it; both null for a failure of cardtool's own).
void PrintFailure(bool json, const std::wstring& text, std::optional<long> status = std::nullopt);
// The numbers as a JSON array.
std::wstring JsonNumbers(const std::vector<BYTE>& numbers);

// How far a plan's writes got when they stopped: the blocks written, the one
// whose write reached the card and failed (it may or may not be there), and
// those not written.
struct CStoppedWrites {
    std::vector<BYTE> written;
    std::vector<BYTE> unknown;
    std::vector<BYTE> notWritten;
};
CStoppedWrites StoppedWrites(const std::vector<CMifareWrite>& writes,
                             const CMifareWriteProgress& progress);
// The blocks of the writes, in order.
std::vector<BYTE> WrittenBlocks(const std::vector<CMifareWrite>& writes);
// A writer that stopped with part of its plan on the card says so on stderr:
// the failure, the blocks of each kind (a block written twice named with
// which of its writes it is), what the card holds now and how to finish. The
// exit code of a command that stopped after writing part: 3.
int ReportStoppedWrites(const std::wstring& what, const std::vector<CMifareWrite>& writes,
                        const CMifareWriteProgress& progress, const std::wstring& why,
                        const std::wstring& state, const std::wstring& finish);
