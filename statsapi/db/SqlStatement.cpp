/*
 * Runs SQL text on a SQLite connection, retrying busy or locked answers, collecting result rows as
 * UTF-16 maps and turning a failure into error text; it also wraps opening and preparing.
 * RunSqlStatement converts the text to UTF-8. RetryWhileBusy then calls sqlite3_exec once per
 * attempt, with CollectRow as the callback when rows are wanted, and PauseBeforeRetry decides
 * whether to sleep and try again. Two per-thread variables link the parts: the observer set by
 * SetStatementRetryObserver, and a flag by which CollectRow tells RunSqlStatement that memory ran
 * out.
 */
#include "db/SqlStatement.h"

#include <windows.h>

#include <new>

#include "common/TextHelpers.h"
#include "db/SqliteHandle.h"

namespace Qorvel {

namespace {

// Per thread, so an observer set by a test sees only the statements of its own thread.
thread_local CStatementRetryObserver* t_observer = nullptr;
// Set by the row collector when a row could not be stored for lack of memory.
thread_local bool t_collectorOutOfMemory = false;

// The row collector. No exception may cross SQLite's C frames: a failure aborts the statement.
int CollectRow(void* context, int columns, char** values, char** names) noexcept {
    auto* rows = static_cast<SqlRows*>(context);
    if (!rows) return SQLITE_ABORT;
    try {
        SqlRow row;
        for (int i = 0; i < columns; ++i) {
            // A missing column name aborts the whole statement, so no row is stored with an
            // unnamed column.
            if (!names || !names[i]) return SQLITE_ABORT;
            row[FromUtf8(names[i])] = values ? FromUtf8(values[i]) : std::wstring();
        }
        rows->push_back(std::move(row));
        return 0;
    } catch (const std::bad_alloc&) {
        // sqlite3_exec only reports SQLITE_ABORT, so this flag is what lets RunSqlStatement tell
        // lack of memory apart from other aborts.
        t_collectorOutOfMemory = true;
        return SQLITE_ABORT;
    } catch (...) {
        return SQLITE_ABORT;
    }
}

struct SqliteMessageFree {
    void operator()(char* text) const noexcept { ::sqlite3_free(text); }
};
using SqliteMessagePtr = std::unique_ptr<char, SqliteMessageFree>;

void SetError(std::wstring& lastError, const wchar_t* a, const std::wstring& b = {}, const wchar_t* c = L"",
              const std::wstring& d = {}) noexcept {
    try {
        std::wstring text = a;
        text += b;
        text += c;
        text += d;
        lastError = std::move(text);
    } catch (...) {
        lastError.clear();
    }
}

}  // namespace

void SetStatementRetryObserver(CStatementRetryObserver* observer) noexcept { t_observer = observer; }

bool PauseBeforeRetry(int result, unsigned made, unsigned attempts) noexcept {
    if (t_observer) t_observer->OnAttempt(result);
    // With attempts 5, answers 1 to 4 that are busy or locked each pause 100 ms; the fifth
    // returns, so at most 400 ms is spent waiting.
    if ((result != SQLITE_BUSY && result != SQLITE_LOCKED) || made >= attempts) return false;
    if (t_observer) t_observer->OnPause(kBusyPauseMs);
    ::Sleep(kBusyPauseMs);
    return true;
}

bool RunSqlStatement(sqlite3* db, const std::wstring& sql, SqlRows* rows, unsigned attempts,
                     std::wstring& lastError, int* lastResult) noexcept {
    if (!db) {
        SetError(lastError, L"Database not opened");
        return false;
    }
    // Zero attempts still makes one run.
    if (attempts == 0) attempts = 1;
    if (lastResult) *lastResult = SQLITE_OK;
    std::string utf8;
    try {
        utf8 = ToUtf8(sql);
    } catch (...) {
        // Running the empty text instead would report success without having asked anything.
        if (lastResult) *lastResult = SQLITE_NOMEM;
        SetError(lastError, L"Out of memory");
        return false;
    }
    SqliteMessagePtr message;
    const int result = RetryWhileBusy(attempts, [&]() {
        char* raw = nullptr;
        // Cleared before each attempt so a flag from an earlier attempt or statement cannot turn
        // an unrelated abort into SQLITE_NOMEM.
        t_collectorOutOfMemory = false;
        int answer = ::sqlite3_exec(db, utf8.c_str(), rows ? &CollectRow : nullptr, rows, &raw);
        if (answer == SQLITE_ABORT && t_collectorOutOfMemory) answer = SQLITE_NOMEM;
        // Only the last attempt's message is kept for the error text.
        message.reset(raw);  // frees the previous attempt's message
        if (lastResult) *lastResult = answer;
        return answer;
    });
    if (result == SQLITE_OK) return true;
    std::wstring text;
    try {
        text = FromUtf8(message.get());
    } catch (...) {
        text.clear();
    }
    SetError(lastError, L"SQL Error: ", text, L"; when executing SQL: ", sql);
    return false;
}

int OpenSqlite(const std::wstring& path, int flags, SqliteHandle& out) noexcept {
    // Emptied first so that an out-of-memory return leaves no earlier handle behind.
    out.reset();
    std::string utf8;
    try {
        utf8 = ToUtf8(path);
    } catch (...) {
        return SQLITE_NOMEM;
    }
    sqlite3* raw = nullptr;
    int result = ::sqlite3_open_v2(utf8.c_str(), &raw, flags, nullptr);
    // Kept even when the open failed, so the caller can still read SQLite's message from it.
    out.reset(raw);
    return result;
}

SqliteStatement PrepareSqlite(sqlite3* db, const char* sql) noexcept {
    sqlite3_stmt* raw = nullptr;
    const int result = ::sqlite3_prepare_v2(db, sql, -1, &raw, nullptr);
    SqliteStatement statement(raw);
    // On failure any statement SQLite handed out is finalized, and the caller gets null.
    if (result != SQLITE_OK) statement.reset();
    return statement;
}

std::wstring SqliteMessage(sqlite3* db) {
    return FromUtf8(::sqlite3_errmsg(db));
}

}  // namespace Qorvel
