#include "engine/ProgramStatisticsManager.h"
#include "engine/StatisticsContext.h"
#include "common/ProcessPlatform.h"
#include "statsapi/engine/EngineFixtures.h"
#include "support/FileBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cwchar>
#include <ctime>

using namespace Qorvel;
using qvtest::StatisticsDatabaseFile;

// Failure messages name the state and the count.
void PrintTo(const UsageCount& value, std::ostream* out) {
    *out << "{state " << static_cast<int>(value.state) << ", count " << value.count << "}";
}

namespace {

const UsageCount kFailed = UsageCount::Because(CountState::Failed);
const UsageCount kReversed = UsageCount::Because(CountState::ReversedRange);
const UsageCount kTooLittleHistory = UsageCount::Because(CountState::TooLittleHistory);
const UsageCount kNoWindow = UsageCount::Because(CountState::NoWindow);
const UsageCount kNeverUsed = UsageCount::Because(CountState::NeverUsed);

constexpr TimeValue kDay = 86400;

using qvtest::Midnight;

int CountOf(const std::wstring& text, wchar_t c) {
    int n = 0;
    for (wchar_t x : text) n += x == c;
    return n;
}

class ContextTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = std::make_unique<StatisticsDatabaseFile>(folder_.Path());
        ASSERT_TRUE(db_->Valid());
    }
    // Ten days of use, each with its SYSTEM row at midnight, since the first run.
    void TenDaysOfUse() {
        ASSERT_TRUE(db_->SetConfig("FirstRun", qvtest::DateText(Midnight(9))));
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(db_->AddProduct(Midnight(i), L"SYSTEM", 1));
    }

    qvtest::TempFolder folder_;
    std::unique_ptr<StatisticsDatabaseFile> db_;
};

TEST_F(ContextTest, SystemUsageDaysCountsSystemRowsBetweenMidnights) {
    TenDaysOfUse();
    ASSERT_TRUE(db_->AddProduct(Midnight(0) + 3600, L"SYSTEM", 1));  // later than midnight of the last day
    StatisticsContext context(folder_.Path());
    EXPECT_EQ(context.CountSystemUsageDays(Midnight(9), CurrentTime()), UsageCount::Of(10));
    EXPECT_EQ(context.CountSystemUsageDays(Midnight(4) + 5000, Midnight(2) + 5000), UsageCount::Of(3));
    const TimeValue to = CurrentTime();
    EXPECT_EQ(context.CountSystemUsageDays(to + 1, to), kReversed);
    // No first run: every row up to the end.
    EXPECT_EQ(context.CountSystemUsageDays(kNoTime, CurrentTime()), UsageCount::Of(10));
}

TEST_F(ContextTest, TheDebugSettingReplacesTheCountedDays) {
    TenDaysOfUse();
    StatisticsContext context(folder_.Path());
    const TimeValue now = CurrentTime();
    {
        qvtest::ScratchKey debug(HKEY_LOCAL_MACHINE, L"Software\\Qorvel\\DebugSettings", KEY_WOW64_32KEY);
        debug.Dword(L"ProgramStatisticsSimulatedUsageDays", 45);
        EXPECT_EQ(context.CountSystemUsageDays(Midnight(9), now), UsageCount::Of(45));
        EXPECT_EQ(context.CountSystemUsageDays(now, now - kDay), UsageCount::Of(45));  // also for a reversed range
        // The value is signed: -1 means absent, and other negative values are ignored like it.
        struct Case {
            DWORD stored;
            int64_t days;  // answer for the forward range; -1 marks "counted as if absent"
        };
        const Case cases[] = {{0xFFFFFFFFu, -1}, {0xFFFFFFFEu, -1}, {0x80000000u, -1}, {0x80000001u, -1},
                              {0u, 0},           {1u, 1},           {0x7FFFFFFFu, 0x7FFFFFFF}};
        for (const Case& c : cases) {
            debug.Dword(L"ProgramStatisticsSimulatedUsageDays", c.stored);
            const bool absent = c.days < 0;
            EXPECT_EQ(context.CountSystemUsageDays(Midnight(9), now), UsageCount::Of(absent ? 10 : c.days))
                << std::hex << c.stored;
            EXPECT_EQ(context.CountSystemUsageDays(now, now - kDay), absent ? kReversed : UsageCount::Of(c.days))
                << std::hex << c.stored;
        }
    }
    {
        // Only the 32-bit view holds the setting; a 32-bit Windows has no other view, so there the value
        // written "in the 64-bit view" is the setting.
        qvtest::ScratchKey native(HKEY_LOCAL_MACHINE, L"Software\\Qorvel\\DebugSettings", KEY_WOW64_64KEY);
        native.Dword(L"ProgramStatisticsSimulatedUsageDays", 45);
        EXPECT_EQ(context.CountSystemUsageDays(Midnight(9), now),
                  UsageCount::Of(CurrentProcessPlatform().nativeIs64Bit ? 10 : 45));
    }
}

