#include "api/QueryFailure.h"

#include <sqlite3.h>

namespace QVPSAPI_COM {

HRESULT QueryFailureResult(int sqliteResult) noexcept {
    switch (sqliteResult & 0xFF) {  // extended results carry the primary one in their low byte
        case SQLITE_NOMEM: return E_OUTOFMEMORY;
        case SQLITE_BUSY:
        case SQLITE_LOCKED: return HRESULT_FROM_WIN32(ERROR_BUSY);
        case SQLITE_CORRUPT:
        case SQLITE_NOTADB: return HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT);
        default: return E_FAIL;
    }
}

}  // namespace QVPSAPI_COM
