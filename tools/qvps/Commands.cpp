/*
 * Implements the programs, idle, usage and system commands on top of the program statistics
 * interface and a Manager built from the loaded library. Each command follows the same path. It
 * checks the database (except the programs command with the UserAssist source, and the system
 * command, which checks only after printing). It then loads rows inside a progress scope, sorts
 * them by name and writes either one JSON object or a text report with a table. ProgramRow,
 * MakeRow, SortByName and JsonRow are shared by the two list commands, so both produce identical
 * row fields.
 */
#include "Commands.h"

#include "Console.h"
#include "Format.h"

#include <algorithm>
#include <cwchar>

using Microsoft::WRL::ComPtr;

namespace qvps {

namespace {

// Creation flag of the flat API: ask the statistics service to analyse before the database is read.
constexpr DWORD kAnalyseBeforeLoad = 1;

// Uppercases ASCII letters only and leaves every other character as it is, e.g. "qv-é" becomes
// "QV-é". Identifiers are compared case-insensitively through this.
std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return text;
}

// The library answers -1 days of system use when its connection to the statistics database is
// closed (missing, unreadable or wrongly keyed file) or the count cannot be queried.
long SystemUsageDays(IQorvelProgramStatistics* statistics, DATE from) {
    // Starts at -1, the same value the library uses for a closed database, so callers need to test
    // only against -1.
    long days = -1;
    // Counts from the given date up to today's date, with the time of day dropped by DateOf.
    Check(statistics->GetSystemUsageDays(from, DateOf(Now()), &days), L"IQorvelProgramStatistics::GetSystemUsageDays");
    return days;
}

// Gives 1 January 1980 as an automation DATE, a start earlier than any recorded use, so the day
// count covers the whole history.
DATE EarliestDate() {
    SYSTEMTIME s{};
    s.wYear = 1980;
    s.wMonth = 1;
    s.wDay = 1;
    DATE date = 0;
    ::SystemTimeToVariantTime(&s, &date);
    return date;
}

// Shared by RequireDatabase, which may append a hint, and by RunSystem, which throws it bare after
// printing its report.
const wchar_t* const kNoDatabase =
    L"the program statistics database is missing or unreadable (QVPSAPI reports no days of system use)";

// Throws kExitNoDatabase when the whole-history day count is -1. The hint is appended directly, so
// it must carry its own separator, as the "; ..." hint in RunPrograms does.
void RequireDatabase(IQorvelProgramStatistics* statistics, const wchar_t* hint = L"") {
    if (SystemUsageDays(statistics, EarliestDate()) == -1)
        throw CommandError(kExitNoDatabase, std::wstring(kNoDatabase) + hint);
}

// Returns the installed identifiers without case-insensitive duplicates, keeping the first
// spelling and the list order: "abc", "ABC", "def" gives "abc", "def". The seen list is searched
// linearly for each item.
std::vector<std::wstring> InstalledPrograms(IQorvelProgramStatistics* statistics) {
    ComPtr<IQorvelPrograms> programs;
    Check(statistics->GetPrograms(programs.GetAddressOf()), L"IQorvelProgramStatistics::GetPrograms");
    ComPtr<IQorvelProgramList> list;
    Check(programs->GetInstalledPrograms(list.GetAddressOf()), L"IQorvelPrograms::GetInstalledPrograms");
    std::vector<std::wstring> ids;
    std::vector<std::wstring> seen;
    for (std::wstring& id : ListItems(list.Get())) {
        const std::wstring key = Upper(id);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
        seen.push_back(key);
        ids.push_back(std::move(id));
    }
    return ids;
}

// Obtains the usage-info interface from the same statistics object through QueryInterface. A
// failing HRESULT goes through Check with the given context.
ComPtr<IQorvelProgramUsageInfo> UsageInfo(IQorvelProgramStatistics* statistics) {
    ComPtr<IQorvelProgramUsageInfo> usage;
    Check(statistics->QueryInterface(IID_IQorvelProgramUsageInfo, reinterpret_cast<void**>(usage.GetAddressOf())),
          L"QueryInterface for IQorvelProgramUsageInfo");
    return usage;
}

// Converts the start of the window covering the last `days` days of use. Callers rely on the
// returned reading's valid flag to tell whether a period exists.
LocalReading PeriodStart(IQorvelProgramUsageInfo* usage, long days) {
    DATE start = -1.0;
    Check(usage->GetPeriodStart(days, &start), L"IQorvelProgramUsageInfo::GetPeriodStart");
    return FromDate(start);
}

// One output row per program. The name may be empty, and daysSince stays -1 when no valid last use
// is known.
struct ProgramRow {
    std::wstring id;
    std::wstring name;
    ProgramStatisticsRecord record{};
    LocalReading lastUse;
    long daysSince = -1;
};

// LastUsed of the database source carries the local wall-clock reading; the UserAssist source hands
// on Explorer's own (UTC) file time.
ProgramRow MakeRow(const std::wstring& id, const ProgramStatisticsRecord& record, bool utcLastUse,
                   const LocalReading& now) {
    // Sets every field in turn. Only lastUse depends on the source, and daysSince depends on
    // lastUse being converted first.
    ProgramRow row;
    row.id = id;
    row.name = DisplayNameOf(id);
    row.record = record;
    row.lastUse = utcLastUse ? FromUtcFileTime(record.LastUsed) : FromLocalFileTime(record.LastUsed);
    row.daysSince = row.lastUse.valid ? DaysBetween(row.lastUse, now) : -1;
    return row;
}

// Orders by display name, falling back to the identifier when the name is empty, with a
// case-insensitive ordinal comparison. Being stable, it keeps the installed-list order for rows
// that compare equal.
void SortByName(std::vector<ProgramRow>& rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const ProgramRow& a, const ProgramRow& b) {
        const std::wstring& x = a.name.empty() ? a.id : a.name;
        const std::wstring& y = b.name.empty() ? b.id : b.name;
        return ::CompareStringOrdinal(x.c_str(), -1, y.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
}

// Writes one program object. runningTime is written only when asked (the idle command omits it),
// and daysSinceLastUse becomes null instead of -1.
void JsonRow(JsonWriter& json, const ProgramRow& row, bool withRunningTime) {
    json.BeginObject();
    json.Key(L"id");
    json.String(row.id);
    json.Key(L"displayName");
    json.String(row.name);
    json.Key(L"starts");
    json.Number(row.record.StartCounter);
    if (withRunningTime) {
        json.Key(L"runningTime");
        json.Number(row.record.RunningTime);
    }
    json.Key(L"lastUse");
    json.Date(row.lastUse);
    json.Key(L"daysSinceLastUse");
    if (row.daysSince >= 0) {
        json.Number(row.daysSince);
    } else {
        json.Null();
    }
    json.EndObject();
}

// Puts "-" in place of empty text so table cells and report lines are never blank.
std::wstring Dash(const std::wstring& text) { return text.empty() ? L"-" : text; }

}  // namespace

// The UserAssist source does not need the database, so only the other sources require it, and the
// hint points to that option.
int RunPrograms(const Options& options, const StatsLibrary& library, IQorvelProgramStatistics* statistics) {
    if (options.source != Source::UserAssist)
        RequireDatabase(statistics, L"; qvps programs --source userassist shows the UserAssist records alone");
    const LocalReading now = Now();
    std::vector<ProgramRow> rows;
    {
        // The block ends the ProgressLine and the Manager before any output is written.
        ProgressLine progress(L"loading the installed programs and their statistics");
        const std::vector<std::wstring> ids = InstalledPrograms(statistics);
        // One Manager serves every identifier and is created with the analyse-before-load flag.
        Manager manager(library, kAnalyseBeforeLoad);
        for (const std::wstring& id : ids) {
            // Only the UserAssist source yields UTC file times; every other source is read as
            // local wall-clock time.
            rows.push_back(MakeRow(id, manager.Statistics(id, QueryFlags(options.source)),
                                   options.source == Source::UserAssist, now));
        }
    }
    SortByName(rows);

    // JSON output returns here, so the text header and table below are built only for text output.
    if (options.json) {
        JsonWriter json;
        json.BeginObject();
        json.Key(L"command");
        json.String(L"programs");
        json.Key(L"source");
        json.String(SourceName(options.source));
        json.Key(L"programs");
        json.BeginArray();
        for (const ProgramRow& row : rows) JsonRow(json, row, true);
        json.EndArray();
        json.EndObject();
        WriteOutUtf8(json.Text());
        return kExitOk;
    }
    // Any source value other than the three named ones is described as the combination of database
    // and UserAssist records.
    const wchar_t* sourceText = options.source == Source::Manager      ? L"the source the statistics manager chooses"
                                : options.source == Source::Database   ? L"the statistics database"
                                : options.source == Source::UserAssist ? L"the UserAssist records"
                                                                       : L"the database and the UserAssist records";
    // The flag list is parallel to the headers and set to true for the numeric columns.
    Table table({L"Program", L"Identifier", L"Starts", L"Running time", L"Last use", L"Days since"},
                {false, false, true, true, false, true});
    for (const ProgramRow& row : rows) {
        // A running time of 0 is shown as "-" rather than as a zero duration.
        table.Add({Dash(row.name), row.id, std::to_wstring(row.record.StartCounter),
                   row.record.RunningTime > 0 ? DurationText(row.record.RunningTime) : L"-", Dash(DateTimeText(row.lastUse)),
                   row.daysSince >= 0 ? std::to_wstring(row.daysSince) : L"-"});
    }
    WriteOut(L"Installed programs: " + std::to_wstring(rows.size()) + L" (statistics from " + sourceText + L")\n\n" +
             table.Text());
    return kExitOk;
}

// Always requires the database. The idle list comes from the library for options.days, and each
// row is then filled from the Manager with query flags 0 and a local-time last use.
int RunIdle(const Options& options, const StatsLibrary& library, IQorvelProgramStatistics* statistics) {
    RequireDatabase(statistics);
    const LocalReading now = Now();
    std::vector<ProgramRow> rows;
    LocalReading start;
    {
        ProgressLine progress(L"looking for idle programs");
        ComPtr<IQorvelPrograms> programs;
        Check(statistics->GetPrograms(programs.GetAddressOf()), L"IQorvelProgramStatistics::GetPrograms");
        ComPtr<IQorvelProgramList> list;
        Check(programs->GetIdlePrograms(options.days, list.GetAddressOf()), L"IQorvelPrograms::GetIdlePrograms");
        const std::vector<std::wstring> ids = ListItems(list.Get());
        // Fetches the window start for the same options.days, so the report can show when the idle
        // period began.
        start = PeriodStart(UsageInfo(statistics).Get(), options.days);
        Manager manager(library, kAnalyseBeforeLoad);
        for (const std::wstring& id : ids) rows.push_back(MakeRow(id, manager.Statistics(id, 0), false, now));
    }
    SortByName(rows);

    if (options.json) {
        JsonWriter json;
        json.BeginObject();
        json.Key(L"command");
        json.String(L"idle");
        json.Key(L"days");
        json.Number(options.days);
        json.Key(L"periodStart");
        json.Date(start);
        json.Key(L"programs");
        json.BeginArray();
        for (const ProgramRow& row : rows) JsonRow(json, row, false);
        json.EndArray();
        json.EndObject();
        WriteOutUtf8(json.Text());
        return kExitOk;
    }
    std::wstring text = L"Programs not used within the last " + std::to_wstring(options.days) + L" days of use";
    // An invalid start means the history is shorter than the window, which is reported in place of
    // a date.
    text += start.valid ? L" (since " + DateTimeText(start) + L")" : std::wstring(L" (no period: too little history)");
    text += L": " + std::to_wstring(rows.size()) + L"\n";
    // The table is added only when there are idle programs; otherwise the report is the header
    // line alone.
    if (!rows.empty()) {
        Table table({L"Program", L"Identifier", L"Starts", L"Last use", L"Days since"}, {false, false, true, false, true});
        for (const ProgramRow& row : rows) {
            table.Add({Dash(row.name), row.id, std::to_wstring(row.record.StartCounter), Dash(DateTimeText(row.lastUse)),
                       row.daysSince >= 0 ? std::to_wstring(row.daysSince) : L"-"});
        }
        text += L"\n" + table.Text();
    }
    WriteOut(text);
    return kExitOk;
}

// Decides whether the product is known before querying its usage. "SYSTEM" (any case) is accepted
// outright, then the installed list is checked, then the database's own record.
int RunUsage(const Options& options, const StatsLibrary& library, IQorvelProgramStatistics* statistics) {
    RequireDatabase(statistics);
    const std::wstring& id = options.product;
    bool known = Upper(id) == L"SYSTEM";
    std::wstring name;
    if (!known) {
        ProgressLine progress(L"loading the installed programs");
        for (const std::wstring& installed : InstalledPrograms(statistics)) {
            if (Upper(installed) == Upper(id)) known = true;
        }
    }
    if (!known) {
        // Not installed (any more): known when the database has recorded its use.
        Manager manager(library, 0);
        // Uses a Manager without the analyse flag and queries with flag 1, the source used to find
        // recorded use of programs no longer installed.
        const ProgramStatisticsRecord record = manager.Statistics(id, 1);
        // Any start or any non-zero last-use file time counts as recorded use.
        known = record.StartCounter > 0 || record.LastUsed.dwLowDateTime != 0 || record.LastUsed.dwHighDateTime != 0;
    }
    if (!known) {
        throw CommandError(kExitUnknownProduct, L"unknown product '" + id +
                                                    L"': it is not installed and the statistics database has no use of it");
    }
    name = DisplayNameOf(id);

    ComPtr<IQorvelProgramUsageInfo> usage = UsageInfo(statistics);
    const qv::BStr productId(id);
    // Stays -1 unless written. Negative values are reported as unknown and 0 as use only before
    // the window.
    long counter = -1;
    Check(usage->GetUsageCounter(productId.Get(), options.days, &counter), L"IQorvelProgramUsageInfo::GetUsageCounter");
    const LocalReading start = PeriodStart(usage.Get(), options.days);
    qv::BStr history;
    // The history arrives as text and is parsed into counts. A parse failure exits with
    // kExitFailure and shows the raw text.
    Check(usage->GetStartCounterHistory(productId.Get(), options.days, options.step, history.Receive()),
          L"IQorvelProgramUsageInfo::GetStartCounterHistory");
    std::vector<long long> counts;
    if (!ParseHistory(history.Text(), counts))
        throw CommandError(kExitFailure, L"the start-count history is not a list of counts: " + history.Text());
    // The periods begin at local midnight n days ago and follow each other every step days.
    const LocalReading firstDay = AddDays(Now(), -options.days);
    std::vector<LocalReading> periodStarts;
    // The number of periods comes from the parsed list, not from days and step. For example, days
    // 30, step 7 and five counts give periods starting 30, 23, 16, 9 and 2 days ago.
    for (size_t i = 0; i < counts.size(); ++i) periodStarts.push_back(AddDays(firstDay, static_cast<long>(i) * options.step));

    if (options.json) {
        JsonWriter json;
        json.BeginObject();
        json.Key(L"command");
        json.String(L"usage");
        json.Key(L"id");
        json.String(id);
        json.Key(L"displayName");
        json.String(name);
        json.Key(L"days");
        json.Number(options.days);
        json.Key(L"step");
        json.Number(options.step);
        json.Key(L"usageCounter");
        json.Number(counter);
        json.Key(L"periodStart");
        json.Date(start);
        json.Key(L"history");
        json.BeginArray();
        for (size_t i = 0; i < counts.size(); ++i) {
            json.BeginObject();
            json.Key(L"from");
            json.String(DayText(periodStarts[i]));
            json.Key(L"starts");
            json.Number(counts[i]);
            json.EndObject();
        }
        json.EndArray();
        json.EndObject();
        WriteOutUtf8(json.Text());
        return kExitOk;
    }
    std::wstring counterText = std::to_wstring(counter) + L" days with use in the window";
    if (counter == 0) counterText = L"0 (used only before the window)";
    if (counter < 0) counterText = L"unknown (fewer days of recorded use than the window, or never used)";
    // Shows "name (id)" when a display name exists, otherwise the identifier alone.
    std::wstring text = L"Product:        " + (name.empty() ? id : name + L" (" + id + L")") + L"\n";
    text += L"Window:         the last " + std::to_wstring(options.days) + L" days of use, from " +
            (start.valid ? DateTimeText(start) : std::wstring(L"- (no recorded days)")) + L"\n";
    text += L"Usage counter:  " + counterText + L"\n";
    // Uses the singular "day" only for a step of 1.
    text += L"\nStarts per " + std::to_wstring(options.step) + (options.step == 1 ? L" day" : L" days") +
            L", oldest first:\n";
    Table table({L"Period from", L"Starts"}, {false, true});
    for (size_t i = 0; i < counts.size(); ++i) table.Add({Dash(DayText(periodStarts[i])), std::to_wstring(counts[i])});
    WriteOut(text + table.Text());
    return kExitOk;
}

// Prints the report even without a database and only afterwards throws kExitNoDatabase, so the
// available dates are still shown while the exit code reports the missing database.
int RunSystem(const Options& options, const StatsLibrary& library, IQorvelProgramStatistics* statistics) {
    // The library hands over the prefetch date as a UTC file time.
    const LocalReading prefetch = FromUtcFileTime(library.PrefetchDate());
    DATE firstRunDate = -1.0, lastAnalysisDate = -1.0;
    Check(statistics->GetFirstRun(&firstRunDate), L"IQorvelProgramStatistics::GetFirstRun");
    Check(statistics->GetLastAnalyzeTime(&lastAnalysisDate), L"IQorvelProgramStatistics::GetLastAnalyzeTime");
    const LocalReading firstRun = FromDate(firstRunDate);
    const LocalReading lastAnalysis = FromDate(lastAnalysisDate);
    // Counts from the first run when it is valid, otherwise from 1980. Either way -1 still signals
    // a closed database.
    const long days = SystemUsageDays(statistics, firstRun.valid ? firstRunDate : EarliestDate());

    if (options.json) {
        JsonWriter json;
        json.BeginObject();
        json.Key(L"command");
        json.String(L"system");
        json.Key(L"prefetchDate");
        json.Date(prefetch);
        json.Key(L"firstRun");
        json.Date(firstRun);
        json.Key(L"lastAnalysis");
        json.Date(lastAnalysis);
        json.Key(L"systemUsageDays");
        if (days >= 0) {
            json.Number(days);
        } else {
            json.Null();
        }
        json.EndObject();
        WriteOutUtf8(json.Text());
    } else {
        std::wstring text = L"Prefetch date:       " + Dash(DateTimeText(prefetch)) + L"\n";
        text += L"First run:           " + Dash(DateTimeText(firstRun)) + L"\n";
        text += L"Last analysis:       " + Dash(DateTimeText(lastAnalysis)) + L"\n";
        text += L"Days of system use:  " + (days >= 0 ? std::to_wstring(days) : std::wstring(L"-")) + L"\n";
        WriteOut(text);
    }
    if (days == -1) throw CommandError(kExitNoDatabase, kNoDatabase);
    return kExitOk;
}

}  // namespace qvps