TEST_F(ContextTest, PeriodStartIsStretchedByMissingDays) {
    TenDaysOfUse();
    StatisticsContext context(folder_.Path());
    EXPECT_EQ(context.PeriodStart(30), Midnight(29));  // 20 calendar days before the earliest date
    EXPECT_EQ(context.PeriodStart(5), Midnight(4));
    EXPECT_EQ(context.UsageCounter(L"SYSTEM", 30), kTooLittleHistory);
}

// Any 400 days hold one spring and one autumn clock change (the suite runs in Europe/Berlin).
constexpr int kYearAndMore = 400;

// That local time of day on the day that lies daysAgo before today.
TimeValue AtLocalTime(int daysAgo, int hour, int minute) {
    struct tm fields {};
    LocalCalendar(CurrentTime(), fields);
    fields.tm_mday -= daysAgo;
    fields.tm_hour = hour;
    fields.tm_min = minute;
    fields.tm_sec = 0;
    fields.tm_isdst = -1;
    return static_cast<TimeValue>(_mktime64(&fields));
}

bool SomeDayIsNot24Hours(int days) {
    for (int k = 0; k < days; ++k)
        if (Midnight(k) - Midnight(k + 1) != kDay) return true;
    return false;
}

struct DailyRows {
    const wchar_t* id;
    int hour;
    int minute;
};
// One row a day, at these local times, for every day of kYearAndMore + 1 days up to today.
const DailyRows kDailyRows[] = {{L"SYSTEM", 0, 0}, {L"M32:LATE", 23, 30}, {L"M32:EARLY", 0, 30}};

class ClockChangeTest : public ContextTest {
protected:
    void SetUp() override {
        ContextTest::SetUp();
        ASSERT_TRUE(db_->Exec("BEGIN"));
        for (const DailyRows& rows : kDailyRows)
            for (int k = 0; k <= kYearAndMore; ++k)
                ASSERT_TRUE(db_->AddProduct(AtLocalTime(k, rows.hour, rows.minute), rows.id, 1));
        ASSERT_TRUE(db_->Exec("COMMIT"));
    }
};

TEST_F(ClockChangeTest, EveryDayOfTheHistoryIsItsOwnPeriod) {
    StatisticsContext context(folder_.Path());
    std::wstring ones;
    for (int k = 0; k <= kYearAndMore; ++k) ones += L"1,";
    ones.pop_back();
    std::wstring text;
    for (const DailyRows& rows : kDailyRows) {
        ASSERT_EQ(context.StartCounterHistory(rows.id, kYearAndMore, 1, text), QueryEnd::Answered);
        EXPECT_EQ(text, ones) << testing::PrintToString(std::wstring(rows.id));  // no day lost, none twice
    }
    // Weeks: 57 full weeks, then the week that starts today.
    std::wstring weeks;
    for (int w = 0; w < 57; ++w) weeks += L"7,";
    weeks += L"1";
    ASSERT_EQ(context.StartCounterHistory(L"SYSTEM", 57 * 7, 7, text), QueryEnd::Answered);
    EXPECT_EQ(text, weeks);
}

TEST_F(ClockChangeTest, SystemUsageDaysCountCalendarDays) {
    StatisticsContext context(folder_.Path());
    struct Case {
        int fromDaysAgo, fromHour;
        int toDaysAgo, toHour;
    };
    const Case cases[] = {{kYearAndMore, 0, 0, 0}, {kYearAndMore, 23, 0, 23}, {300, 12, 1, 1},
                          {200, 1, 100, 23},       {365, 0, 180, 0},        {7, 12, 7, 13}};
    for (const Case& c : cases) {
        EXPECT_EQ(context.CountSystemUsageDays(AtLocalTime(c.fromDaysAgo, c.fromHour, 0), AtLocalTime(c.toDaysAgo, c.toHour, 0)),
                  UsageCount::Of(c.fromDaysAgo - c.toDaysAgo + 1))
            << c.fromDaysAgo << " " << c.toDaysAgo;
    }
}

