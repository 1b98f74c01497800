// A connection to a database file encrypted under a key derived from a pass phrase, with a
// fallback to an unencrypted file and the same statement rules as CSqlConnection.
#pragma once

#include <windows.h>
#include <cstdarg>
#include <string>

#include "db/SqlRows.h"
#include "db/SqliteHandle.h"

namespace Qorvel {

class CKeyedDatabase {
public:
    CKeyedDatabase() noexcept = default;
    ~CKeyedDatabase() { Close(); }
    CKeyedDatabase(const CKeyedDatabase&) = delete;
    CKeyedDatabase& operator=(const CKeyedDatabase&) = delete;

    // Returns 0 when open; 110 (ERROR_OPEN_FAILED) on an SQLite failure; or the thread's last
    // Win32 error when the settings table cannot be created. passphrase null or empty: no key.
    DWORD Open(const std::wstring& path, bool readOnly, const wchar_t* passphrase, bool openExistingOnly) noexcept;
    bool IsOpen() const noexcept { return db_ != nullptr; }
    void Close() noexcept { db_.reset(); }

    bool Execute(const std::wstring& sql) noexcept;
    bool Query(SqlRows& rows, const std::wstring& sql) noexcept;
    // The format follows the C runtime's wide printf rules (%s takes a wide string). Arguments are
    // inserted as they are: text placed inside an SQL string literal must have its quotes doubled.
    bool ExecuteFormat(const wchar_t* format, ...) noexcept;
    bool QueryFormat(SqlRows& rows, const wchar_t* format, ...) noexcept;

    // MD5 of the pass phrase's UTF-16LE code units (no terminator), through CryptoAPI.
    static bool DeriveKeyFromPassphrase(const wchar_t* passphrase, unsigned char key[16]) noexcept;

    const std::wstring& LastError() const noexcept { return lastError_; }
    int LastResult() const noexcept { return lastResult_; }
    DWORD BusyTimeoutMs() const noexcept { return busyTimeoutMs_; }
    void SetBusyTimeoutMs(DWORD milliseconds) noexcept { busyTimeoutMs_ = milliseconds; }
    sqlite3* Handle() const noexcept { return db_.get(); }

private:
    bool Run(SqlRows* rows, const std::wstring& sql) noexcept;
    bool RunFormat(SqlRows* rows, const wchar_t* format, va_list args) noexcept;
    void SetSqliteError() noexcept;

    SqliteHandle db_;
    std::wstring lastError_;
    int lastResult_ = 0;
    DWORD busyTimeoutMs_ = 500;
};

}  // namespace Qorvel
