// What the text card formats share: hex digits, lines, trimmed text, blocks
// of 32 hex digits, and whole numbers read strictly.
#pragma once

#include "cardtool/CardFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The value of a hexadecimal digit, -1 for any other character.
int HexValue(char c);
// The byte as two upper-case hexadecimal digits.
std::string HexByte(std::uint8_t byte);
// The text without the blanks (space, tab, CR, LF) around it.
std::string Trim(const std::string& text);
bool StartsWith(const std::string& text, const char* prefix);
std::wstring Widen(const std::string& text);

// A text's lines one at a time, without copying the rest: a UTF-8 byte order
// mark is skipped, and a CR before the LF is no part of a line. The text
// must outlive the reader.
class CLineReader {
public:
    explicit CLineReader(const std::string& text);
    // The next line and its number from 1; false after the last.
    bool Next(std::string& line, size_t& number);

private:
    const std::string& m_text;
    size_t m_start;
    size_t m_number = 0;
};

// The first line that is not blank and not a '#' comment, trimmed; empty
// when there is none.
std::string FirstMeaningfulLine(const std::string& content);

// One block of 32 hex digits into bytes[0..15] and known[offset..offset+15];
// with dashes, a "-" stands for an unknown digit and makes its byte unknown.
bool ParseHexBlock(const std::string& text, bool dashes, std::uint8_t* bytes,
                   std::vector<bool>& known, size_t offset);
// A whole decimal number from 0 to maximum, blanks around it allowed and
// nothing else: no sign, no other character.
bool ReadWholeNumber(const std::string& text, int maximum, int& number);
// Block number block of the image as 32 hex digits; an unknown byte is "--"
// with dashes and "00" without.
std::string BlockHex(const CCardImage& image, size_t block, bool dashes);
// False, saying why, when the size is that of no card.
bool CheckCardSize(size_t size, std::wstring& why);
// False, saying why, when block 0 of the image does not hold a 4-byte UID,
// the SAK and the ATQA (bytes 0-3, 5, 6 and 7) all known: the format's
// identity fields are never filled with zeros.
bool HoldsIdentity(const CCardImage& image, const wchar_t* format, const wchar_t* fields,
                   std::wstring& why);
