// Result rows of the database connections: column name -> column text, both UTF-16.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace Qorvel {

// Ordered by plain code-unit order; a NULL column is stored as the empty text. Reading a column
// the row does not hold (operator[]) yields the empty text.
using SqlRow = std::map<std::wstring, std::wstring>;

// Rows in the order SQLite delivered them; queries only append.
using SqlRows = std::vector<SqlRow>;

}  // namespace Qorvel
