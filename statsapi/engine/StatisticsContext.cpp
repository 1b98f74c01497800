#include "engine/StatisticsContext.h"

#include "winsupport/RegKey.h"
#include "common/TextHelpers.h"
#include "db/StatisticsDatabase.h"
#include "engine/NumberText.h"
#include "engine/ProgramStatisticsManager.h"

#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <new>

namespace Qorvel {

const wchar_t* const kExcludedNameKeywords[46] = {
    L"framework", L"redistributable", L"component", L"helper", L"update", L"plugin", L"plug-in", L"encoder",
    L"decoder", L"codec", L"mpeg", L"xvid", L"divx", L"3ivx", L"hdx", L"elecard", L"pixlet", L"avid",
    L"huffyuv", L"indeo", L"vorbis", L"theorea", L"cinepak", L"vodei", L"dvcpro", L"hdcam", L"prores",
    L"sorenson svq", L"psytel", L"faad", L"flac", L"realaudio", L"realvideo", L"windows media video",
    L"windows media audio", L"nero digital", L"sql server native client", L"service pack", L"servicepack",
    L"internet explorer", L"driver", L"treiber", L"controlador", L"pilote", L"stuurprogramma", L"sterownik",
};

namespace {

constexpr TimeValue kOneDay = 86400;
// A history text must fit one BSTR; longer answers are refused before any work is done.
constexpr int64_t kMaxHistoryCharacters = 0x3FFFFFFF;

std::wstring ToTheDay(TimeValue time) { return FormatTime(time, 86400); }
std::wstring ToTheSecond(TimeValue time) { return FormatTime(time, 1); }

// Beyond this many days the runtime's calendar has no room anyway (it ends in the year 3000).
constexpr int64_t kMaxCalendarShift = 400000;

// The same local time of day, the given number of calendar days earlier. Days are counted on the
// calendar, not as 86400 seconds: across a daylight-saving change a day has 23 or 25 hours, and a plain
// subtraction would start every earlier day an hour off midnight, so a day's midnight row would fall into
// the next period or out of the window. Where the runtime cannot place the day, the plain subtraction.
TimeValue CalendarDaysBefore(TimeValue time, int64_t days) {
    const TimeValue plain = time - days * kOneDay;
    struct tm fields {};
    if (days > kMaxCalendarShift || days < -kMaxCalendarShift || !LocalCalendar(time, fields)) return plain;
    fields.tm_mday -= static_cast<int>(days);
    fields.tm_isdst = -1;
    const __time64_t value = _mktime64(&fields);
    return value == -1 ? plain : static_cast<TimeValue>(value);
}

TimeValue StartOfToday() {
    struct tm fields {};
    if (!LocalCalendar(CurrentTime(), fields)) return kNoTime;
    fields.tm_hour = 0;
    fields.tm_min = 0;
    fields.tm_sec = 0;
    fields.tm_isdst = -1;
    __time64_t value = _mktime64(&fields);
    return value == -1 ? kNoTime : static_cast<TimeValue>(value);
}

}  // namespace

int64_t InterfaceNumber(const UsageCount& count) {
    switch (count.state) {
        case CountState::Counted: return count.count;
        case CountState::ReversedRange: return -2;
        case CountState::Failed:
        case CountState::TooLittleHistory:
        case CountState::NoWindow:
        case CountState::NeverUsed: break;
    }
    return -1;
}

StatisticsContext::StatisticsContext() { OpenStatisticsDatabase(connection_); }

StatisticsContext::StatisticsContext(const std::wstring& databaseFolder) : databaseFolder_(databaseFolder) {
    OpenStatisticsDatabaseIn(connection_, databaseFolder);
}

StatisticsContext::~StatisticsContext() {
    resolver_.reset();
    if (manager_ != kNoManager) CloseManager(manager_);  // nothing happens if the flat API closed it already
    CloseStatisticsDatabase(connection_);
}

CProductResolver* StatisticsContext::EnsureResolver() {
    if (!resolver_) {
        try {
            resolver_ = std::make_unique<CProductResolver>();
        } catch (const std::bad_alloc&) {
            throw;  // a filter that memory kept from being made is no missing filter
        } catch (...) {
            resolver_.reset();
        }
    }
    return resolver_.get();
}

std::shared_ptr<CProgramStatisticsManager> StatisticsContext::EnsureManager() {
    if (manager_ == kNoManager) {
        if (databaseFolder_.empty()) {
            manager_ = RegisterManager(kAnalyseBeforeLoad);
        } else {
            try {
                manager_ = CManagerRegistry::Instance().Add(
                    std::make_shared<CProgramStatisticsManager>(kAnalyseBeforeLoad, databaseFolder_));
            } catch (...) {
                manager_ = kNoManager;
            }
        }
    }
    return FindManager(manager_);
}

bool StatisticsContext::ReadSimulatedUsageDays(int32_t& days) {
    qv::RegKey key;
    if (key.Open(HKEY_LOCAL_MACHINE, L"Software\\Qorvel\\DebugSettings", KEY_QUERY_VALUE | KEY_WOW64_32KEY) !=
        ERROR_SUCCESS) {
        return false;
    }
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    if (::RegQueryValueExW(key.Get(), L"ProgramStatisticsSimulatedUsageDays", nullptr, &type,
                           reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value)) {
        return false;
    }
    // A signed count: -1 is the documented "absent", and no other negative number is a count of days.
    const int32_t signedValue = static_cast<int32_t>(value);
    if (signedValue < 0) return false;
    days = signedValue;
    return true;
}

bool StatisticsContext::Ask(const std::wstring& sql, SqlRows& rows) {
    if (connection_.Query(sql, rows)) return true;
    if (connection_.LastResult() == SQLITE_NOMEM) throw std::bad_alloc();
    return false;
}

std::wstring StatisticsContext::ConfigValue(const wchar_t* name) {
    std::wstring value = connection_.GetConfigValue(name, L"");
    // A setting that memory kept from being read is not a missing one.
    if (connection_.LastResult() == SQLITE_NOMEM) throw std::bad_alloc();
    return value;
}

double StatisticsContext::ReadConfigDate(const wchar_t* name) {
    if (!connection_.IsOpen()) return -1.0;
    return TimeToDate(ParseTime(ConfigValue(name)));
}

TimeValue StatisticsContext::FirstRunSetting() { return ParseTime(ConfigValue(L"FirstRun")); }

// A count that cannot be told (a failed query, a first run after today) stands below every count, so the
// window counts as short of history.
int64_t StatisticsContext::RecordedDays() {
    return InterfaceNumber(CountSystemUsageDays(FirstRunSetting(), ParseTime(L"now")));
}

UsageCount StatisticsContext::CountSystemUsageDays(TimeValue from, TimeValue to) {
    int32_t simulated = 0;
    if (ReadSimulatedUsageDays(simulated)) return UsageCount::Of(simulated);
    if (from > to) return UsageCount::Because(CountState::ReversedRange);
    SqlRows rows;
    if (!Ask(L"SELECT COUNT(*) AS Count FROM Products WHERE Date>='" + ToTheDay(from) + L"' AND Date<='" +
                 ToTheDay(to) + L"' AND ProductID LIKE 'SYSTEM'",
             rows)) {
        return UsageCount::Because(CountState::Failed);
    }
    if (rows.empty()) return UsageCount::Of(0);
    return UsageCount::Of(LeadingInt64(rows.front()[L"Count"]));
}

TimeValue StatisticsContext::PeriodStart(int32_t days) {
    if (!connection_.IsOpen()) return kNoTime;
    const int64_t recorded = RecordedDays();
    SqlRows rows;
    if (!Ask(L"SELECT Min(Date) AS LDate FROM (SELECT Date FROM Products WHERE "
             L"Date<=DateTime('now','localtime') GROUP BY Date ORDER BY Date DESC Limit " +
                 std::to_wstring(days) + L")",
             rows) ||
        rows.empty()) {
        return kNoTime;
    }
    TimeValue start = ParseTime(rows.front()[L"LDate"]);
    // The window is stretched by the days of use missing from the record.
    if (start > 0 && recorded < days) start = CalendarDaysBefore(start, static_cast<int64_t>(days) - recorded);
    return start;
}

UsageCount StatisticsContext::UsageCounter(const std::wstring& productId, int32_t days) {
    if (!connection_.IsOpen()) return UsageCount::Because(CountState::Failed);
    if (RecordedDays() < days) return UsageCount::Because(CountState::TooLittleHistory);
    const TimeValue start = PeriodStart(days);
    if (start == kNoTime) return UsageCount::Because(CountState::NoWindow);
    const std::wstring id = EscapeSqlQuotes(productId);
    SqlRows rows;
    if (!Ask(L"SELECT Count(*) AS UsageCounter FROM Products WHERE Date>='" + ToTheSecond(start) +
                 L"' AND Date<=DateTime('now','localtime') AND ProductID LIKE '" + id + L"'",
             rows)) {
        return UsageCount::Because(CountState::Failed);
    }
    const int64_t counter = rows.empty() ? 0 : LeadingInt64(rows.front()[L"UsageCounter"]);
    if (counter != 0) return UsageCount::Of(counter);
    SqlRows ever;
    if (!Ask(L"SELECT Count(*) AS UsageCounter FROM Products WHERE ProductID LIKE '" + id + L"'", ever)) {
        return UsageCount::Because(CountState::Failed);
    }
    if (!ever.empty() && LeadingInt64(ever.front()[L"UsageCounter"]) > 0) return UsageCount::Of(0);
    return UsageCount::Because(CountState::NeverUsed);
}

bool StatisticsContext::StartCountBetween(const std::wstring& productId, TimeValue start, TimeValue end,
                                          int64_t& count) {
    count = 0;
    if (!connection_.IsOpen()) return true;
    SqlRows rows;
    if (!Ask(L"SELECT Sum(StartCounter) AS StartCounter FROM Products WHERE ProductID LIKE '" +
                 EscapeSqlQuotes(productId) + L"' AND Date>='" + ToTheSecond(start) + L"' AND Date<'" +
                 ToTheSecond(end) + L"' ",
             rows)) {
        return false;
    }
    // An aggregate always gives its row; the sum over no rows is SQL NULL, read as 0.
    if (!rows.empty()) count = LeadingInt64(rows.front()[L"StartCounter"]);
    return true;
}

QueryEnd StatisticsContext::StartCounterHistory(const std::wstring& productId, int32_t days, int32_t step,
                                                std::wstring& text) {
    text.clear();
    if (!connection_.IsOpen()) return QueryEnd::NoDatabase;
    if (step < 1) step = 1;
    const TimeValue today = StartOfToday();
    if (days >= 0) {
        const int64_t periods = static_cast<int64_t>(days) / step + 1;
        if (periods * 2 - 1 > kMaxHistoryCharacters) throw std::bad_alloc();
    }
    // Each period starts at a midnight, a whole number of calendar days before today; the last one
    // starts today and reaches into the future. Periods that end before the calendar's start count
    // nothing: they are written at once, not one formatted bound each, which took minutes for the
    // longest day counts (two days' margin keeps every period near 1970 on the exact path).
    int64_t daysBefore = days;
    const int64_t calendarDays = today / kOneDay + 2;
    if (today >= 0 && daysBefore - step > calendarDays) {
        const int64_t beforeCalendar = (daysBefore - step - calendarDays + step - 1) / step;
        text.reserve(static_cast<size_t>(beforeCalendar) * 2);
        for (int64_t i = 0; i < beforeCalendar; ++i) text.append(L"0,", 2);
        daysBefore -= beforeCalendar * step;
    }
    for (; daysBefore >= 0; daysBefore -= step) {
        const TimeValue start = CalendarDaysBefore(today, daysBefore);
        const TimeValue end = CalendarDaysBefore(today, daysBefore - step);
        // Before the calendar's start both bounds have no text, and no row lies below the empty text.
        int64_t count = 0;
        if (!ToTheSecond(end).empty() && !StartCountBetween(productId, start, end, count)) {
            text.clear();
            return QueryEnd::Failed;
        }
        text += std::to_wstring(count);
        text += L',';
    }
    if (!text.empty()) text.pop_back();
    return QueryEnd::Answered;
}

bool StatisticsContext::InstalledProductIds(std::vector<std::wstring>& ids) {
    ids.clear();
    CProductResolver* products = EnsureResolver();
    if (!products) return false;
    for (const InstalledProduct& product : products->Products()) ids.push_back(product.identifier);
    return true;
}

QueryEnd StatisticsContext::ListIdlePrograms(int32_t days, std::vector<std::wstring>& idle) {
    idle.clear();
    if (!connection_.IsOpen()) return QueryEnd::NoDatabase;
    const TimeValue start = PeriodStart(days);
    if (start < 0) return QueryEnd::Answered;
    std::shared_ptr<CProgramStatisticsManager> statistics = EnsureManager();
    if (!statistics) return QueryEnd::Answered;
    statistics->ListStartMenuProductsIdleSince(start, idle);

    // Without the security products the list could offer one for removal: such a list is never handed out.
    SqlRows security;
    if (!Ask(L"SELECT ProductID FROM SecurityProducts", security)) {
        idle.clear();
        return QueryEnd::Failed;
    }
    for (SqlRow& row : security) {
        const std::wstring& id = row[L"ProductID"];
        for (auto it = idle.begin(); it != idle.end(); ++it) {
            if (*it == id) {
                idle.erase(it);
                break;
            }
        }
    }

    if (CProductResolver* products = EnsureResolver()) {
        std::vector<std::wstring> kept;
        for (const std::wstring& id : idle) {
            std::wstring name = products->DisplayNameOf(id);
            ToLowerAscii(name);
            if (name.empty()) continue;  // not installed
            bool excluded = false;
            for (const wchar_t* keyword : kExcludedNameKeywords) {
                if (name.find(keyword) != std::wstring::npos) {
                    excluded = true;
                    break;
                }
            }
            if (!excluded) kept.push_back(id);
        }
        idle.swap(kept);
    }
    return QueryEnd::Answered;
}

}  // namespace Qorvel
