#include "support/ThreadLocale.h"

#include "readerkit/readerkit.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Takes the interface, so it serves every exception class here. The text comes back as a string of
// its own and may outlive a temporary exception passed in.
std::wstring Description(const ICOMSrvException& e) {
    return e.GetDescription().str();
}

// Only the primary language decides. The three locales are 0x0419, 0x0019 and 0x0819, which differ
// in the sublanguage bits alone.
TEST(LanguageSelection, RussianWithAnySublanguageGivesRussian) {
    for (WORD sublanguage : {WORD(SUBLANG_RUSSIAN_RUSSIA), WORD(SUBLANG_NEUTRAL), WORD(0x02)}) {
        ScopedThreadLocale locale(MAKELANGID(LANG_RUSSIAN, sublanguage));
        EXPECT_EQ(Description(CCodedException(KERR_CARD_NOT_CONNECTED, SOURCE_READER)),
                  L"Не было выполнено подключение к карте")
            << "sublanguage " << sublanguage;
    }
}

// Ukrainian and Belarusian are in the list because they are close to Russian and share its script,
// yet they must get English like any other language.
TEST(LanguageSelection, OtherLanguagesGiveEnglish) {
    for (WORD language :
         {WORD(LANG_UKRAINIAN), WORD(LANG_BELARUSIAN), WORD(LANG_ENGLISH), WORD(LANG_GERMAN)}) {
        ScopedThreadLocale locale(MAKELANGID(language, SUBLANG_DEFAULT));
        EXPECT_EQ(Description(CCodedException(KERR_CARD_NOT_CONNECTED, SOURCE_READER)),
                  L"Card was not connected")
            << "language " << language;
    }
}

TEST(LanguageSelection, ChosenOnceAtConstruction) {
    // Held by pointer so that the exception can be built inside the Russian scope and still exist
    // after it ends.
    std::unique_ptr<CACR120Exception> error;
    {
        ScopedThreadLocale locale(kRussian);
        error = std::make_unique<CACR120Exception>(INT16(-3000));
    }
    ScopedThreadLocale english(kEnglish);
    // The thread is English by now. A text looked up on each call to GetDescription would come out
    // in English and fail here.
    EXPECT_EQ(Description(*error), L"Нет карты в пределах поля ридера или карта не выбрана");
}

// One code with the text expected under each locale.
struct KitCase {
    LONG code;
    const wchar_t* english;
    const wchar_t* russian;
};

