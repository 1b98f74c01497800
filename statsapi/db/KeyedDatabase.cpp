/*
 * Opens an SQLite database file, optionally under a key derived from a passphrase, and runs
 * statements on it, keeping each result code and error text on the object. Open derives the key
 * and checks the page codec before it touches the file, then opens and keys the handle and probes
 * a read of Version. A "not a database" answer makes it reopen the file and read the settings
 * table instead. In create mode it then makes the settings table. Execute, Query and their format
 * forms all end in Run, and any Open that fails leaves db_ closed.
 */
#include "db/KeyedDatabase.h"

#include <wincrypt.h>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "codec/PageCodec.h"
#include "db/SqlStatement.h"
#include "winsupport/CryptoHandles.h"
#include "winsupport/ScopeExit.h"

namespace Qorvel {

namespace {

constexpr DWORD kOpenFailed = ERROR_OPEN_FAILED;  // 110
// Passed to ExecuteFormat as a format, so a '%' in it would be read as a conversion; it holds
// none.
constexpr const wchar_t* kSettingsTableSql =
    L"\tCREATE TABLE IF NOT EXISTS __QorvelDB_ConfigTable(Name TEXT UNIQUE PRIMARY KEY, Value TEXT);";

// Wipes the derived key on every way out of Open; SecureZeroMemory is used because a plain memset
// of a dying buffer may be dropped by the compiler.
struct KeyBuffer {
    unsigned char bytes[16] = {};
    ~KeyBuffer() { ::SecureZeroMemory(bytes, sizeof(bytes)); }
};

// Read-only ignores openExistingOnly; the file is created only when neither flag is set.
int Flags(bool readOnly, bool openExistingOnly) {
    if (readOnly) return SQLITE_OPEN_READONLY;
    return openExistingOnly ? SQLITE_OPEN_READWRITE : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

}  // namespace

// The key is the MD5 of the passphrase's UTF-16 bytes without the terminator, so "ab" hashes 4
// bytes. A verify context needs no key container, and the hash is declared after the provider so
// that it is destroyed first.
bool CKeyedDatabase::DeriveKeyFromPassphrase(const wchar_t* passphrase, unsigned char key[16]) noexcept {
    if (!passphrase || !key) return false;
    // What a failed call leaves in its out-parameter is not a handle: it is dropped unclosed.
    qv::UniqueCryptProvider provider;
    if (!::CryptAcquireContextW(provider.Receive(), nullptr, nullptr, PROV_RSA_FULL,
                                CRYPT_VERIFYCONTEXT | CRYPT_MACHINE_KEYSET)) {
        provider.Release();
        return false;
    }
    qv::UniqueCryptHash hash;
    if (!::CryptCreateHash(provider.Get(), CALG_MD5, 0, 0, hash.Receive())) {
        hash.Release();
        return false;
    }
    // wcslen counts units, and each unit is two bytes.
    DWORD bytes = static_cast<DWORD>(std::wcslen(passphrase) * sizeof(wchar_t));
    if (!::CryptHashData(hash.Get(), reinterpret_cast<const BYTE*>(passphrase), bytes, 0)) return false;
    DWORD size = 16;
    return ::CryptGetHashParam(hash.Get(), HP_HASHVAL, key, &size, 0) && size == 16;
}

void CKeyedDatabase::SetSqliteError() noexcept {
    // A failure to allocate the message leaves the error empty rather than throwing out of a
    // noexcept function.
    try {
        lastError_ = L"SQLite Error: " + SqliteMessage(db_.get());
    } catch (...) {
        lastError_.clear();
    }
}

DWORD CKeyedDatabase::Open(const std::wstring& path, bool readOnly, const wchar_t* passphrase,
                           bool openExistingOnly) noexcept {
    // An object that is already open reports success without looking at path, flags or passphrase
    // again.
    if (db_) return 0;
    const int flags = Flags(readOnly, openExistingOnly);
    // A null or empty passphrase opens the file without a key.
    const bool keyed = passphrase && *passphrase;

    KeyBuffer key;
    if (keyed) {
        // Never open under an undefined key, nor under another cipher than ours.
        const wchar_t* reason = nullptr;
        // Both checks run before the file is opened, so a refused key never leaves a handle
        // behind.
        if (!DeriveKeyFromPassphrase(passphrase, key.bytes)) reason = L"SQLite Error: the key could not be derived";
        else if (!codec::EnsurePageCodecRegistered()) reason = L"SQLite Error: the page codec is not available";
        if (reason) {
            lastResult_ = SQLITE_ERROR;
            try {
                lastError_ = reason;
            } catch (...) {
                lastError_.clear();
            }
            return kOpenFailed;
        }
    }

    // A failed open leaves no handle behind.
    auto closeOnFailure = qv::scope_exit([this] { db_.reset(); });
    // lastResult_ holds the code from the open or from sqlite3_key, whichever failed, and
    // SetSqliteError describes it.
    lastResult_ = OpenSqlite(path, flags, db_);
    if (lastResult_ == SQLITE_OK && keyed) lastResult_ = ::sqlite3_key(db_.get(), key.bytes, 16);
    if (lastResult_ != SQLITE_OK) {
        SetSqliteError();
        return kOpenFailed;
    }

    // Only "not a database" matters: wrong key, or a file written without encryption.
    if (db_ && ::sqlite3_exec(db_.get(), "SELECT Value FROM Config WHERE Name='Version'", nullptr, nullptr,
                              nullptr) == SQLITE_NOTADB) {
        // The reopened handle gets no sqlite3_key call; it passes only when the settings table's
        // Version row can be read, and only this path sets the 200 ms busy timeout.
        db_.reset();
        lastResult_ = OpenSqlite(path, flags, db_);
        if (lastResult_ == SQLITE_OK)
            lastResult_ = ::sqlite3_exec(db_.get(), "SELECT Value FROM __QorvelDB_ConfigTable WHERE Name='Version'",
                                         nullptr, nullptr, nullptr);
        if (lastResult_ != SQLITE_OK) {
            SetSqliteError();
            return kOpenFailed;
        }
        ::sqlite3_busy_timeout(db_.get(), 200);
    }

    // Nothing on this path sets the thread's last error: a failure is the open failure, with SQLite's text.
    if (flags == (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE) && !ExecuteFormat(kSettingsTableSql)) return kOpenFailed;

    // Past this point db_ stays open; on every earlier return the scope guard resets it.
    closeOnFailure.Dismiss();
    return 0;
}

bool CKeyedDatabase::Run(SqlRows* rows, const std::wstring& sql) noexcept {
    // The retry count is the busy timeout divided by the pause, by integer division; for example,
    // 1000 ms over a 100 ms pause gives 10 attempts.
    return RunSqlStatement(db_.get(), sql, rows, busyTimeoutMs_ / kBusyPauseMs, lastError_, &lastResult_);
}

bool CKeyedDatabase::Execute(const std::wstring& sql) noexcept { return Run(nullptr, sql); }

bool CKeyedDatabase::Query(SqlRows& rows, const std::wstring& sql) noexcept { return Run(&rows, sql); }

bool CKeyedDatabase::RunFormat(SqlRows* rows, const wchar_t* format, va_list args) noexcept {
    // A null format runs the empty statement, so the error and result come from the ordinary path.
    if (!format) return Run(rows, std::wstring());
    va_list measure;
    // Measuring uses up a va_list, so the length is taken from a copy and args stays unread for
    // the real formatting.
    va_copy(measure, args);
    int length = ::_vscwprintf(format, measure);
    va_end(measure);
    if (length < 0) {
        lastResult_ = SQLITE_MISUSE;
        try {
            lastError_ = L"SQL Error: the statement could not be formatted; when executing SQL: ";
            lastError_ += format;
        } catch (...) {
            lastError_.clear();
        }
        return false;
    }
    std::wstring text;
    try {
        // _vscwprintf counts no terminator, so one more unit is allocated, and the last unit is
        // forced to null whatever _vsnwprintf left there.
        std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1, L'\0');
        ::_vsnwprintf(buffer.data(), buffer.size(), format, args);
        buffer.back() = L'\0';
        text.assign(buffer.data(), static_cast<size_t>(length));
    } catch (...) {
        lastResult_ = SQLITE_NOMEM;
        lastError_.clear();
        return false;
    }
    return Run(rows, text);
}

// The SQL is a printf-style format, so a literal '%' in it must be written as "%%".
bool CKeyedDatabase::ExecuteFormat(const wchar_t* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    bool ok = RunFormat(nullptr, format, args);
    va_end(args);
    return ok;
}

bool CKeyedDatabase::QueryFormat(SqlRows& rows, const wchar_t* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    bool ok = RunFormat(&rows, format, args);
    va_end(args);
    return ok;
}

}  // namespace Qorvel
