// The suite runs in Europe/Berlin: clocks go forward at 2024-03-31 02:00 CET and back at
// 2024-10-27 03:00 CEST. The constants are seconds since 1970 UTC.
#include "common/TimeHelpers.h"

#include <gtest/gtest.h>

#include <ctime>
#include <limits>

using namespace Qorvel;

namespace {

constexpr TimeValue kBeforeSpring = 1711846799;  // 2024-03-31 01:59:59 CET
constexpr TimeValue kAfterSpring = 1711846800;   // 2024-03-31 03:00:00 CEST, one second later
constexpr TimeValue kSpringMidnight = 1711839600;  // 2024-03-31 00:00:00 CET
constexpr TimeValue kAutumnFirst = 1729989000;   // 2024-10-27 02:30:00 CEST
constexpr TimeValue kAutumnSecond = 1729992600;  // 2024-10-27 02:30:00 CET, an hour later
constexpr TimeValue kSummer = 1721041445;        // 2024-07-15 13:04:05 CEST
constexpr TimeValue kWinter = 1705316400;        // 2024-01-15 12:00:00 CET

uint64_t Ticks(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

FILETIME FromTicks(uint64_t ticks) {
    return FILETIME{static_cast<DWORD>(ticks & 0xFFFFFFFFu), static_cast<DWORD>(ticks >> 32)};
}

// FILETIMEs of the wall-clock readings themselves (no zone applied).
constexpr uint64_t kTicksBeforeSpring = 133563239990000000ull;  // 2024-03-31 01:59:59
constexpr uint64_t kTicksAfterSpring = 133563276000000000ull;   // 2024-03-31 03:00:00
constexpr uint64_t kTicksAutumn = 133744698000000000ull;        // 2024-10-27 02:30:00

}  // namespace

TEST(TimeHelpers, ParseTimeInLocalTime) {
    struct Case {
        const wchar_t* text;
        TimeValue expected;
    };
    const Case cases[] = {
        {L"2024-03-31 01:59:59", kBeforeSpring},
        {L"2024-03-31 03:00:00", kAfterSpring},
        {L"2024-03-31", kSpringMidnight},             // a date alone is local midnight
        {L"2024/03/31 01.59.59", kBeforeSpring},      // separators are not examined
        {L"2024.03.31", kSpringMidnight},
        {L"2024-07-15 13:04:05", kSummer},
        {L"2024-01-15 12:00:00", kWinter},
        {L"2024-10-27 01:59:59", 1729987199},         // still summer time
        {L"2024-10-27 03:00:00", 1729994400},         // winter time again
        {L"2024-03-31 0", kNoTime},                   // 12 characters
        {L"2024-03-3", kNoTime},
        {L"2024-03-31 01:59:5", kNoTime},
        {L"2024-03-31 01:59:59 ", kNoTime},           // 20 characters
        {L"2024-03-31 01:59:59 and more text", kNoTime},
        {L"", kNoTime},
        {L"1960-01-01", kNoTime},                     // before the runtime's range
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseTime(c.text), c.expected) << "\"" << testing::PrintToString(std::wstring(c.text)) << "\"";
    }
    EXPECT_EQ(ParseTime(static_cast<const wchar_t*>(nullptr)), 0);
}

TEST(TimeHelpers, ParseTimeReadsOnlyLeadingDigitsOfEachField) {
    // "2024-03-3x" reads day 3; a field without digits reads 0 (day 0 = the last day of the month before).
    EXPECT_EQ(ParseTime(L"2024-03-3x"), ParseTime(L"2024-03-03"));
    EXPECT_EQ(ParseTime(L"2024-04-xx"), ParseTime(L"2024-03-31"));
    EXPECT_EQ(ParseTime(L"2024-03-31 1x:00:00"), ParseTime(L"2024-03-31 01:00:00"));
}

TEST(TimeHelpers, ParseTimeAmbiguousAndMissingHours) {
    // 02:30 happens twice in October; either reading is a valid answer, and it formats back the same.
    TimeValue autumn = ParseTime(L"2024-10-27 02:30:00");
    EXPECT_TRUE(autumn == kAutumnFirst || autumn == kAutumnSecond) << autumn;
    EXPECT_EQ(FormatTime(autumn), L"2024-10-27 02:30:00");
    // 02:30 never happens in March: the runtime moves it by the hour of the change.
    TimeValue spring = ParseTime(L"2024-03-31 02:30:00");
    EXPECT_TRUE(spring == kBeforeSpring + 1 - 1800 || spring == kAfterSpring + 1800) << spring;
}

TEST(TimeHelpers, ParseTimeNow) {
    for (const wchar_t* text : {L"now", L"nowhere", L"now and a text far longer than twenty characters"}) {
        TimeValue before = _time64(nullptr);
        TimeValue value = ParseTime(text);
        TimeValue after = _time64(nullptr);
        EXPECT_GE(value, before);
        EXPECT_LE(value, after);
    }
    EXPECT_EQ(ParseTime(L"no"), kNoTime);
    EXPECT_EQ(ParseTime(L"Now"), kNoTime);
}

