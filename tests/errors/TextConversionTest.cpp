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

TEST(BytesAsHex, FailureIsTheHResultException) {
    CHResultException e(E_OUTOFMEMORY);
    EXPECT_EQ(e.GetCode(), E_OUTOFMEMORY);
}

} // namespace