TEST_F(ContextTest, PeriodStartIsStretchedByCalendarDays) {
    TenDaysOfUse();
    StatisticsContext context(folder_.Path());
    bool crossedAChange = false;
    for (int32_t days : {30, 60, 100, 150, 200, 250, 300, 365}) {
        // The earliest recorded date, Midnight(9), moved back by days - 10 calendar days: a midnight again.
        EXPECT_EQ(context.PeriodStart(days), Midnight(days - 1)) << days;
        crossedAChange |= Midnight(days - 1) != Midnight(9) - (days - 10) * kDay;
    }
    if (SomeDayIsNot24Hours(kYearAndMore)) {
        EXPECT_TRUE(crossedAChange);
    }
}

TEST_F(ContextTest, ExtremeDayCountsStayInRange) {
    TenDaysOfUse();
    StatisticsContext context(folder_.Path());
    // 64-bit arithmetic: the window reaches far before the calendar without wrapping round.
    EXPECT_EQ(context.PeriodStart(INT_MAX), Midnight(9) - (static_cast<int64_t>(INT_MAX) - 10) * kDay);
    EXPECT_EQ(context.UsageCounter(L"SYSTEM", INT_MAX), kTooLittleHistory);
    std::vector<std::wstring> idle{L"untouched"};
    EXPECT_EQ(context.ListIdlePrograms(INT_MAX, idle), QueryEnd::Answered);
    EXPECT_TRUE(idle.empty());  // a window starting before 1970 lists nothing
    EXPECT_EQ(context.PeriodStart(INT_MIN), Midnight(9));    // SQLite reads a negative limit as none
}

TEST(ContextWithUnreadableDatabase, FallsBackLikeAMissingOne) {
    qvtest::TempFolder folder;
    ASSERT_TRUE(qvtest::WriteFileBytes(folder.Path() + L"\\" + kStatisticsFileName, std::string(8192, '\x5a')));
    StatisticsContext context(folder.Path());
    EXPECT_FALSE(context.IsOpen());
    EXPECT_EQ(context.UsageCounter(L"X", 5), kFailed);
    CProgramStatisticsManager::ResolverSetup setup;
    CProgramStatisticsManager manager(0, folder.Path(), setup);
    ProgramStatisticsRecord record{};
    record.cbSize = 20;
    EXPECT_TRUE(manager.GetStatistics(kStatsFromDatabase, L"X", &record));
    EXPECT_EQ(record.StartCounter, 0);
}

TEST_F(ContextTest, UsageCounterWithinTheWindow) {
    TenDaysOfUse();
    ASSERT_TRUE(db_->AddProduct(Midnight(8), L"M32:OLDONLY", 1));
    ASSERT_TRUE(db_->AddProduct(Midnight(2), L"M32:RECENT", 1));
    ASSERT_TRUE(db_->AddProduct(Midnight(3), L"M32:RECENT", 4));
    ASSERT_TRUE(db_->AddProduct(Midnight(1), L"M32:O'BRIEN", 1));
    StatisticsContext context(folder_.Path());
    struct Case {
        std::wstring id;
        int32_t days;
        UsageCount expected;
    };
    const Case cases[] = {
        {L"M32:RECENT", 5, UsageCount::Of(2)},
        {L"m32:recent", 5, UsageCount::Of(2)},   // LIKE ignores ASCII case
        {L"M32:OLDONLY", 5, UsageCount::Of(0)},  // used only before the window
        {L"M32:NEVER", 5, kNeverUsed},
        {L"M32:O'BRIEN", 5, UsageCount::Of(1)},
        {L"", 5, kNeverUsed},
        {std::wstring(10000, L'Q'), 5, kNeverUsed},
        {L"M32:RECENT", 0, kNoWindow},           // an empty window has no start
        {L"M32:RECENT", -1, UsageCount::Of(2)},  // SQLite's negative limit: every date
    };
    for (const Case& c : cases) {
        EXPECT_EQ(context.UsageCounter(c.id, c.days), c.expected) << c.id.size() << " " << c.days;
    }
}

