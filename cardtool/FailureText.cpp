#include "cardtool/FailureText.h"

#include <cstdio>
#include <iterator>

namespace {

struct CWords {
    long code;
    const wchar_t* words;
};

// What a card owner can act on, by reader (driver) result.
const CWords kReaderWords[] = {
    {-1000, L"the reader's driver failed inside"},
    {-2000, L"no reader answers on this port"},
    {-2010, L"another program has the port open"},
    {-2020, L"the reader's connection was lost: open it again"},
    {-2030, L"the reader's driver refused an argument"},
    {-3000, L"no card is in the reader's field, or it left"},
    {-3010, L"the reader could not read the block back after writing it"},
    {-3020, L"the block is no value block"},
    {-3030, L"the card refused the operation"},
    {-3040, L"the reader failed"},
    {-4010, L"the key stored in the reader is malformed"},
    {-4011, L"the card refused the key: a wrong key, or no such sector"},
    {-4012, L"the card's access conditions do not let the key do this"},
    {-4020, L"the reader could not read after writing"},
    {-4030, L"the value would fall below 0: the card refused it"},
    {-4031, L"the value would overflow: the card refused it"},
    {-4032, L"the card refused the value operation"},
    {-4033, L"the block is no value block"},
    {-4034, L"the card's access conditions do not let the key change the value"},
};

// By kit error.
const CWords kKitWords[] = {
    {KERR_INVALID_PARAMETER, L"an argument is out of range for this card"},
    {KERR_READER_NOT_CONNECTED, L"the reader is not open"},
    {KERR_READER_CONNECTED, L"the reader is open already"},
    {KERR_CARD_NOT_CONNECTED, L"no card is selected"},
    {KERR_READER_NAME_NOT_SET, L"no port is given"},
    {KERR_READER_TYPE_NOT_SUPPORTED, L"the port is of no kind of reader the kit knows"},
    {KERR_DLL_MISSING,
     L"the reader's drivers are missing or incomplete: the maker's ACR120.dll and ACR120U.dll "
     L"go beside cardtool.exe (cardtool doctor says more)"},
    {KERR_NOT_SUPPORTED, L"the kit does not do this"},
    {KERR_UNEXPECTED_TOKEN_RESPONSE, L"the card answered what it should not"},
    {KERR_TOKEN_CODE_INCORRECT, L"the access code is wrong"},
    {KERR_ACCESS_CODE_TOO_LONG, L"the access key needs more than 6 bytes"},
    {KERR_TOKEN_ACCESS_DENIED, L"the keys given may not do this to the card as it is"},
    {KERR_UNSUPPORTED_TOKEN_TYPE, L"the card is no Mifare Classic card (Mini, 1K, 2K or 4K)"},
    {KERR_ACCESS_CODE_NOT_IN_CODE_PAGE, L"the access key has a character the code page lacks"},
    {KERR_NDEF_NOT_FORMATTED, L"the card is not formatted for NDEF (ndef format formats it)"},
    {KERR_NDEF_MALFORMED, L"the card's NDEF data is malformed"},
    {KERR_NDEF_TOO_LARGE, L"the NDEF message does not fit on the card"},
    {KERR_SMART_CARD_SERVICE,
     L"the smart card service is not running: start it (Smart Card, in Services)"},
    {KERR_READER_UNAVAILABLE,
     L"no PC/SC reader of that name is there: is it plugged in? (cardtool ports lists them)"},
    {KERR_NO_VALUE_CHANGE,
     L"this reader cannot increment or decrement a value block (PC/SC has no such command)"},
    {KERR_NO_STORED_KEYS, L"PC/SC readers keep no stored keys"},
    {KERR_IRREVERSIBLE_NOT_CONFIRMED,
     L"the trailer would freeze the sector's access conditions for good: confirm that it is meant"},
    {KERR_NDEF_MESSAGE_MALFORMED, L"the NDEF message given is malformed"},
    {KERR_NDEF_NOT_EMPTY, L"the card holds an NDEF message: erase it first (ndef erase)"},
    {KERR_NDEF_READ_ONLY, L"the card's NDEF message is read-only: its sectors say so"},
    {KERR_NOT_ON_THIS_BUS, L"this reader has no such operation"},
    {KERR_CARD_IN_USE, L"another program holds the card: close it, or wait until it is done"},
};

// By Mifare error.
const CWords kMifareWords[] = {
    {MERR_TBLOCK_WRITE, L"a sector trailer is written only as a trailer"},
};

// The common Win32 errors of files and devices.
const CWords kWin32Words[] = {
    {ERROR_FILE_NOT_FOUND, L"there is no such file"},
    {ERROR_PATH_NOT_FOUND, L"there is no such folder"},
    {ERROR_ACCESS_DENIED, L"access is denied: the file is read-only or another user's"},
    {ERROR_SHARING_VIOLATION, L"another program has the file open"},
    {ERROR_FILE_EXISTS, L"the file already exists"},
    {ERROR_ALREADY_EXISTS, L"the file already exists"},
    {ERROR_DISK_FULL, L"the disk is full"},
    {ERROR_HANDLE_DISK_FULL, L"the disk is full"},
    {ERROR_WRITE_PROTECT, L"the disk is write-protected"},
    {ERROR_INVALID_NAME, L"the name is no valid file name"},
    {ERROR_BAD_NETPATH, L"the network path is not found"},
    {ERROR_NOT_READY, L"the device is not ready"},
    {ERROR_FILE_TOO_LARGE, L"the file is too large"},
};

template <size_t N> const wchar_t* WordsOf(const CWords (&table)[N], long code) {
    for (const CWords& entry : table) {
        if (entry.code == code) {
            return entry.words;
        }
    }
    return nullptr;
}

std::wstring Hex8(unsigned long value) {
    wchar_t text[16];
    std::swprintf(text, std::size(text), L"0x%08lX", value);
    return text;
}

// The table's words and the failure's label ("reader error -3000").
const wchar_t* WordsAndLabel(const ICOMSrvException& error, std::wstring& label) {
    if (const auto* driver = dynamic_cast<const CACR120Exception*>(&error)) {
        label = L"reader error " + std::to_wstring(driver->GetDriverCode());
        return WordsOf(kReaderWords, driver->GetDriverCode());
    }
    if (const auto* kit = dynamic_cast<const CCodedException*>(&error)) {
        label = L"kit error " + std::to_wstring(kit->GetKitCode());
        return WordsOf(kKitWords, kit->GetKitCode());
    }
    if (const auto* mifare = dynamic_cast<const CMifareException*>(&error)) {
        label = L"Mifare error " + std::to_wstring(mifare->GetMifareCode());
        return WordsOf(kMifareWords, mifare->GetMifareCode());
    }
    label = L"system error " + Hex8(static_cast<unsigned long>(error.GetCode()));
    return nullptr;
}

} // namespace

