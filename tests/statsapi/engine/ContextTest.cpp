#include "engine/ProgramStatisticsManager.h"
#include "engine/StatisticsContext.h"
#include "common/ProcessPlatform.h"
#include "statsapi/engine/EngineFixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <ctime>

using qvtest::StatisticsDatabaseFile;

namespace {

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
    EXPECT_EQ(context.CountSystemUsageDays(Midnight(9), CurrentTime()), 10);
    EXPECT_EQ(context.CountSystemUsageDays(Midnight(4) + 5000, Midnight(2) + 5000), 3);
    const TimeValue to = CurrentTime();
    EXPECT_EQ(context.CountSystemUsageDays(to + 1, to), -2);
    EXPECT_EQ(context.CountSystemUsageDays(kNoTime, CurrentTime()), 10);  // no first run: every row up to the end
}

TEST_F(ContextTest, TheDebugSettingReplacesTheCountedDays) {
    TenDaysOfUse();
    StatisticsContext context(folder_.Path());
    const TimeValue now = CurrentTime();
    {
        qvtest::TestKey debug(HKEY_LOCAL_MACHINE, L"Software\\Qorvel\\DebugSettings", KEY_WOW64_32KEY);
        debug.Dword(L"ProgramStatisticsSimulatedUsageDays", 45);
        EXPECT_EQ(context.CountSystemUsageDays(Midnight(9), now), 45);
        EXPECT_EQ(context.CountSystemUsageDays(now, now - kDay), 45);  // also for a reversed range
        debug.Dword(L"ProgramStatisticsSimulatedUsageDays", 0xFFFFFFFFu);
        EXPECT_EQ(context.CountSystemUsageDays(Midnight(9), now), 10);
        EXPECT_EQ(context.CountSystemUsageDays(now, now - kDay), -2);
    }
    {
        // Only the 32-bit view holds the setting; a 32-bit Windows has no other view, so there the value
        // written "in the 64-bit view" is the setting.
        qvtest::TestKey native(HKEY_LOCAL_MACHINE, L"Software\\Qorvel\\DebugSettings", KEY_WOW64_64KEY);
        native.Dword(L"ProgramStatisticsSimulatedUsageDays", 45);
        EXPECT_EQ(context.CountSystemUsageDays(Midnight(9), now), CurrentProcessPlatform().nativeIs64Bit ? 10 : 45);
    }
}

TEST_F(ContextTest, PeriodStartIsStretchedByMissingDays) {
    TenDaysOfUse();
    StatisticsContext context(folder_.Path());
    EXPECT_EQ(context.PeriodStart(30), Midnight(9) - 20 * kDay);
    EXPECT_EQ(context.PeriodStart(5), Midnight(4));
    EXPECT_EQ(context.UsageCounter(L"SYSTEM", 30), -1);  // too little history
}

TEST_F(ContextTest, ExtremeDayCountsStayInRange) {
    TenDaysOfUse();
    StatisticsContext context(folder_.Path());
    // 64-bit arithmetic: the window reaches far before the calendar without wrapping round.
    EXPECT_EQ(context.PeriodStart(INT_MAX), Midnight(9) - (static_cast<int64_t>(INT_MAX) - 10) * kDay);
    EXPECT_EQ(context.UsageCounter(L"SYSTEM", INT_MAX), -1);
    EXPECT_TRUE(context.ListIdlePrograms(INT_MAX).empty());  // a window starting before 1970 lists nothing
    EXPECT_EQ(context.PeriodStart(INT_MIN), Midnight(9));    // SQLite reads a negative limit as none
}

TEST(ContextWithUnreadableDatabase, FallsBackLikeAMissingOne) {
    qvtest::TempFolder folder;
    ASSERT_TRUE(qvtest::WriteFileBytes(folder.Path() + L"\\" + kStatisticsFileName, std::string(8192, '\x5a')));
    StatisticsContext context(folder.Path());
    EXPECT_FALSE(context.IsOpen());
    EXPECT_EQ(context.UsageCounter(L"X", 5), -1);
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
    EXPECT_EQ(context.UsageCounter(L"M32:RECENT", 5), 2);
    EXPECT_EQ(context.UsageCounter(L"m32:recent", 5), 2);  // LIKE ignores ASCII case
    EXPECT_EQ(context.UsageCounter(L"M32:OLDONLY", 5), 0);  // used only before the window
    EXPECT_EQ(context.UsageCounter(L"M32:NEVER", 5), -1);
    EXPECT_EQ(context.UsageCounter(L"M32:O'BRIEN", 5), 1);
    EXPECT_EQ(context.UsageCounter(L"", 5), -1);
    EXPECT_EQ(context.UsageCounter(std::wstring(10000, L'Q'), 5), -1);
    EXPECT_EQ(context.UsageCounter(L"M32:RECENT", 0), -1);  // an empty window has no start
    EXPECT_EQ(context.UsageCounter(L"M32:RECENT", -1), 2);  // SQLite's negative limit: every date
}

