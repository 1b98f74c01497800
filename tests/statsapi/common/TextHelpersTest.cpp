#include "common/TextHelpers.h"

#include <gtest/gtest.h>

TEST(TextHelpers, Utf8RoundTrip) {
    const std::wstring samples[] = {L"", L"plain", L"C:\\Programme\\M\u00fcller", L"\u65e5\u672c\u8a9e", L"\U0001F600 smile"};
    for (const auto& text : samples) EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    EXPECT_EQ(FromUtf8(static_cast<const char*>(nullptr)), L"");
}