TEST(KitTable, EveryCodeInBothLanguagesAndUnknownForms) {
    const KitCase cases[] = {
        {0, L"Invalid parameter", L"Недопустимый параметр"},
        {1, L"Reader was not connected", L"Не было выполнено подключение к ридеру"},
        {2, L"Action is not allowed when reader is connected",
         L"Действие недопустимо пока подключен ридер"},
        {3, L"Card was not connected", L"Не было выполнено подключение к карте"},
        {4, L"Reader name was not set", L"Не задано имя считывателя"},
        {5, L"Reader type is not supported", L"Данный тип считывателя не поддерживается"},
        {6, L"Requested operation requires additional DLL that is missing or cannot be loaded",
         L"Для выполнения операции требуется дополнительная DLL, которая отсутствует или не "
         L"может быть загружена."},
        {7, L"Operation is not supported", L"Операция не поддерживается"},
        {8, L"Unexpected response received from token", L"Непредвиденный ответ электронного ключа"},
        {9, L"Token access code is incorrect", L"Код доступа к электронному ключу неверен"},
        {10, L"Access code is too long", L"Превышение максимальной длины кода доступа"},
        {11, L"Token access denied", L"Доступ к электронному ключу запрещен"},
        {12, L"Unsupported token type", L"Неверный тип электронного ключа"},
        {13, L"Access code contains a character that the code page cannot represent",
         L"Код доступа содержит символ, которого нет в кодовой странице"},
        {14, L"The card is not formatted for NDEF: no application directory lists an NDEF sector",
         L"Карта не размечена для NDEF: нет каталога приложений с NDEF-секторами"},
        {15, L"The card's NDEF data is malformed", L"Данные NDEF на карте повреждены"},
        {16, L"The NDEF message does not fit on the card",
         L"Сообщение NDEF не помещается на карте"},
        {17, L"The smart card service (PC/SC) is not running",
         L"Служба смарт-карт (PC/SC) не запущена"},
        {18, L"The PC/SC reader is not available: it was unplugged, or no reader has that name",
         L"Считыватель PC/SC недоступен: он отключен или считывателя с таким именем нет"},
        {19,
         L"This reader cannot increment or decrement a value block (PC/SC readers have no such "
         L"command)",
         L"Этот считыватель не умеет увеличивать и уменьшать значение V-блока (у считывателей "
         L"PC/SC нет такой команды)"},
        {20, L"PC/SC readers keep no stored keys: give the key with the login",
         L"Считыватели PC/SC не хранят ключи: передайте ключ при аутентификации"},
        {21, L"The trailer would make the sector unchangeable for good; confirm it to write it",
         L"Трейлер сделал бы сектор неизменяемым навсегда; подтвердите запись, чтобы записать его"},
        {22, L"The NDEF message given is malformed", L"Переданное сообщение NDEF повреждено"},
        {23, L"The card holds an NDEF message: erase it before formatting the card",
         L"На карте есть сообщение NDEF: сотрите его, прежде чем размечать карту"},
        {24, L"The card's NDEF data is read-only",
         L"Данные NDEF на карте доступны только для чтения"},
        {25, L"This reader has no such operation (not on this bus)",
         L"У этого считывателя нет такой операции (не на этой шине)"},
        {26, L"The card is in use by another program", L"Карта используется другой программой"},
        {27, L"Unknown error 27", L"Неизвестная ошибка 27"},
        {-1, L"Unknown error -1", L"Неизвестная ошибка -1"},
    };
    for (const KitCase& c : cases) {
        {
            ScopedThreadLocale locale(kEnglish);
            CCodedException e(c.code, SOURCE_READER);
            EXPECT_EQ(Description(e), c.english);
            EXPECT_EQ(e.GetCode(), E_FAIL);
            EXPECT_EQ(e.GetSource().str(), L"ACR120Base");
        }
        ScopedThreadLocale locale(kRussian);
        EXPECT_EQ(Description(CCodedException(c.code, SOURCE_MIFARE)), c.russian);
    }
}

// What was wrong follows the code's text in either language, and a copy
// keeps it; without a detail the text is the table's alone.
TEST(KitTable, ADetailFollowsTheTextInBothLanguages) {
    const std::wstring detail = L"the application directory's CRC in sector 0 does not match";
    {
        ScopedThreadLocale locale(kEnglish);
        const CCodedException e(KERR_NDEF_MALFORMED, SOURCE_MIFARE, detail);
        const CCodedException copy(e);
        EXPECT_EQ(Description(copy), L"The card's NDEF data is malformed: " + detail);
        EXPECT_EQ(copy.GetDetail().str(), detail);
        EXPECT_EQ(copy.GetKitCode(), KERR_NDEF_MALFORMED);
        const CCodedException none(KERR_NDEF_MALFORMED, SOURCE_MIFARE, L"");
        EXPECT_EQ(Description(none), L"The card's NDEF data is malformed");
        EXPECT_TRUE(none.GetDetail().empty());
    }
    ScopedThreadLocale locale(kRussian);
    EXPECT_EQ(Description(CCodedException(KERR_NDEF_MALFORMED, SOURCE_MIFARE, detail)),
              L"Данные NDEF на карте повреждены: " + detail);
}

// The code is an INT16, the type in which the driver's results are checked below.
struct DriverCase {
    INT16 code;
    const wchar_t* english;
    const wchar_t* russian;
};

