// Owning wrappers of SQLite connection and statement handles.
#pragma once

#include <memory>
#include <string>

#include <sqlite3.h>

namespace Qorvel {

struct SqliteCloser {
    void operator()(sqlite3* db) const noexcept {
        // sqlite3_exec finalizes its statements, so a plain close succeeds; should anything still be
        // pending, the deferred close frees the handle once it is.
        if (::sqlite3_close(db) != SQLITE_OK) ::sqlite3_close_v2(db);
    }
};

using SqliteHandle = std::unique_ptr<sqlite3, SqliteCloser>;

struct SqliteFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { ::sqlite3_finalize(statement); }
};

using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFinalizer>;

// Opens with sqlite3_open_v2 and the default VFS; the handle SQLite hands out on a failed open is
// kept too, so that its message can be read.
int OpenSqlite(const std::wstring& path, int flags, SqliteHandle& out) noexcept;

// One sqlite3_prepare_v2 of the text, without retries; null when it fails.
SqliteStatement PrepareSqlite(sqlite3* db, const char* sql) noexcept;

// SQLite's message for the connection, as UTF-16 (SQLite's fixed text when db is null).
std::wstring SqliteMessage(sqlite3* db);

}  // namespace Qorvel
