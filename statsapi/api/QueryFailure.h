// The HRESULT a COM method answers for a usage query whose SQL failed.
#pragma once

#include <windows.h>

namespace QVPSAPI_COM {

// From the SQLite result of the failed query: out of memory, a database kept busy by its writer, a damaged
// file, or any other failure. Never a success code.
HRESULT QueryFailureResult(int sqliteResult) noexcept;

}  // namespace QVPSAPI_COM