TEST(TimeHelpers, FormatTime) {
    struct Case {
        TimeValue time;
        uint32_t step;
        const wchar_t* expected;
    };
    const Case cases[] = {
        {kBeforeSpring, 1, L"2024-03-31 01:59:59"},
        {kAfterSpring, 1, L"2024-03-31 03:00:00"},
        {kAutumnFirst, 1, L"2024-10-27 02:30:00"},
        {kAutumnSecond, 1, L"2024-10-27 02:30:00"},  // both readings of the repeated hour
        {kSummer, 1, L"2024-07-15 13:04:05"},
        {kWinter, 1, L"2024-01-15 12:00:00"},
        {0, 1, L"1970-01-01 01:00:00"},
        {kBeforeSpring, 0, L"2024-03-31 01:59:59"},  // step 0 counts as 1
        {kBeforeSpring, 3600, L"2024-03-31 01:00:00"},
        {kAfterSpring, 86400, L"2024-03-31 00:00:00"},
        {kAutumnSecond + 900, 1800, L"2024-10-27 02:30:00"},
        {kSummer, 60, L"2024-07-15 13:04:00"},
        {kSummer, 100000, L"2024-07-15 00:00:00"},
        {kNoTime, 1, L""},
        {-86400, 1, L""},
        {40000000000LL, 1, L""},  // beyond the runtime's range
    };
    for (const Case& c : cases) EXPECT_EQ(FormatTime(c.time, c.step), c.expected) << c.time << " step " << c.step;
}

TEST(TimeHelpers, FormatTimeOtherFormats) {
    EXPECT_EQ(FormatTime(kAfterSpring, 1, L"%d.%m.%Y %H:%M"), L"31.03.2024 03:00");
    EXPECT_EQ(FormatTime(kAfterSpring, 1, L""), L"");
    const std::wstring fits(255, L'x');  // with its terminator, exactly the 256 units of the buffer
    EXPECT_EQ(FormatTime(kAfterSpring, 1, fits.c_str()), fits);
    for (size_t length : {256u, 300u}) {
        const std::wstring tooLong(length, L'x');
        EXPECT_EQ(FormatTime(kAfterSpring, 1, tooLong.c_str()), L"") << length;
    }
}

TEST(TimeHelpers, TextRoundTripsAroundClockChanges) {
    const wchar_t* texts[] = {L"2024-03-31 01:59:59", L"2024-03-31 03:00:00", L"2024-03-30 23:59:59",
                              L"2024-10-27 01:59:59", L"2024-10-27 02:30:00", L"2024-10-27 03:00:00",
                              L"2024-12-31 23:59:59", L"2025-01-01 00:00:00", L"2024-02-29 12:34:56"};
    for (const wchar_t* text : texts) {
        TimeValue value = ParseTime(text);
        ASSERT_NE(value, kNoTime) << testing::PrintToString(std::wstring(text));
        EXPECT_EQ(FormatTime(value, 1), text);
        EXPECT_EQ(FormatTime(value, 86400), std::wstring(text, 10) + L" 00:00:00");
        EXPECT_EQ(ParseTime(FormatTime(value, 86400)), ParseTime(std::wstring(text, 10)));
    }
}

// The high word is the upper half of the count: a swap or a sign extension shows in these.
TEST(TimeHelpers, FileTimeBitsAndBack) {
    struct Case {
        DWORD low;
        DWORD high;
        uint64_t bits;
    };
    const Case cases[] = {
        {0, 0, 0},
        {1, 0, 1},
        {0, 1, 0x100000000ull},
        {0xFFFFFFFFu, 0, 0xFFFFFFFFull},
        {0x05060708u, 0x01020304u, 0x0102030405060708ull},
        {0, 0x80000000u, 0x8000000000000000ull},
        {0x80000000u, 0, 0x80000000ull},
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFFFFFFFFFull},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FileTimeBits(FILETIME{c.low, c.high}), c.bits) << std::hex << c.bits;
        const FILETIME back = FileTimeFromBits(c.bits);
        EXPECT_EQ(back.dwLowDateTime, c.low) << std::hex << c.bits;
        EXPECT_EQ(back.dwHighDateTime, c.high) << std::hex << c.bits;
    }
    // Later times have larger counts whatever their low words hold.
    EXPECT_LT(FileTimeBits(FILETIME{0xFFFFFFFFu, 1}), FileTimeBits(FILETIME{0, 2}));
}

TEST(TimeHelpers, FileTimeText) {
    EXPECT_EQ(FileTimeText(FILETIME{0, 0}), L"undefined");
    EXPECT_EQ(FileTimeText(FromTicks(kTicksAfterSpring)), L"2024-03-31 03:00:00");
    EXPECT_EQ(FileTimeText(FromTicks(kTicksAutumn)), L"2024-10-27 02:30:00");
    // No zone is applied: a reading that local time skips still shows as it is.
    EXPECT_EQ(FileTimeText(FromTicks(kTicksBeforeSpring + 1800ull * 10000000ull + 10ull * 10000000ull)),
              L"2024-03-31 02:30:09");
    EXPECT_EQ(FileTimeText(FILETIME{0xFFFFFFFFu, 0xFFFFFFFFu}), L"invalid");
}