std::wstring DescribeFailure(const ICOMSrvException& error) {
    std::wstring label;
    const wchar_t* words = WordsAndLabel(error, label);
    const std::wstring message = error.GetDescription().str();
    if (words == nullptr) {
        return message.empty() ? label : message + L" (" + label + L")";
    }
    return std::wstring(words) + L" (" + label + (message.empty() ? L"" : L": " + message) + L")";
}

bool HasFailureWords(const ICOMSrvException& error) {
    std::wstring label;
    return WordsAndLabel(error, label) != nullptr;
}

long FailureStatus(const ICOMSrvException& error) {
    if (const auto* driver = dynamic_cast<const CACR120Exception*>(&error)) {
        return driver->GetDriverCode();
    }
    if (const auto* kit = dynamic_cast<const CCodedException*>(&error)) {
        return 10000 + kit->GetKitCode();
    }
    if (const auto* mifare = dynamic_cast<const CMifareException*>(&error)) {
        return 20000 + mifare->GetMifareCode();
    }
    return long(error.GetCode());
}

std::wstring DescribeFileError(const std::wstring& path, DWORD error) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return L"it is a folder, not a file";
    }
    return DescribeWin32Error(error);
}

std::wstring DescribeWin32Error(DWORD error) {
    if (const wchar_t* words = WordsOf(kWin32Words, long(error))) {
        return words;
    }
    wchar_t text[512];
    DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, error, 0, text, DWORD(std::size(text)), nullptr);
    while (length > 0 && (text[length - 1] == L'\n' || text[length - 1] == L'\r' ||
                          text[length - 1] == L'.' || text[length - 1] == L' ')) {
        --length;
    }
    if (length > 0) {
        return std::wstring(text, length);
    }
    return L"system error " + std::to_wstring(error);
}