// -4021 falls between the listed -4020 and -4030 and still has to be reported as unknown, with its
// number. INT16(0xFFFF) is -1, so the text must show the signed value, not 65535. Two codes, -3020
// and -4033, share one text.
TEST(DriverTable, EveryCodeInBothLanguagesAndUnknownForms) {
    const DriverCase cases[] = {
        {-1000, L"Internal error in ACR120*.DLL", L"Внутренняя ошибка ACR120*.DLL"},
        {-2000, L"The port is invalid", L"Неправильный порт"},
        {-2010, L"The port is occupied", L"Порт занят"},
        {-2020, L"The handle is invalid", L"Неправильный handle"},
        {-2030, L"Invalid parameter", L"Неправильный параметр"},
        {-3000, L"No card in reachable range or card is not selected",
         L"Нет карты в пределах поля ридера или карта не выбрана"},
        {-3010, L"Read fail after operation", L"Ошибка чтения после операции"},
        {-3020, L"Invalid value block format", L"Неправильный формат V-блока"},
        {-3030, L"Operation failed", L"Операция завершилась с ошибкой"},
        {-3040, L"Unknown reader error", L"Непредвиденная ошибка ридера"},
        {-4010, L"Invalid stored key format", L"Неправильный формат сохраненного ключа"},
        {-4011, L"Login failed", L"Ошибка аутентификации"},
        {-4012, L"The operation or access is not authorized", L"Доступ запрещен"},
        {-4020, L"Reader can't read after write operation", L"Ошибка чтения после записи"},
        {-4030, L"Decrement failure (empty)", L"Ошибка при уменьшении значения V-блока"},
        {-4031, L"Increment overflow", L"Переполнение при увеличении значения V-блока"},
        {-4032, L"Value operation failure", L"Ошибка операции с V-блоком"},
        {-4033, L"Invalid value block format", L"Неправильный формат V-блока"},
        {-4034, L"Value access failure", L"Ошибка доступа к V-блоку"},
        {-4021, L"ACR120 API error -4021", L"Ошибка ACR120 API -4021"},
        {INT16(0xFFFF), L"ACR120 API error -1", L"Ошибка ACR120 API -1"},
    };
    for (const DriverCase& c : cases) {
        {
            ScopedThreadLocale locale(kEnglish);
            // The plain function and the exception must agree on the text under the same locale.
            EXPECT_EQ(DriverErrorMessage(c.code), c.english);
            CACR120Exception e(c.code);
            EXPECT_EQ(Description(e), c.english);
            // The driver's own number survives next to the general E_FAIL, so a caller can tell
            // driver errors apart without reading the text.
            EXPECT_EQ(e.GetDriverCode(), c.code);
            EXPECT_EQ(e.GetCode(), E_FAIL);
            EXPECT_EQ(e.GetSource().str(), L"ACR120");
        }
        ScopedThreadLocale locale(kRussian);
        EXPECT_EQ(DriverErrorMessage(c.code), c.russian);
    }
}

// The Russian scope opens while the English one is still alive. The second exception is a new one,
// since the first keeps its English text.
TEST(MifareTable, TBlockWriteInBothLanguages) {
    ScopedThreadLocale english(kEnglish);
    CMifareException e(MERR_TBLOCK_WRITE, SOURCE_MIFARE);
    EXPECT_EQ(Description(e), L"Direct writes to T-blocks disallowed for safety reasons");
    EXPECT_EQ(e.GetCode(), E_FAIL);
    EXPECT_EQ(e.GetSource().str(), L"PCSCCard_Mifare");
    ScopedThreadLocale russian(kRussian);
    EXPECT_EQ(Description(CMifareException(MERR_TBLOCK_WRITE, SOURCE_MIFARE)),
              L"В целях предотвращения повреждения карты прямая запись в T-блоки запрещена");
}

// Only negative results are errors. 0x7FFF is the largest INT16, so the passing values reach from
// zero to the top of the range.
TEST(CheckDriverResult, PassesZeroAndPositiveThrowsNegative) {
    for (INT16 ok : {INT16(0), INT16(1), INT16(0x7FFF)}) {
        EXPECT_NO_THROW(CheckDriverResult(ok));
    }
    ScopedThreadLocale english(kEnglish);
    try {
        // As an INT16 this is -1, a code without a text of its own, so the general text is
        // expected.
        CheckDriverResult(INT16(0xFFFF));
        FAIL() << "no exception";
    } catch (const CACR120Exception& e) {
        EXPECT_EQ(e.GetDriverCode(), -1);
        EXPECT_EQ(Description(e), L"ACR120 API error -1");
    }
}

// Asks the system for the message, so the expected text is not tied to one system's wording or
// language. A code without a message gives an empty string.
std::wstring SystemText(HRESULT hr) {
    wchar_t text[256] = L"";
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, static_cast<DWORD>(hr), 0, text, 256,
                       nullptr) == 0) {
        return L"";
    }
    return text;
}