TEST_F(ContextTest, StartCounterHistoryHasOneCountPerPeriod) {
    ASSERT_TRUE(db_->AddProduct(Midnight(0) + 60, L"M32:APP", 5));
    ASSERT_TRUE(db_->AddProduct(Midnight(2) + 60, L"M32:APP", 3));
    ASSERT_TRUE(db_->AddProduct(Midnight(12) + 60, L"M32:APP", 100));
    StatisticsContext context(folder_.Path());
    std::wstring text;
    ASSERT_TRUE(context.StartCounterHistory(L"M32:APP", 6, 1, text));
    EXPECT_EQ(text, L"0,0,0,0,3,0,5");
    ASSERT_TRUE(context.StartCounterHistory(L"M32:APP", 7, 7, text));
    EXPECT_EQ(CountOf(text, L','), 1);
    EXPECT_EQ(text, L"3,5");  // the week before today, then the week from today
    for (int32_t step : {0, -3}) {
        ASSERT_TRUE(context.StartCounterHistory(L"M32:APP", 6, step, text));
        EXPECT_EQ(text, L"0,0,0,0,3,0,5") << step;
    }
    ASSERT_TRUE(context.StartCounterHistory(L"M32:APP", -1, 1, text));
    EXPECT_EQ(text, L"");
    ASSERT_TRUE(context.StartCounterHistory(L"M32:APP", 0, 1, text));
    EXPECT_EQ(text, L"5");
    ASSERT_TRUE(context.StartCounterHistory(L"M32:NOBODY'S", 2, 1, text));
    EXPECT_EQ(text, L"0,0,0");
    // A text too long for one string is refused before any query runs.
    EXPECT_THROW(context.StartCounterHistory(L"M32:APP", INT_MAX, 1, text), std::bad_alloc);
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
    EXPECT_EQ(context.CountSystemUsageDays(0, CurrentTime()), -1);
    EXPECT_EQ(context.PeriodStart(5), kNoTime);
    EXPECT_EQ(context.UsageCounter(L"X", 5), -1);
    EXPECT_EQ(context.StartCountBetween(L"X", 0, CurrentTime()), 0);
    std::wstring text = L"untouched";
    EXPECT_FALSE(context.StartCounterHistory(L"X", 5, 1, text));
    EXPECT_TRUE(context.ListIdlePrograms(5).empty());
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
    qvtest::TestKey editor(HKEY_LOCAL_MACHINE, std::wstring(uninstall) + L"QvTestEditor", KEY_WOW64_32KEY);
    editor.Text(L"DisplayName", L"Qv Test Editor");
    qvtest::TestKey codec(HKEY_LOCAL_MACHINE, std::wstring(uninstall) + L"QvTestCodec", KEY_WOW64_32KEY);
    codec.Text(L"DisplayName", L"Qv Super CoDeC Pack");
    qvtest::TestKey guard(HKEY_LOCAL_MACHINE, std::wstring(uninstall) + L"QvTestGuard", KEY_WOW64_32KEY);
    guard.Text(L"DisplayName", L"Qv Guard");
    qvtest::TestKey busy(HKEY_LOCAL_MACHINE, std::wstring(uninstall) + L"QvTestBusy", KEY_WOW64_32KEY);
    busy.Text(L"DisplayName", L"Qv Busy");
    ASSERT_TRUE(db_->Exec("INSERT INTO StartMenuEntries VALUES('M32:QVTESTEDITOR',1,'',0),('M32:QVTESTCODEC',1,'',0),"
                          "('M32:QVTESTGUARD',1,'',0),('M32:QVTESTBUSY',1,'',0),('M32:QVTESTGONE',1,'',0)"));
    ASSERT_TRUE(db_->Exec("INSERT INTO SecurityProducts VALUES('M32:QVTESTGUARD','',0)"));
    ASSERT_TRUE(db_->AddProduct(Midnight(1), L"M32:QVTESTBUSY", 2));

    StatisticsContext context(folder_.Path());
    EXPECT_EQ(context.ListIdlePrograms(5), (std::vector<std::wstring>{L"M32:QVTESTEDITOR"}));
    std::vector<std::wstring> ids;
    ASSERT_TRUE(context.InstalledProductIds(ids));
    EXPECT_NE(std::find(ids.begin(), ids.end(), L"M32:QvTestEditor"), ids.end());  // case kept
}

}  // namespace
