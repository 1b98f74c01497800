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

class CProgramStatisticsManager;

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
    Qorvel::CProductResolver* EnsureResolver();
    // The context's manager while it is registered; created once (with AnalyseBeforeLoad), never again
    // after a flat-API caller has closed it.
    std::shared_ptr<CProgramStatisticsManager> EnsureManager();
    ManagerHandle ManagerHandleValue() const { return manager_; }

    double ReadConfigDate(const wchar_t* name);
    // Days of machine use between the two dates (both to the day); -1 on query failure; -2 for a reversed range.
    int64_t CountSystemUsageDays(TimeValue from, TimeValue to);
    TimeValue PeriodStart(int32_t days);
    int64_t UsageCounter(const std::wstring& productId, int32_t days);
    int64_t StartCountBetween(const std::wstring& productId, TimeValue start, TimeValue end);
    // False (and no text) when the database is not open.
    bool StartCounterHistory(const std::wstring& productId, int32_t days, int32_t step, std::wstring& text);
    bool InstalledProductIds(std::vector<std::wstring>& ids);
    std::vector<std::wstring> ListIdlePrograms(int32_t days);

    // The debug setting that replaces the counted days: a signed value, false when absent or negative.
    static bool ReadSimulatedUsageDays(int32_t& days);

private:
    TimeValue FirstRunSetting();

    std::unique_ptr<Qorvel::CProductResolver> resolver_;
    ManagerHandle manager_ = kNoManager;
    CSqlConnection connection_;
    std::wstring databaseFolder_;  // empty: the statistics folder of the machine
};
