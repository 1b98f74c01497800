// The statistics database's executable mapping, read for a pass over many executables.
#pragma once

#include <memory>
#include <string>

#include <sqlite3.h>

#include "db/SqlConnection.h"
#include "db/SqlRows.h"

namespace Qorvel {

// Answers "SELECT ProductID, AnalyzeTime FROM ExeFiles WHERE Exe='<exe>'" for one executable after another
// through one prepared statement, all inside one read transaction that lasts as long as the object: a
// statement text of its own per executable would be compiled, and the file's locks taken and dropped,
// every time. Keep the object only for the lookups (its read transaction holds off the service's writes).
class CExeFilesQuery {
public:
    explicit CExeFilesQuery(CSqlConnection& connection) noexcept;
    ~CExeFilesQuery();
    CExeFilesQuery(const CExeFilesQuery&) = delete;
    CExeFilesQuery& operator=(const CExeFilesQuery&) = delete;

    // Appends the rows of that statement for the executable; false when it fails, with the connection's
    // last error set as a statement of that text would set it. Busy and locked results are retried as
    // for any statement of the connection.
    bool Find(const std::wstring& exe, SqlRows& rows) noexcept;
    // The first of those rows alone, read straight from the statement: the form a pass over many
    // executables asks for. Fails as Find does; found stays false when no row matches.
    struct Match {
        bool found = false;
        std::wstring productId, analyzeTime;
    };
    bool FindFirst(const std::wstring& exe, Match& match) noexcept;
    // The SQLite result of the last lookup, as the connection records it.
    int LastResult() const noexcept { return connection_.LastResult(); }

private:
    struct StatementFinalizer {
        void operator()(sqlite3_stmt* statement) const noexcept { ::sqlite3_finalize(statement); }
    };

    bool Prepare() noexcept;
    // Binds the executable and steps through its rows, each handed to onRow; the lookup's result.
    template <typename OnRow>
    bool Lookup(const std::wstring& exe, OnRow&& onRow) noexcept;
    void Fail(const std::wstring& exe) noexcept;

    CSqlConnection& connection_;
    std::unique_ptr<sqlite3_stmt, StatementFinalizer> statement_;
    bool inTransaction_ = false;
};

}  // namespace Qorvel