// S_FALSE is 1, a success code, and must pass just as S_OK does. A failure keeps its own HRESULT
// in GetCode, unlike the kit and driver exceptions, which report E_FAIL.
TEST(CheckHResult, SuccessCodesPassFailureThrowsWithSystemText) {
    EXPECT_NO_THROW(CheckHResult(S_OK, SOURCE_READER));
    EXPECT_NO_THROW(CheckHResult(S_FALSE, SOURCE_READER));
    // The last of these wraps a Win32 error: ERROR_FILE_NOT_FOUND, which is 2, becomes 0x80070002.
    for (HRESULT hr : {E_UNEXPECTED, E_OUTOFMEMORY, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)}) {
        try {
            CheckHResult(hr, SOURCE_READER);
            FAIL() << "no exception for " << std::hex << hr;
        } catch (const ICOMSrvException& e) {
            EXPECT_EQ(e.GetCode(), hr);
            EXPECT_EQ(e.GetSource().str(), L"ACR120Base");
            EXPECT_EQ(Description(e), SystemText(hr));
        }
    }
    // A code the system knows keeps the text exactly, line break included.
    const std::wstring known = Description(CSystemException(E_OUTOFMEMORY, SOURCE_READER));
    // Stops the test before back(), which is undefined on an empty string.
    ASSERT_FALSE(known.empty());
    EXPECT_EQ(known.back(), L'\n');
}

// The original is destroyed before the copy is read, so a copy that merely pointed into the
// original's texts would be caught here.
TEST(Copies, KeepEveryFieldAfterTheOriginalIsGone) {
    ScopedThreadLocale english(kEnglish);
    auto original = std::make_unique<CACR120Exception>(INT16(-4011));
    const CACR120Exception copy(*original);
    original.reset();
    EXPECT_EQ(copy.GetDriverCode(), -4011);
    EXPECT_EQ(Description(copy), L"Login failed");
    EXPECT_EQ(copy.GetSource().str(), L"ACR120");
    EXPECT_EQ(copy.GetCode(), E_FAIL);

    // The same check for the kit's class, which has no driver code.
    auto coded = std::make_unique<CCodedException>(KERR_DLL_MISSING, SOURCE_READER);
    const CCodedException codedCopy(*coded);
    coded.reset();
    EXPECT_EQ(Description(codedCopy),
              L"Requested operation requires additional DLL that is missing or cannot be loaded");
}

// The handler takes a reference to the interface, so the thrown object is not sliced and its own
// code, source and description are still reached.
TEST(Copies, ThrownByValueCaughtThroughTheInterface) {
    ScopedThreadLocale english(kEnglish);
    try {
        throw CCodedException(KERR_READER_NOT_CONNECTED, SOURCE_READER);
    } catch (const ICOMSrvException& e) {
        // The line is the HRESULT as eight hex digits, the source and the description, joined by "
        // : ".
        EXPECT_EQ(DescribeKitError(e), L"80004005 : ACR120Base : Reader was not connected");
    }
}

// Null source and description must turn into empty texts, and c_str must still return a valid
// empty string rather than null.
TEST(BaseException, NullTextsAreEmpty) {
    CSrvExceptionBase e(E_FAIL, nullptr, nullptr);
    EXPECT_TRUE(e.GetSource().empty());
    EXPECT_TRUE(e.GetDescription().empty());
    EXPECT_STREQ(e.GetDescription().c_str(), L"");
}

// An exception gives code, source and description; a bare HRESULT gives its code alone; running
// out of memory gives a fixed text.
TEST(DisplayRule, TheThreeTexts) {
    ScopedThreadLocale english(kEnglish);
    EXPECT_EQ(DescribeKitError(CACR120Exception(-3000)),
              L"80004005 : ACR120 : No card in reachable range or card is not selected");
    // The system's text goes in unchanged, so a line break at its end stays in the displayed line.
    EXPECT_EQ(DescribeKitError(CSystemException(E_UNEXPECTED, SOURCE_READER)),
              L"8000FFFF : ACR120Base : " + SystemText(E_UNEXPECTED));
    EXPECT_EQ(DescribeHResultError(E_OUTOFMEMORY), L"8007000E");
    // Padded with zeros to eight digits, so 0x1A becomes 0000001A.
    EXPECT_EQ(DescribeHResultError(0x1A), L"0000001A");
    // EXPECT_STREQ compares the characters, where EXPECT_EQ on two character pointers would
    // compare addresses.
    EXPECT_STREQ(DescribeOutOfMemory(), L"Out of memory !");
}

} // namespace