// The text is read back as a date, so it is Gregorian whatever calendar the thread's locale uses.
TEST(TimeHelpers, FileTimeTextIsGregorianInEveryThreadLocale) {
    const LCID before = ::GetThreadLocale();
    const LCID locales[] = {
        MAKELCID(MAKELANGID(LANG_THAI, SUBLANG_THAI_THAILAND), SORT_DEFAULT),        // Thai Buddhist era
        MAKELCID(MAKELANGID(LANG_ARABIC, SUBLANG_ARABIC_SAUDI_ARABIA), SORT_DEFAULT),  // Hijri
        MAKELCID(MAKELANGID(LANG_JAPANESE, SUBLANG_JAPANESE_JAPAN), SORT_DEFAULT),
        MAKELCID(MAKELANGID(LANG_GERMAN, SUBLANG_GERMAN), SORT_DEFAULT),
    };
    for (LCID locale : locales) {
        ASSERT_TRUE(::SetThreadLocale(locale)) << std::hex << locale;
        EXPECT_EQ(FileTimeText(FromTicks(kTicksAfterSpring)), L"2024-03-31 03:00:00") << std::hex << locale;
        EXPECT_EQ(ParseTime(FileTimeText(TimeToFileTime(kSummer))), kSummer) << std::hex << locale;
        EXPECT_EQ(FileTimeText(FILETIME{0, 0}), L"undefined");
    }
    ::SetThreadLocale(before);
}

TEST(TimeHelpers, TimeToFileTimeCarriesLocalWallClock) {
    EXPECT_EQ(Ticks(TimeToFileTime(kNoTime)), 0u);
    EXPECT_EQ(Ticks(TimeToFileTime(-3600)), 0u);
    EXPECT_EQ(Ticks(TimeToFileTime(kBeforeSpring)), kTicksBeforeSpring);
    EXPECT_EQ(Ticks(TimeToFileTime(kAfterSpring)), kTicksAfterSpring);
    EXPECT_EQ(Ticks(TimeToFileTime(kAutumnFirst)), kTicksAutumn);
    EXPECT_EQ(Ticks(TimeToFileTime(kAutumnSecond)), kTicksAutumn);
    for (TimeValue t : {kBeforeSpring, kAfterSpring, kAutumnFirst, kAutumnSecond, kSummer, kWinter})
        EXPECT_EQ(FileTimeText(TimeToFileTime(t)), FormatTime(t)) << t;
}

TEST(TimeHelpers, TimeToDate) {
    EXPECT_EQ(TimeToDate(kNoTime), -1.0);
    EXPECT_EQ(TimeToDate(-100), -1.0);
    EXPECT_EQ(TimeToDate(40000000000LL), -1.0);
    EXPECT_NEAR(TimeToDate(0), 25569.0 + 1.0 / 24, 1e-9);
    EXPECT_DOUBLE_EQ(TimeToDate(kAfterSpring), 45382.125);
    EXPECT_NEAR(TimeToDate(kBeforeSpring), 45382.0 + 7199.0 / 86400, 1e-9);
    EXPECT_NEAR(TimeToDate(kAutumnFirst), 45592.0 + 9000.0 / 86400, 1e-9);
    EXPECT_NEAR(TimeToDate(kAutumnSecond), 45592.0 + 9000.0 / 86400, 1e-9);
}

TEST(TimeHelpers, DateToTime) {
    EXPECT_EQ(DateToTime(45382.125), kAfterSpring);
    EXPECT_EQ(DateToTime(45382.0 + 7199.0 / 86400), kBeforeSpring);
    EXPECT_EQ(DateToTime(45382.0), kSpringMidnight);
    EXPECT_EQ(DateToTime(25569.0 + 1.0 / 24), 0);
    TimeValue autumn = DateToTime(45592.0 + 9000.0 / 86400);
    EXPECT_TRUE(autumn == kAutumnFirst || autumn == kAutumnSecond) << autumn;
    EXPECT_EQ(DateToTime(1.0), kNoTime);    // 1899-12-31: before the runtime's range
    EXPECT_EQ(DateToTime(1e10), kNoTime);   // not a date
    EXPECT_EQ(DateToTime(-1e10), kNoTime);
    for (TimeValue t : {kBeforeSpring, kAfterSpring, kSummer, kWinter, kSpringMidnight, TimeValue{86400}})
        EXPECT_EQ(DateToTime(TimeToDate(t)), t) << t;
}

TEST(TimeHelpers, DateToTimeNotANumber) {
    EXPECT_EQ(DateToTime(std::numeric_limits<double>::quiet_NaN()), kNoTime);
    EXPECT_EQ(DateToTime(std::numeric_limits<double>::infinity()), kNoTime);
    EXPECT_EQ(DateToTime(-std::numeric_limits<double>::infinity()), kNoTime);
}