// The interface reports a count as itself and every state as a number below all counts.
TEST(UsageCountNumbers, EveryStateHasItsInterfaceNumber) {
    struct Case {
        UsageCount count;
        int64_t number;
    };
    const Case cases[] = {{UsageCount::Of(0), 0},   {UsageCount::Of(7), 7}, {UsageCount::Of(INT_MAX), INT_MAX},
                          {kFailed, -1},            {kReversed, -2},        {kTooLittleHistory, -1},
                          {kNoWindow, -1},          {kNeverUsed, -1}};
    for (const Case& c : cases) EXPECT_EQ(InterfaceNumber(c.count), c.number) << static_cast<int>(c.count.state);
}

TEST_F(ContextTest, StartCounterHistoryHasOneCountPerPeriod) {
    ASSERT_TRUE(db_->AddProduct(Midnight(0) + 60, L"M32:APP", 5));
    ASSERT_TRUE(db_->AddProduct(Midnight(2) + 60, L"M32:APP", 3));
    ASSERT_TRUE(db_->AddProduct(Midnight(12) + 60, L"M32:APP", 100));
    StatisticsContext context(folder_.Path());
    std::wstring text;
    ASSERT_EQ(context.StartCounterHistory(L"M32:APP", 6, 1, text), QueryEnd::Answered);
    EXPECT_EQ(text, L"0,0,0,0,3,0,5");
    ASSERT_EQ(context.StartCounterHistory(L"M32:APP", 7, 7, text), QueryEnd::Answered);
    EXPECT_EQ(CountOf(text, L','), 1);
    EXPECT_EQ(text, L"3,5");  // the week before today, then the week from today
    for (int32_t step : {0, -3}) {
        ASSERT_EQ(context.StartCounterHistory(L"M32:APP", 6, step, text), QueryEnd::Answered);
        EXPECT_EQ(text, L"0,0,0,0,3,0,5") << step;
    }
    ASSERT_EQ(context.StartCounterHistory(L"M32:APP", -1, 1, text), QueryEnd::Answered);
    EXPECT_EQ(text, L"");
    ASSERT_EQ(context.StartCounterHistory(L"M32:APP", 0, 1, text), QueryEnd::Answered);
    EXPECT_EQ(text, L"5");
    ASSERT_EQ(context.StartCounterHistory(L"M32:NOBODY'S", 2, 1, text), QueryEnd::Answered);
    EXPECT_EQ(text, L"0,0,0");
    // A text too long for one string is refused before any query runs.
    EXPECT_THROW(context.StartCounterHistory(L"M32:APP", INT_MAX, 1, text), std::bad_alloc);
}

// Periods that end before the calendar's start count nothing and are written without a query each; the
// text still holds one count per period, and the periods since then hold every start.
TEST_F(ContextTest, StartCounterHistoryReachingBeforeTheCalendar) {
    ASSERT_TRUE(db_->AddProduct(Midnight(0) + 60, L"M32:APP", 5));
    ASSERT_TRUE(db_->AddProduct(Midnight(2) + 60, L"M32:APP", 3));
    ASSERT_TRUE(db_->AddProduct(Midnight(12) + 60, L"M32:APP", 100));
    StatisticsContext context(folder_.Path());
    struct Case {
        int32_t days, step;
        const wchar_t* begins;  // the first period: empty before 1970, everything before today when it reaches today
        int64_t sum;            // a period that ends past the calendar's end has no end bound and counts nothing
    };
    for (const Case c : {Case{36500, 365, L"0,", 108}, Case{INT_MAX, 3650, L"0,", 108}, Case{INT_MAX, INT_MAX, L"103,0", 103},
                         Case{25000, 30, L"0,", 108}}) {
        std::wstring text;
        ASSERT_EQ(context.StartCounterHistory(L"M32:APP", c.days, c.step, text), QueryEnd::Answered) << c.days << " " << c.step;
        EXPECT_EQ(CountOf(text, L','), c.days / c.step) << c.days << " " << c.step;
        int64_t sum = 0;
        for (size_t at = 0; at < text.size();) {
            size_t comma = text.find(L',', at);
            if (comma == std::wstring::npos) comma = text.size();
            sum += std::stoll(text.substr(at, comma - at));
            at = comma + 1;
        }
        EXPECT_EQ(sum, c.sum) << c.days << " " << c.step;
        EXPECT_EQ(text.compare(0, wcslen(c.begins), c.begins), 0) << c.days << " " << c.step;
    }
}

