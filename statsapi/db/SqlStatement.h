// Runs SQL text on a connection with the retry rule shared by both connection classes.
#pragma once

#include <string>

#include <sqlite3.h>

#include "db/SqlRows.h"

namespace Qorvel {

constexpr unsigned kBusyPauseMs = 100;

// Sends the text to sqlite3_exec; while SQLite answers busy or locked and fewer than `attempts`
// attempts were made, pauses kBusyPauseMs and tries again (at least one attempt is made). With
// rows, each result row is appended to them; without, no row collector is passed. On failure,
// lastError becomes "Database not opened" (no handle) or "SQL Error: <message>; when executing SQL:
// <sql>". lastResult, when given, receives 0 first and then each attempt's result.
bool RunSqlStatement(sqlite3* db, const std::wstring& sql, SqlRows* rows, unsigned attempts,
                     std::wstring& lastError, int* lastResult) noexcept;

// After attempt number `made` answered `result`: tells the retry observer, and when another attempt is
// due (busy or locked, fewer than `attempts` made) pauses kBusyPauseMs and answers true.
bool PauseBeforeRetry(int result, unsigned made, unsigned attempts) noexcept;

// Calls attempt() until it answers neither busy nor locked or `attempts` calls were made (at least one),
// pausing kBusyPauseMs between calls; returns the last answer (SQLITE_NOMEM when an attempt threw). The
// retry observer sees every call and pause. A template, not a std::function: taking the attempt must not
// allocate where running out of memory is to be reported, not thrown.
template <typename Attempt>
int RetryWhileBusy(unsigned attempts, Attempt&& attempt) noexcept {
    for (unsigned made = 1;; ++made) {
        int result;
        try {
            result = attempt();
        } catch (...) {
            result = SQLITE_NOMEM;
        }
        if (!PauseBeforeRetry(result, made, attempts)) return result;
    }
}

// Lets a test see every attempt and pause of the statements run on the calling thread.
class CStatementRetryObserver {
public:
    virtual void OnAttempt(int result) = 0;
    virtual void OnPause(unsigned milliseconds) = 0;

protected:
    ~CStatementRetryObserver() = default;
};
void SetStatementRetryObserver(CStatementRetryObserver* observer) noexcept;

}  // namespace Qorvel
