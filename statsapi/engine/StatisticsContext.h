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

    // Created on first use; null when it cannot be created.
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
    int64_t StartCountBetween(const std::wstring& productId, TimeValue start, TimeValue end);
    // False (and no text) when the database is not open.
    bool StartCounterHistory(const std::wstring& productId, int32_t days, int32_t step, std::wstring& text);
    bool InstalledProductIds(std::vector<std::wstring>& ids);
    std::vector<std::wstring> ListIdlePrograms(int32_t days);

    // The debug setting that replaces the counted days: a signed value, false when absent or negative.
    static bool ReadSimulatedUsageDays(int32_t& days);

private:
    TimeValue FirstRunSetting();
    // Days of use since the first run, as the window arithmetic takes them (see InterfaceNumber).
    int64_t RecordedDays();

    std::unique_ptr<CProductResolver> resolver_;
    ManagerHandle manager_ = kNoManager;
    CSqlConnection connection_;
    std::wstring databaseFolder_;  // empty: the statistics folder of the machine
};

}  // namespace Qorvel
