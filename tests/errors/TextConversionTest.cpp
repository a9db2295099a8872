#include "support/ThreadLocale.h"

#include "readerkit/readerkit.h"

#include <gtest/gtest.h>

namespace {

TEST(TextConversion, DefaultsToTheThreadCodePage) {
    EXPECT_EQ(GetConversionCodePage(), UINT(CP_THREAD_ACP));
}

TEST(TextConversion, RoundTripsAndEmptyTexts) {
    EXPECT_EQ(WideToNarrow(L""), "");
    EXPECT_EQ(NarrowToWide(""), L"");
    EXPECT_EQ(WideToNarrow(L"COM1 key 123"), "COM1 key 123");
    EXPECT_EQ(NarrowToWide("USB1"), L"USB1");
    const std::string withZero("a\0b", 3);
    EXPECT_EQ(NarrowToWide(withZero), std::wstring(L"a\0b", 3));
}

// Characters with a look-alike in the code page become the default character
// too, so "łódź" and "lodz" stay different keys.
TEST(TextConversion, NoBestFitOutsideTheCodePage) {
    struct Case {
        LANGID language;
        const wchar_t* text;
        std::string expected;
    };
    const Case cases[] = {
        {kEnglish, L"łódź", {'?', '\xF3', 'd', '?'}}, // code page 1252 has ó only
        {kEnglish, L"Ünïcødé", {'\xDC', 'n', '\xEF', 'c', '\xF8', 'd', '\xE9'}},
        {kRussian, L"über", "?ber"}, // code page 1251
        {kRussian, L"Ёж", {'\xA8', '\xE6'}},
    };
    for (const Case& c : cases) {
        ScopedThreadLocale locale(c.language);
        EXPECT_EQ(WideToNarrow(c.text), c.expected) << c.language;
    }
}

// An access key with a character outside the code page is refused: "ł1" and
// "ś1" would both become the key "?1".
TEST(TextConversion, AccessKeysOutsideTheCodePageAreRefused) {
    struct Case {
        LANGID language;
        const wchar_t* text;
        bool fits;
    };
    const Case cases[] = {
        {kEnglish, L"ł1", false},   {kEnglish, L"ś1", false}, {kEnglish, L"łódź", false},
        {kEnglish, L"ó1", true},    {kEnglish, L"", true},    {kRussian, L"ключ", true},
        {kRussian, L"über", false},
    };
    for (const Case& c : cases) {
        ScopedThreadLocale locale(c.language);
        EXPECT_EQ(FitsConversionCodePage(c.text), c.fits) << c.language;
        BYTE key[6] = {};
        try {
            AccessKeyToKey(c.text, key);
            EXPECT_TRUE(c.fits) << c.language << " took a key it cannot hold";
        } catch (const ICOMSrvException& e) {
            EXPECT_FALSE(c.fits) << c.language;
            EXPECT_EQ(
                e.GetDescription().str(),
                c.language == kRussian
                    ? L"Код доступа содержит символ, которого нет в кодовой странице"
                    : L"Access code contains a character that the code page cannot represent");
        }
    }
}

} // namespace
