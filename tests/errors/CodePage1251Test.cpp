// Runs with LC_ALL=ru_RU.UTF-8, which gives Wine's processes ANSI code page 1251.
#include "support/ThreadLocale.h"

#include "readerkit/readerkit.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemCodePage, ConvertsWithCp1251AfterTheSwitch) {
    ASSERT_EQ(GetACP(), 1251u) << "run this test with LC_ALL=ru_RU.UTF-8";
    UseSystemAnsiCodePage();
    EXPECT_EQ(GetConversionCodePage(), UINT(CP_ACP));

    // The thread's own locale no longer matters.
    ScopedThreadLocale english(kEnglish);
    EXPECT_EQ(WideToNarrow(L"Привет"), "\xCF\xF0\xE8\xE2\xE5\xF2");
    EXPECT_EQ(NarrowToWide("\xCF\xF0\xE8\xE2\xE5\xF2"), L"Привет");
    // Outside the code page: the default character.
    EXPECT_EQ(WideToNarrow(L"a中b"), "a?b");
}

TEST(SystemCodePage, RussianLocaleGivesRussianTexts) {
    ASSERT_EQ(PRIMARYLANGID(LANGIDFROMLCID(GetThreadLocale())), LANG_RUSSIAN);
    EXPECT_EQ(CCodedException(KERR_READER_NAME_NOT_SET, SOURCE_READER).GetDescription().str(),
              L"Не задано имя считывателя");
}

} // namespace
