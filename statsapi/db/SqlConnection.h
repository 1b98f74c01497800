// The connection through which the statistics code reads the program statistics database.
// Opening, keying and closing are done by OpenStatisticsDatabase / CloseStatisticsDatabase.
#pragma once

#include <windows.h>
#include <string>

#include "db/SqlRows.h"
#include "db/SqliteHandle.h"

namespace Qorvel {

class CSqlConnection;
DWORD OpenStatisticsDatabaseIn(CSqlConnection& connection, const std::wstring& folder) noexcept;
void CloseStatisticsDatabase(CSqlConnection& connection) noexcept;

class CSqlConnection {
public:
    // Attempts of a statement that meets a busy or locked database.
    static constexpr unsigned kStatementAttempts = 5;

    CSqlConnection() noexcept = default;
    ~CSqlConnection() = default;  // the handle is owned and closed here at the latest
    CSqlConnection(const CSqlConnection&) = delete;
    CSqlConnection& operator=(const CSqlConnection&) = delete;

    // Runs one or more statements; rows are appended (rows delivered before a failure stay).
    bool Query(const std::wstring& sql, SqlRows& rows) noexcept;

    // The Value of the Config row of that name, or the default (null counts as empty). When memory ran out
    // the empty text, with LastResult() SQLITE_NOMEM.
    std::wstring GetConfigValue(const wchar_t* name, const wchar_t* defaultValue = nullptr) noexcept;

    bool IsOpen() const noexcept { return db_ != nullptr; }
    const std::wstring& LastError() const noexcept { return lastError_; }
    // The SQLite result of the last statement run by Query (SQLITE_NOMEM also when memory ran out around it).
    int LastResult() const noexcept { return lastResult_; }
    sqlite3* Handle() const noexcept { return db_.get(); }

private:
    friend DWORD OpenStatisticsDatabaseIn(CSqlConnection& connection, const std::wstring& folder) noexcept;
    friend void CloseStatisticsDatabase(CSqlConnection& connection) noexcept;
    friend class CExeFilesQuery;  // its prepared lookups report failures here, as statements do

    SqliteHandle db_;
    std::wstring lastError_;
    int lastResult_ = 0;
};

}  // namespace Qorvel
