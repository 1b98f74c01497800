#include "db/SqlConnection.h"

#include "common/TextHelpers.h"
#include "db/SqlStatement.h"

#include <sqlite3.h>

namespace Qorvel {

bool CSqlConnection::Query(const std::wstring& sql, SqlRows& rows) noexcept {
    return RunSqlStatement(db_.get(), sql, &rows, kStatementAttempts, lastError_, &lastResult_);
}

std::wstring CSqlConnection::GetConfigValue(const wchar_t* name, const wchar_t* defaultValue) noexcept {
    try {
        std::wstring result = defaultValue ? defaultValue : L"";
        if (!name) return result;
        // The names are fixed names of the program; quotes are doubled all the same.
        SqlRows rows;
        if (!Query(L"SELECT Value FROM Config WHERE Name='" + EscapeSqlQuotes(name) + L"'", rows) || rows.empty()) return result;
        if (rows.size() > 1) lastError_ = L"Double settings in Config table";
        return rows.front()[L"Value"];
    } catch (...) {
        // Only memory can run out here: the caller can tell that from a missing setting.
        lastResult_ = SQLITE_NOMEM;
        return std::wstring();
    }
}

}  // namespace Qorvel
