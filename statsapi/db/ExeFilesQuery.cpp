#include "db/ExeFilesQuery.h"

#include "common/TextHelpers.h"
#include "db/SqlStatement.h"

#include <new>
#include <string_view>
#include <unordered_map>

namespace Qorvel {

namespace {

constexpr const char* kStatement = "SELECT ProductID, AnalyzeTime FROM ExeFiles WHERE Exe=?";
constexpr unsigned kAttempts = CSqlConnection::kStatementAttempts;

std::wstring ColumnText(sqlite3_stmt* statement, int column) {
    return FromUtf8(reinterpret_cast<const char*>(::sqlite3_column_text(statement, column)));
}

// "Exe=?" compares texts byte for byte when the column is declared TEXT with the default collation: a
// pass that matches the bytes of each row then finds exactly the rows the statement finds.
bool ExeComparedExactly(sqlite3* db) noexcept {
    const char* type = nullptr;
    const char* collation = nullptr;
    if (::sqlite3_table_column_metadata(db, nullptr, "ExeFiles", "Exe", &type, &collation, nullptr, nullptr,
                                        nullptr) != SQLITE_OK)
        return false;
    return type && collation && ::sqlite3_stricmp(type, "TEXT") == 0 && ::sqlite3_stricmp(collation, "BINARY") == 0;
}

// No fewer than the table's rows, read from the two ends of its rowids (distinct integers); negative when
// they cannot be read (a table without rowids, say).
double RowBound(sqlite3* db) noexcept {
    SqliteStatement ends = PrepareSqlite(db, "SELECT (SELECT max(rowid) FROM ExeFiles), (SELECT min(rowid) FROM ExeFiles)");
    if (!ends || ::sqlite3_step(ends.get()) != SQLITE_ROW) return -1;
    if (::sqlite3_column_type(ends.get(), 0) == SQLITE_NULL) return 0;  // no rows
    return static_cast<double>(::sqlite3_column_int64(ends.get(), 0)) -
           static_cast<double>(::sqlite3_column_int64(ends.get(), 1)) + 1;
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

CExeFilesQuery::Way CExeFilesQuery::FindEach(const std::vector<const std::wstring*>& exes,
                                             std::vector<Answer>& answers) noexcept {
    try {
        answers.clear();
        answers.resize(exes.size());
    } catch (...) {
        return Way::None;
    }
    try {
        if (AnswerByPass(exes, answers)) return Way::Pass;
    } catch (...) {
        // out of memory in the pass: the lookups ask on their own
    }
    for (size_t i = 0; i < exes.size(); ++i) {
        Answer& answer = answers[i];
        answer.ok = FindFirst(*exes[i], answer.match);
        answer.result = LastResult();
    }
    return Way::Lookups;
}

bool CExeFilesQuery::AnswerByPass(const std::vector<const std::wstring*>& exes, std::vector<Answer>& answers) {
    sqlite3* db = connection_.Handle();
    if (!db || exes.empty() || !ExeComparedExactly(db)) return false;
    // Refused before any key is built where even every executable counted as distinct would not pay.
    const double rows = RowBound(db);
    if (rows < 0 || rows > static_cast<double>(kPassRowsPerLookup) * static_cast<double>(exes.size())) return false;

    // Each executable's bound form (UTF-8), found by a row's bytes; an executable named twice takes the
    // answer of its first mention.
    std::vector<std::string> keys;
    keys.reserve(exes.size());  // the views below point into these strings: no reallocation
    for (const std::wstring* exe : exes) keys.push_back(ToUtf8(*exe));
    std::unordered_map<std::string_view, size_t> first;
    first.reserve(keys.size());
    std::vector<size_t> sameAs(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) sameAs[i] = first.emplace(keys[i], i).first->second;
    if (rows > static_cast<double>(kPassRowsPerLookup) * static_cast<double>(first.size())) return false;

    // Prepared once, without retries: a statement that cannot run now leaves the lookups to the statement.
    // In rowid order, the order in which the statement meets rows of one Exe (by its index on Exe, or by a
    // scan without one): the first row met is the one FindFirst answers with.
    SqliteStatement pass = PrepareSqlite(db, "SELECT Exe, ProductID, AnalyzeTime FROM ExeFiles ORDER BY rowid");
    if (!pass) return false;
    int result;
    while ((result = ::sqlite3_step(pass.get())) == SQLITE_ROW) {
        if (::sqlite3_column_type(pass.get(), 0) != SQLITE_TEXT) continue;  // never equal to a text
        const char* text = reinterpret_cast<const char*>(::sqlite3_column_text(pass.get(), 0));
        if (!text) throw std::bad_alloc();  // converting the value ran out of memory
        const auto wanted = first.find(std::string_view(text, static_cast<size_t>(::sqlite3_column_bytes(pass.get(), 0))));
        if (wanted == first.end()) continue;
        Match& match = answers[wanted->second].match;
        if (match.found) continue;
        match.productId = ColumnText(pass.get(), 1);
        match.analyzeTime = ColumnText(pass.get(), 2);
        match.found = true;
    }
    if (result != SQLITE_DONE) return false;  // the lookups answer every executable afresh
    for (size_t i = 0; i < answers.size(); ++i) {
        if (sameAs[i] != i) answers[i].match = answers[sameAs[i]].match;
        answers[i].ok = true;
        answers[i].result = SQLITE_OK;
    }
    connection_.lastResult_ = SQLITE_OK;  // as the last of the lookups would leave it
    return true;
}

}  // namespace Qorvel
