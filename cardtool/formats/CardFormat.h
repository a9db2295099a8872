// One card file format: whether a content is in it, and how it is read and
// written. Each format lives in a file of its own; CardFile.cpp chooses.
#pragma once

#include "cardtool/CardFile.h"

#include <string>

struct CCardFormat {
    CardFileFormat id;
    const wchar_t* name; // as messages name it
    // Whether the content, printable text, is in this format (raw takes any).
    bool (*detect)(const std::string& content);
    // False, saying why, for content the format does not hold.
    bool (*read)(const std::string& content, CCardImage& image, std::wstring& why);
    // False, saying why, for an image of a card size the format cannot hold.
    bool (*write)(const CCardImage& image, std::string& content, std::wstring& why);
};

const CCardFormat& RawCardFormat();
const CCardFormat& EmlCardFormat();
const CCardFormat& JsonCardFormat();
const CCardFormat& MctCardFormat();
const CCardFormat& FlipperCardFormat();
