// Writing side of the program statistics database, as the statistics service does it: the schema
// (the shared one), the key, table rows, a synthetic usage history and the analysis request protocol.
// Used by QVStatsWriter.exe, by tests and by benchmarks.
#pragma once

#include <windows.h>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/TimeHelpers.h"
#include "db/SqliteHandle.h"

namespace statswriter {

constexpr const wchar_t* kStartAnalyzeEventName = L"Global\\QVProgStSvc_StartAnalyze";
constexpr const wchar_t* kAnalyzedDataReadySemaphoreName = L"Global\\QVProgStSvc_AnalyzedDataReady";

// "<common application data>\Norvane\Velk\Program Statistics\ProgramStatistics.2013.qvdb".
bool DefaultDatabasePath(std::wstring& path);

class CStatisticsWriter {
public:
    CStatisticsWriter() = default;
    ~CStatisticsWriter() { Close(); }
    CStatisticsWriter(const CStatisticsWriter&) = delete;
    CStatisticsWriter& operator=(const CStatisticsWriter&) = delete;

    // Opens (creating it and its folder when missing) the file, keyed with the statistics key
    // unless plain, and runs the schema script.
    bool Open(const std::wstring& path, bool encrypted);
    void Close() {
        statements_.clear();
        db_.reset();
    }
    bool IsOpen() const { return db_ != nullptr; }

    bool Begin();
    bool Commit();

    // Values are bound as text; the columns' affinity stores numbers as numbers.
    bool SetConfig(const std::wstring& name, const std::wstring& value);
    bool AddProduct(const std::wstring& date, const std::wstring& productId, const std::wstring& startCounter,
                    const std::wstring& runningTime);
    bool AddProduct(const std::wstring& date, const std::wstring& productId, int64_t startCounter, int64_t runningTime);
    bool AddExeFile(const std::wstring& exe, const std::wstring& productId, const std::wstring& analyzeTime);
    bool AddStartMenuEntry(const std::wstring& productId, const std::wstring& entries, const std::wstring& analyzeTime,
                           const std::wstring& outdated);
    bool AddSecurityProduct(const std::wstring& productId, const std::wstring& analyzeTime, const std::wstring& outdated);

    bool Execute(const std::wstring& sql);
    const std::wstring& LastError() const { return lastError_; }
    sqlite3* Handle() const { return db_.get(); }

private:
    bool Insert(const char* sql, std::initializer_list<const std::wstring*> values);
    bool Fail(const wchar_t* what);

    Qorvel::SqliteHandle db_;  // declared first: the statements are finalized before the connection closes
    std::vector<std::pair<const char*, Qorvel::SqliteStatement>> statements_;
    std::wstring lastError_;
};

// Date fields of the input: "now", "now-N", "now+N" (seconds), "today", "today-N", "today+N"
// (local midnights, N days) become "%Y-%m-%d %H:%M:%S" local text; anything else stays as it is.
std::wstring ExpandDate(const std::wstring& text, Qorvel::TimeValue now);

// Reads the line-based input file (format in kInputFormatHelp) into the writer, in one transaction.
bool LoadInputFile(CStatisticsWriter& writer, const std::wstring& path, std::wstring& error);
bool LoadInputText(CStatisticsWriter& writer, const std::string& utf8, std::wstring& error);
extern const char* const kInputFormatHelp;

struct SyntheticHistory {
    uint32_t products = 20;
    uint32_t days = 30;
    uint32_t seed = 1;
    uint32_t usePercent = 60;   // chance that a product is used on a day
    std::wstring endDay;        // "YYYY-MM-DD"; empty: today
    bool securityProducts = false;
};
struct SyntheticCounts {
    uint64_t productRows = 0;
    uint64_t systemRows = 0;
};
// Products x days of usage rows, a "SYSTEM" row for every day with any use, an ExeFiles mapping and
// a start-menu entry per product, and the Config settings of a service that has analysed just now.
// The same parameters give the same rows.
bool WriteSyntheticHistory(CStatisticsWriter& writer, const SyntheticHistory& history, SyntheticCounts& counts,
                           std::wstring& error);
std::wstring SyntheticProductId(uint32_t index);

struct AnalysisService {
    std::wstring databasePath;
    bool encrypted = true;
    DWORD timeoutMs = INFINITE;   // total running time
    DWORD delayMs = 0;            // pause before the data are reported ready
    uint32_t maxRequests = 0;     // 0: no limit
    std::wstring stopEventName;   // optional named event that ends the service
    HANDLE stopEvent = nullptr;   // optional event of the caller that ends the service
};
// Owns the two named objects and answers each request by refreshing "LastAnalyseTime" and releasing
// the semaphore once. Returns false with an error when the objects or the database are unavailable.
bool ServeAnalysis(const AnalysisService& service, uint32_t& served, std::wstring& error);

}  // namespace statswriter