TEST_F(ContextTest, ConfigDates) {
    const TimeValue first = Midnight(3) + 3723;
    ASSERT_TRUE(db_->SetConfig("FirstRun", qvtest::DateText(first)));
    StatisticsContext context(folder_.Path());
    EXPECT_DOUBLE_EQ(context.ReadConfigDate(L"FirstRun"), TimeToDate(first));
    EXPECT_DOUBLE_EQ(context.ReadConfigDate(L"LastAnalyzeTime"), -1.0);
}

TEST(ContextWithoutDatabase, EveryQueryFallsBack) {
    qvtest::TempFolder folder;
    StatisticsContext context(folder.Path() + L"\\missing");
    EXPECT_FALSE(context.IsOpen());
    EXPECT_DOUBLE_EQ(context.ReadConfigDate(L"FirstRun"), -1.0);
    EXPECT_EQ(context.CountSystemUsageDays(0, CurrentTime()), kFailed);
    EXPECT_EQ(context.PeriodStart(5), kNoTime);
    EXPECT_EQ(context.UsageCounter(L"X", 5), kFailed);
    int64_t count = -1;
    EXPECT_TRUE(context.StartCountBetween(L"X", 0, CurrentTime(), count));
    EXPECT_EQ(count, 0);
    std::wstring text = L"untouched";
    EXPECT_EQ(context.StartCounterHistory(L"X", 5, 1, text), QueryEnd::NoDatabase);
    EXPECT_EQ(text, L"");
    std::vector<std::wstring> idle{L"untouched"};
    EXPECT_EQ(context.ListIdlePrograms(5, idle), QueryEnd::NoDatabase);
    EXPECT_TRUE(idle.empty());
}

TEST_F(ContextTest, AManagerClosedElsewhereIsNotMadeAgain) {
    StatisticsContext context(folder_.Path());
    ASSERT_TRUE(context.EnsureManager());
    const ManagerHandle handle = context.ManagerHandleValue();
    ASSERT_NE(handle, kNoManager);
    EXPECT_EQ(context.EnsureManager(), FindManager(handle));
    EXPECT_TRUE(CloseManager(handle));
    EXPECT_FALSE(context.EnsureManager());
    EXPECT_EQ(context.ManagerHandleValue(), handle);
}

TEST_F(ContextTest, IdleProgramsLeaveOutComponentsSecurityAndUninstalledProducts) {
    TenDaysOfUse();
    const wchar_t* uninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    qvtest::ScratchKey editor(HKEY_LOCAL_MACHINE, std::wstring(uninstall) + L"QvTestEditor", KEY_WOW64_32KEY);
    editor.Text(L"DisplayName", L"Qv Test Editor");
    qvtest::ScratchKey codec(HKEY_LOCAL_MACHINE, std::wstring(uninstall) + L"QvTestCodec", KEY_WOW64_32KEY);
    codec.Text(L"DisplayName", L"Qv Super CoDeC Pack");
    qvtest::ScratchKey guard(HKEY_LOCAL_MACHINE, std::wstring(uninstall) + L"QvTestGuard", KEY_WOW64_32KEY);
    guard.Text(L"DisplayName", L"Qv Guard");
    qvtest::ScratchKey busy(HKEY_LOCAL_MACHINE, std::wstring(uninstall) + L"QvTestBusy", KEY_WOW64_32KEY);
    busy.Text(L"DisplayName", L"Qv Busy");
    ASSERT_TRUE(db_->Exec("INSERT INTO StartMenuEntries VALUES('M32:QVTESTEDITOR',1,'',0),('M32:QVTESTCODEC',1,'',0),"
                          "('M32:QVTESTGUARD',1,'',0),('M32:QVTESTBUSY',1,'',0),('M32:QVTESTGONE',1,'',0)"));
    ASSERT_TRUE(db_->Exec("INSERT INTO SecurityProducts VALUES('M32:QVTESTGUARD','',0)"));
    ASSERT_TRUE(db_->AddProduct(Midnight(1), L"M32:QVTESTBUSY", 2));

    StatisticsContext context(folder_.Path());
    std::vector<std::wstring> idle;
    EXPECT_EQ(context.ListIdlePrograms(5, idle), QueryEnd::Answered);
    EXPECT_EQ(idle, (std::vector<std::wstring>{L"M32:QVTESTEDITOR"}));
    std::vector<std::wstring> ids;
    ASSERT_TRUE(context.InstalledProductIds(ids));
    EXPECT_NE(std::find(ids.begin(), ids.end(), L"M32:QvTestEditor"), ids.end());  // case kept
}

}  // namespace
