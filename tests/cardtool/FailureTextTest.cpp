// What cardtool says of each failure: words of its own for every code of
// the kit's tables, the kit's message and number after them, and the system's
// errors of files in words too.
#include "cardtool/FailureText.h"

#include <gtest/gtest.h>

namespace {

const INT16 kReaderCodes[] = {-1000, -2000, -2010, -2020, -2030, -3000, -3010, -3020, -3030, -3040,
                              -4010, -4011, -4012, -4020, -4030, -4031, -4032, -4033, -4034};

TEST(FailureText, EveryCodeOfTheKitsTablesHasWordsOfItsOwn) {
    for (INT16 code : kReaderCodes) {
        const CACR120Exception error(code);
        EXPECT_TRUE(HasFailureWords(error)) << code;
        EXPECT_EQ(FailureStatus(error), code);
        const std::wstring text = DescribeFailure(error);
        EXPECT_NE(text.find(L"(reader error " + std::to_wstring(code) + L": " +
                            error.GetDescription().str() + L")"),
                  std::wstring::npos)
            << code;
        EXPECT_EQ(text.find(L"80004005"), std::wstring::npos) << "no display rule";
        EXPECT_EQ(text.find(L"ACR120 :"), std::wstring::npos) << "no source name";
    }
    for (LONG code = KERR_INVALID_PARAMETER; code <= KERR_CARD_IN_USE; ++code) {
        const CCodedException error(code, SOURCE_MIFARE);
        EXPECT_TRUE(HasFailureWords(error)) << code;
        EXPECT_EQ(FailureStatus(error), 10000 + code);
        EXPECT_NE(DescribeFailure(error).find(L"(kit error " + std::to_wstring(code) + L": "),
                  std::wstring::npos)
            << code;
    }
    const CMifareException trailer(MERR_TBLOCK_WRITE, SOURCE_MIFARE);
    EXPECT_TRUE(HasFailureWords(trailer));
    EXPECT_EQ(FailureStatus(trailer), 20000);
    EXPECT_FALSE(HasFailureWords(CACR120Exception(-1234)));
    EXPECT_FALSE(HasFailureWords(CCodedException(999, SOURCE_MIFARE)));
}

TEST(FailureText, TheWordsSayWhatToDo) {
    const CACR120Exception noCard(-3000);
    const CCodedException locked(KERR_NDEF_READ_ONLY, SOURCE_MIFARE,
                                 L"sector 1's general purpose byte 43 grants no write access");
    EXPECT_EQ(DescribeFailure(noCard),
              L"no card is in the reader's field, or it left (reader error -3000: No card in "
              L"reachable range or card is not selected)");
    EXPECT_EQ(DescribeFailure(locked),
              L"the card's NDEF message is read-only: its sectors say so (kit error 24: The "
              L"card's NDEF data is read-only: sector 1's general purpose byte 43 grants no write "
              L"access)");
}

TEST(FailureText, FileErrorsInWords) {
    const struct {
        DWORD error;
        const wchar_t* text;
    } cases[] = {
        {ERROR_PATH_NOT_FOUND, L"there is no such folder"},
        {ERROR_FILE_NOT_FOUND, L"there is no such file"},
        {ERROR_ACCESS_DENIED, L"access is denied: the file is read-only or another user's"},
        {ERROR_SHARING_VIOLATION, L"another program has the file open"},
        {ERROR_DISK_FULL, L"the disk is full"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DescribeWin32Error(c.error), c.text) << c.error;
    }
    EXPECT_EQ(DescribeWin32Error(0xDEAD).find(L"8000"), std::wstring::npos)
        << "no HRESULT for a number the system has no text for";
    // Opening a folder as a file is refused as access denied: a folder is
    // named as one, a file as the system says.
    wchar_t folder[MAX_PATH] = {};
    ASSERT_NE(GetTempPathW(MAX_PATH, folder), 0u);
    EXPECT_EQ(DescribeFileError(folder, ERROR_ACCESS_DENIED), L"it is a folder, not a file");
    EXPECT_EQ(DescribeFileError(std::wstring(folder) + L"no-such-file.mfd", ERROR_ACCESS_DENIED),
              L"access is denied: the file is read-only or another user's");
}

} // namespace
