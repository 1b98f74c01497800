// The statistics database's executable mapping, read for a pass over many executables.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "db/SqlConnection.h"
#include "db/SqlRows.h"
#include "db/SqliteHandle.h"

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
    // FindFirst for each of the executables, in their order, as answers[i]. By one pass over the table when
    // it holds no more than kPassRowsPerLookup rows for each distinct executable asked and compares as the
    // statement does (Exe declared TEXT and compared exactly, as the statistics database declares it): on
    // a table that small, one pass costs less than an indexed lookup each (the engine benchmark measures
    // where it stops paying). Otherwise, or when the pass cannot run, by FindFirst one after the other,
    // each answer with its own result. None when memory ran out before any answer.
    struct Answer {
        bool ok = false;         // FindFirst's result
        int result = SQLITE_OK;  // LastResult() after it
        Match match;
    };
    static constexpr size_t kPassRowsPerLookup = 1;
    enum class Way { None, Pass, Lookups };
    Way FindEach(const std::vector<const std::wstring*>& exes, std::vector<Answer>& answers) noexcept;
    // The SQLite result of the last lookup, as the connection records it.
    int LastResult() const noexcept { return connection_.LastResult(); }

private:
    bool Prepare() noexcept;
    bool AnswerByPass(const std::vector<const std::wstring*>& exes, std::vector<Answer>& answers);
    // Binds the executable and steps through its rows, each handed to onRow; the lookup's result.
    template <typename OnRow>
    bool Lookup(const std::wstring& exe, OnRow&& onRow) noexcept;
    void Fail(const std::wstring& exe) noexcept;

    CSqlConnection& connection_;
    SqliteStatement statement_;
    bool inTransaction_ = false;
};

}  // namespace Qorvel
