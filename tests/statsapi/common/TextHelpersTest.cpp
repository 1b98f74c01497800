#include "common/TextHelpers.h"

#include <gtest/gtest.h>

#include <climits>

using namespace Qorvel;

TEST(TextHelpers, Utf8RoundTrip) {
    const std::wstring samples[] = {L"", L"plain", L"C:\\Programme\\M\u00fcller", L"\u65e5\u672c\u8a9e", L"\U0001F600 smile"};
    for (const auto& text : samples) EXPECT_EQ(FromUtf8(ToUtf8(text)), text);
    EXPECT_EQ(FromUtf8(static_cast<const char*>(nullptr)), L"");
}

TEST(TextHelpers, Utf8Bytes) {
    struct Case {
        std::wstring wide;
        std::string utf8;
    };
    const Case cases[] = {
        {L"", ""},
        {L"M\u00fcller", "M\xc3\xbcller"},
        {L"\u65e5", "\xe6\x97\xa5"},
        {L"\U0001F600", "\xf0\x9f\x98\x80"},  // a surrogate pair becomes one four-byte sequence
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ToUtf8(c.wide), c.utf8);
        EXPECT_EQ(FromUtf8(c.utf8), c.wide);
        EXPECT_EQ(FromUtf8(c.utf8.c_str()), c.wide);
    }
}

// Short texts are converted on the stack and long ones in a buffer of their own: lengths on both sides of
// the edge, in one-, two-, three- and four-byte characters.
TEST(TextHelpers, Utf8AtEveryLengthAroundTheShortForm) {
    const struct {
        std::wstring unit;
        std::string bytes;
    } characters[] = {{L"a", "a"}, {L"\u00fc", "\xc3\xbc"}, {L"\u65e5", "\xe6\x97\xa5"}, {L"\U0001F600", "\xf0\x9f\x98\x80"}};
    for (const auto& c : characters) {
        for (size_t count : {1u, 127u, 128u, 191u, 192u, 255u, 256u, 257u, 384u, 385u, 5000u}) {
            std::wstring wide;
            std::string utf8;
            for (size_t i = 0; i < count; ++i) {
                wide += c.unit;
                utf8 += c.bytes;
            }
            EXPECT_EQ(ToUtf8(wide), utf8) << c.bytes.size() << "-byte characters, " << count;
            EXPECT_EQ(FromUtf8(utf8), wide) << c.bytes.size() << "-byte characters, " << count;
        }
    }
}

// Bytes that are no UTF-8 and a lone surrogate read as the replacement character, one for each.
TEST(TextHelpers, Utf8ReplacesWhatItCannotRead) {
    EXPECT_EQ(FromUtf8("a\xff\xfe" "b"), L"a\ufffd\ufffd" L"b");
    EXPECT_EQ(FromUtf8("\xc3"), L"\ufffd");
    EXPECT_EQ(ToUtf8(std::wstring(1, wchar_t(0xD800)) + L"x"), "\xef\xbf\xbdx");
}

TEST(TextHelpers, Utf8StopsAtFirstNull) {
    EXPECT_EQ(ToUtf8(std::wstring(L"ab\0cd", 5)), "ab");
    EXPECT_EQ(FromUtf8(std::string("ab\0cd", 5)), L"ab");
}

TEST(TextHelpers, ToLowerAsciiChangesOnlyAsciiCapitals) {
    struct Case {
        std::wstring in, out;
    };
    const Case cases[] = {
        {L"C:\\PROGRAM FILES\\Qorvel\\APP.EXE", L"c:\\program files\\qorvel\\app.exe"},
        {L"\u00c4RGER", L"\u00c4rger"},                // capital A with diaeresis stays
        {L"@AZ[`az{", L"@az[`az{"},                    // neighbours of the ranges stay
        {L"\uff21\u0130\u0391", L"\uff21\u0130\u0391"},  // fullwidth A, dotted I, Greek Alpha stay
        {L"", L""},
    };
    for (const Case& c : cases) {
        std::wstring text = c.in;
        ToLowerAscii(text);
        EXPECT_EQ(text, c.out);
    }
    EXPECT_EQ(ToLowerAsciiChar(L'Q'), L'q');
    EXPECT_EQ(ToLowerAsciiChar(L'\u00dc'), L'\u00dc');
}

TEST(TextHelpers, IntToText) {
    EXPECT_EQ(IntToText(0), L"0");
    EXPECT_EQ(IntToText(42), L"42");
    EXPECT_EQ(IntToText(-7), L"-7");
    EXPECT_EQ(IntToText(INT32_MAX), L"2147483647");
    EXPECT_EQ(IntToText(INT32_MIN), L"-2147483648");
}

TEST(TextHelpers, ReplaceAll) {
    struct Case {
        std::wstring text, search, replacement, out;
    };
    const Case cases[] = {
        {L"a'b'c", L"'", L"''", L"a''b''c"},
        {L"aaa", L"a", L"aa", L"aaaaaa"},          // the inserted text is not searched again
        {L"aabbab", L"ab", L"", L"ab"},            // an occurrence formed across a removal is not revisited
        {L"abc", L"", L"x", L"abc"},               // empty search: nothing happens
        {L"abc", L"abcd", L"x", L"abc"},
        {L"", L"a", L"b", L""},
        {L"x.y.z", L".", L"\\\\", L"x\\\\y\\\\z"},
    };
    for (const Case& c : cases) {
        std::wstring text = c.text;
        ReplaceAll(text, c.search, c.replacement);
        EXPECT_EQ(text, c.out) << "in \"" << ToUtf8(c.text) << "\"";
    }
}

TEST(TextHelpers, EscapeSqlQuotes) {
    EXPECT_EQ(EscapeSqlQuotes(L"O'Brien's"), L"O''Brien''s");
    EXPECT_EQ(EscapeSqlQuotes(L"''"), L"''''");
    EXPECT_EQ(EscapeSqlQuotes(L"no quotes \"here\""), L"no quotes \"here\"");
    EXPECT_EQ(EscapeSqlQuotes(L""), L"");
}
