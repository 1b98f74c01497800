// The state behind the statistics COM object and the usage queries it answers with fresh SQL.
#pragma once

#include "catalogue/ProductResolver.h"
#include "common/TimeHelpers.h"
#include "db/SqlConnection.h"
#include "engine/ManagerRegistry.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Qorvel {

class CProgramStatisticsManager;

// What a count of days or uses stands for: only Counted carries a number, the others say why there is none.
enum class CountState {
    Counted,
    Failed,            // the database is not open, or a query failed
    ReversedRange,     // the range's start lies after its end
    TooLittleHistory,  // fewer days of use are recorded than the window asks for
    NoWindow,          // the window of the last days of use has no start
    NeverUsed,         // the product has no row at all
};

struct UsageCount {
    CountState state = CountState::Failed;
    int64_t count = 0;  // meaningful when state is Counted

    static UsageCount Of(int64_t count) { return {CountState::Counted, count}; }
    static UsageCount Because(CountState state) { return {state, 0}; }
    bool operator==(const UsageCount& other) const { return state == other.state && count == other.count; }
    bool operator!=(const UsageCount& other) const { return !(*this == other); }
};

// How a usage query that hands out a text or a list ended. Out of memory is never an end of its own: it is
// thrown as std::bad_alloc, so that an answer cut short by memory is never taken for a smaller one.
enum class QueryEnd {
    Answered,
    NoDatabase,  // the database is not open: the query's documented fallback, not a failure
    Failed,      // a query failed; its SQLite result is the connection's LastResult()
};

// The number the statistics interface reports for a count: the count itself, -2 for a reversed range, -1 for
// every other state. Both stay below every count.
int64_t InterfaceNumber(const UsageCount& count);

// Lower-case words of display names that mark components rather than programs.
extern const wchar_t* const kExcludedNameKeywords[46];

class StatisticsContext {
public:
    StatisticsContext();  // opens the context's own connection
    explicit StatisticsContext(const std::wstring& databaseFolder);  // the database of another folder (tests)
    ~StatisticsContext();
    StatisticsContext(const StatisticsContext&) = delete;
    StatisticsContext& operator=(const StatisticsContext&) = delete;

    bool IsOpen() const { return connection_.IsOpen(); }
    CSqlConnection& Connection() { return connection_; }

    // Created on first use; null when it cannot be created. Out of memory is thrown.
    CProductResolver* EnsureResolver();
    // The context's manager while it is registered; created once (with AnalyseBeforeLoad), never again
    // after a flat-API caller has closed it.
    std::shared_ptr<CProgramStatisticsManager> EnsureManager();
    ManagerHandle ManagerHandleValue() const { return manager_; }

    double ReadConfigDate(const wchar_t* name);
    // Days of machine use between the two dates (both to the day): Failed, ReversedRange or Counted.
    UsageCount CountSystemUsageDays(TimeValue from, TimeValue to);
    TimeValue PeriodStart(int32_t days);
    // Days of the window of the last `days` days of use with a row of the product: Counted (0 when it was
    // used only before the window), Failed, TooLittleHistory, NoWindow or NeverUsed.
    UsageCount UsageCounter(const std::wstring& productId, int32_t days);
    // The starts of the product from start (inclusive) to end (exclusive), 0 without a database. False when
    // the query failed: a count it could not make is no count of 0.
    bool StartCountBetween(const std::wstring& productId, TimeValue start, TimeValue end, int64_t& count);
    // No text without a database; a period that could not be counted fails the whole history.
    QueryEnd StartCounterHistory(const std::wstring& productId, int32_t days, int32_t step, std::wstring& text);
    bool InstalledProductIds(std::vector<std::wstring>& ids);
    // The idle products; an empty list without a database or a window. A list that could not be cleared of
    // the security products fails: it must never offer one for removal.
    QueryEnd ListIdlePrograms(int32_t days, std::vector<std::wstring>& idle);

    // The debug setting that replaces the counted days: a signed value, false when absent or negative.
    static bool ReadSimulatedUsageDays(int32_t& days);

private:
    // The connection's query and setting reads; out of memory is thrown, every other failure answered.
    bool Ask(const std::wstring& sql, SqlRows& rows);
    std::wstring ConfigValue(const wchar_t* name);
    TimeValue FirstRunSetting();
    // Days of use since the first run, as the window arithmetic takes them (see InterfaceNumber).
    int64_t RecordedDays();

    std::unique_ptr<CProductResolver> resolver_;
    ManagerHandle manager_ = kNoManager;
    CSqlConnection connection_;
    std::wstring databaseFolder_;  // empty: the statistics folder of the machine
};

}  // namespace Qorvel
