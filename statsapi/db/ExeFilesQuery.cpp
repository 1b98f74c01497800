#include "db/ExeFilesQuery.h"

#include "common/TextHelpers.h"
#include "db/SqlStatement.h"

namespace Qorvel {

namespace {

constexpr const char* kStatement = "SELECT ProductID, AnalyzeTime FROM ExeFiles WHERE Exe=?";
constexpr unsigned kAttempts = CSqlConnection::kStatementAttempts;

std::wstring ColumnText(sqlite3_stmt* statement, int column) {
    return FromUtf8(reinterpret_cast<const char*>(::sqlite3_column_text(statement, column)));
}

}  // namespace

CExeFilesQuery::CExeFilesQuery(CSqlConnection& connection) noexcept : connection_(connection) {
    sqlite3* db = connection_.Handle();
    // A deferred transaction takes no lock yet; the first lookup takes the shared lock and keeps it.
    // Inside a transaction of the caller's the lookups simply join it.
    if (db && ::sqlite3_get_autocommit(db))
        inTransaction_ = ::sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
}

CExeFilesQuery::~CExeFilesQuery() {
    statement_.reset();
    sqlite3* db = connection_.Handle();
    if (inTransaction_ && db && ::sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK)
        ::sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
}

bool CExeFilesQuery::Prepare() noexcept {
    if (statement_) return true;
    sqlite3* db = connection_.Handle();
    if (!db) return false;
    const int result = RetryWhileBusy(kAttempts, [&]() {
        sqlite3_stmt* raw = nullptr;
        const int answer = ::sqlite3_prepare_v2(db, kStatement, -1, &raw, nullptr);
        statement_.reset(raw);
        return answer;
    });
    return result == SQLITE_OK && statement_;
}

void CExeFilesQuery::Fail(const std::wstring& exe) noexcept {
    sqlite3* db = connection_.Handle();
    try {
        if (!db) {
            connection_.lastError_ = L"Database not opened";
            return;
        }
        connection_.lastError_ = L"SQL Error: " + SqliteMessage(db) +
                                 L"; when executing SQL: SELECT ProductID, AnalyzeTime FROM ExeFiles WHERE Exe='" +
                                 EscapeSqlQuotes(exe) + L"'";
    } catch (...) {
        connection_.lastError_.clear();
    }
}

template <typename OnRow>
bool CExeFilesQuery::Lookup(const std::wstring& exe, OnRow&& onRow) noexcept {
    if (!Prepare()) {
        connection_.lastResult_ = connection_.Handle() ? ::sqlite3_errcode(connection_.Handle()) : SQLITE_MISUSE;
        Fail(exe);
        return false;
    }
    sqlite3_stmt* statement = statement_.get();
    int result = SQLITE_ERROR;
    try {
        const std::string key = ToUtf8(exe);
        result = ::sqlite3_bind_text(statement, 1, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
        if (result == SQLITE_OK) {
            result = RetryWhileBusy(kAttempts, [&]() {
                int answer;
                while ((answer = ::sqlite3_step(statement)) == SQLITE_ROW) onRow(statement);
                ::sqlite3_reset(statement);
                return answer;
            });
        }
    } catch (...) {
        ::sqlite3_reset(statement);
        result = SQLITE_NOMEM;
    }
    // Recorded on the connection as any statement's result is (SQLITE_NOMEM when memory ran out).
    connection_.lastResult_ = result == SQLITE_DONE ? SQLITE_OK : result;
    if (result == SQLITE_DONE) return true;
    Fail(exe);
    return false;
}

bool CExeFilesQuery::Find(const std::wstring& exe, SqlRows& rows) noexcept {
    return Lookup(exe, [&rows](sqlite3_stmt* statement) {
        SqlRow row;
        const int columns = ::sqlite3_column_count(statement);
        for (int i = 0; i < columns; ++i) row[FromUtf8(::sqlite3_column_name(statement, i))] = ColumnText(statement, i);
        rows.push_back(std::move(row));
    });
}

bool CExeFilesQuery::FindFirst(const std::wstring& exe, Match& match) noexcept {
    match = Match{};
    const bool ok = Lookup(exe, [&match](sqlite3_stmt* statement) {
        if (match.found) return;
        // Columns as the statement names them: ProductID, then AnalyzeTime.
        match.productId = ColumnText(statement, 0);
        match.analyzeTime = ColumnText(statement, 1);
        match.found = true;
    });
    if (!ok) match = Match{};
    return ok;
}

}  // namespace Qorvel
