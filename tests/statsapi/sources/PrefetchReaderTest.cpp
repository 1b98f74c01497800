#include "sources/PrefetchReader.h"

#include "support/PrefetchFixture.h"

#include <gtest/gtest.h>

using namespace Qorvel;
using qvtest::PrefetchFixture;
using qvtest::UtcFileTime;

namespace {

// The value whose local calendar reading equals the given UTC calendar reading.
TimeValue LocalReading(const wchar_t* text) { return ParseTime(text); }

}  // namespace

TEST(PrefetchReader, MissingFolderGivesNow) {
    PrefetchFixture prefetch;
    ASSERT_TRUE(prefetch.HideFolder());
    TimeValue before = CurrentTime();
    TimeValue value = ComputePrefetchDate();
    EXPECT_GE(value, before);
    EXPECT_LE(value, CurrentTime());
}

TEST(PrefetchReader, EmptyFolderGivesNow) {
    PrefetchFixture prefetch;
    TimeValue before = CurrentTime();
    TimeValue value = ComputePrefetchDate();
    EXPECT_GE(value, before);
    EXPECT_LE(value, CurrentTime());
}

TEST(PrefetchReader, EarliestCreationTimeWinsReadAsLocalCalendar) {
    PrefetchFixture prefetch;
    ASSERT_TRUE(prefetch.AddFile(L"LATER.EXE-11111111.pf", UtcFileTime(2023, 9, 1, 8, 0, 0)));
    ASSERT_TRUE(prefetch.AddFile(L"EARLIEST.EXE-22222222.pf", UtcFileTime(2023, 7, 15, 13, 4, 5, 678)));
    ASSERT_TRUE(prefetch.AddFile(L"MIDDLE.EXE-33333333.pf", UtcFileTime(2023, 8, 2, 23, 59, 59)));
    // Entries not matching the pattern do not count.
    ASSERT_TRUE(prefetch.AddFile(L"OLDER.txt", UtcFileTime(2001, 1, 1, 0, 0, 0)));
    EXPECT_EQ(ComputePrefetchDate(), LocalReading(L"2023-07-15 13:04:05"));
}

TEST(PrefetchReader, WinterAndSummerReadingsAreKeptAsTheyStand) {
    // The UTC reading is taken as local time, whatever the zone's offset on that day.
    struct Case {
        FILETIME created;
        const wchar_t* reading;
    } cases[] = {
        {UtcFileTime(2024, 1, 10, 6, 30, 0), L"2024-01-10 06:30:00"},
        {UtcFileTime(2024, 7, 10, 6, 30, 0), L"2024-07-10 06:30:00"},
        {UtcFileTime(2024, 10, 27, 2, 30, 0), L"2024-10-27 02:30:00"},  // the repeated hour in Berlin
    };
    for (const auto& c : cases) {
        PrefetchFixture prefetch;
        ASSERT_TRUE(prefetch.AddFile(L"ONE.EXE-44444444.pf", c.created));
        EXPECT_EQ(ComputePrefetchDate(), LocalReading(c.reading)) << FileTimeText(c.created).c_str();
    }
}

TEST(PrefetchReader, FoldersNamedPfCountLikeFiles) {
    PrefetchFixture prefetch;
    ASSERT_TRUE(prefetch.AddFile(L"FILE.EXE-55555555.pf", UtcFileTime(2022, 5, 5, 5, 5, 5)));
    ASSERT_TRUE(prefetch.AddFolder(L"FOLDER.pf", UtcFileTime(2021, 4, 4, 4, 4, 4)));
    EXPECT_EQ(ComputePrefetchDate(), LocalReading(L"2021-04-04 04:04:04"));
}

TEST(PrefetchReader, ZeroCreationTimeReadsAsMinusOne) {
    // Wine cannot store a zero creation time, so the per-entry rule is checked on its own.
    FILETIME zero{0, 0};
    EXPECT_EQ(EarlierPrefetchTime(CurrentTime(), zero), -1);
    EXPECT_EQ(EarlierPrefetchTime(-1, UtcFileTime(2020, 1, 1, 0, 0, 0)), -1);
    // A FILETIME beyond what FileTimeToSystemTime takes renders "invalid", which reads as -1 too.
    FILETIME invalid{0xFFFFFFFFu, 0xFFFFFFFFu};
    EXPECT_EQ(EarlierPrefetchTime(CurrentTime(), invalid), -1);
    FILETIME converted = TimeToFileTime(-1);
    EXPECT_EQ(converted.dwLowDateTime, 0u);
    EXPECT_EQ(converted.dwHighDateTime, 0u);
}

TEST(PrefetchReader, TheDateIsGregorianInEveryThreadLocale) {
    PrefetchFixture prefetch;
    ASSERT_TRUE(prefetch.AddFile(L"ONE.EXE-66666666.pf", UtcFileTime(2023, 7, 15, 13, 4, 5)));
    const LCID before = ::GetThreadLocale();
    for (LCID locale : {MAKELCID(MAKELANGID(LANG_THAI, SUBLANG_THAI_THAILAND), SORT_DEFAULT),
                        MAKELCID(MAKELANGID(LANG_ARABIC, SUBLANG_ARABIC_SAUDI_ARABIA), SORT_DEFAULT)}) {
        ASSERT_TRUE(::SetThreadLocale(locale));
        EXPECT_EQ(ComputePrefetchDate(), LocalReading(L"2023-07-15 13:04:05")) << std::hex << locale;
    }
    ::SetThreadLocale(before);
}
