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
    ScopedThreadLocale english(kEnglish);
    BYTE polish[6], plain[6];
    AccessKeyToKey(L"łódź", polish);
    AccessKeyToKey(L"lodz", plain);
    EXPECT_NE(std::vector<BYTE>(polish, polish + 6), std::vector<BYTE>(plain, plain + 6));
}

} // namespace
