// Helpers for the database tests: raw SQLite files, file bytes, and a counter of statement retries.
#pragma once

#include <windows.h>
#include <string>

#include <sqlite3.h>

#include "common/TextHelpers.h"
#include "codec/PageCodec.h"
#include "db/SqlStatement.h"
#include "db/SqliteHandle.h"
#include "support/FileBytes.h"

namespace qvtest {

// Opens (and creates) a file read-write with the given raw key under our page codec (none when key is null).
inline Qorvel::SqliteHandle OpenRaw(const std::wstring& path, const unsigned char* key = nullptr, int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) {
    Qorvel::SqliteHandle db;
    if (key && !Qorvel::codec::EnsurePageCodecRegistered()) return {};
    if (Qorvel::OpenSqlite(path, flags, db) != SQLITE_OK) return {};
    if (key && ::sqlite3_key(db.get(), key, 16) != SQLITE_OK) return {};
    return db;
}

inline int ExecRaw(sqlite3* db, const char* sql) { return ::sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

// Writes a file with the given statements run on a fresh unencrypted or keyed database.
inline bool MakeDatabase(const std::wstring& path, const char* sql, const unsigned char* key = nullptr) {
    Qorvel::SqliteHandle db = OpenRaw(path, key);
    return db && ExecRaw(db.get(), sql) == SQLITE_OK;
}

inline bool FileExists(const std::wstring& path) { return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

inline bool StartsWith(const std::wstring& text, const std::wstring& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }
inline bool EndsWith(const std::wstring& text, const std::wstring& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Counts the attempts and pauses of the statements run on this thread while it lives.
class RetryCounter : public Qorvel::CStatementRetryObserver {
public:
    RetryCounter() { Qorvel::SetStatementRetryObserver(this); }
    ~RetryCounter() { Qorvel::SetStatementRetryObserver(nullptr); }
    RetryCounter(const RetryCounter&) = delete;
    RetryCounter& operator=(const RetryCounter&) = delete;
    void OnAttempt(int result) override {
        ++attempts;
        lastResult = result;
    }
    void OnPause(unsigned milliseconds) override {
        ++pauses;
        pausedMs += milliseconds;
    }
    int attempts = 0;
    int pauses = 0;
    unsigned pausedMs = 0;
    int lastResult = -1;
};

}  // namespace qvtest
