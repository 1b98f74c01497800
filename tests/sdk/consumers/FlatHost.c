/* A host of the flat API, linked with an import library of the SDK. Prints one line per check;
 * exit code 0 when all held. */
#include <QVPSAPI.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

/* Prints the result as unsigned, since the flat API's codes are DWORDs. */
static void check(int condition, const char* what, unsigned long got) {
    printf("%s %s (got %lu)\n", condition ? "ok  " : "FAIL", what, got);
    if (!condition) ++failures;
}

int main(void) {
    FILETIME date = {0, 0};
    HQVPSMANAGER manager = NULL, unused = NULL;
    ProgramStatisticsRecord record;
    DWORD rc;

    rc = QVPSGetPrefetchDate(NULL);
    check(rc == QVPS_E_INVALID_DATA, "prefetch date refuses a null date", rc);
    rc = QVPSGetPrefetchDate(&date);
    /* Either half being nonzero counts as a date that was filled in. */
    check(rc == QVPS_OK && (date.dwHighDateTime | date.dwLowDateTime) != 0, "prefetch date", rc);
    rc = QVPSGetProgramGUIStatistics(0, 0, 0, 0, 0, 0, 0, 0);
    check(rc == QVPS_E_NOT_AVAILABLE, "GUI statistics are not available", rc);

    /* One past the known manager version; the output handle must stay NULL when the call refuses. */
    rc = QVPSCreateProgramStatisticsManager(QVPS_MANAGER_VERSION + 1, 0, &unused);
    check(rc == QVPS_E_INVALID_DATA && unused == NULL, "an unknown manager version is refused", rc);
    rc = QVPSCreateProgramStatisticsManager(QVPS_MANAGER_VERSION, 0, &manager);
    check(rc == QVPS_OK && manager != NULL, "manager created", rc);

    /* The 0x5A fill shows any field the call writes: StartCounter still reading 0x5A5A5A5A means
       the record was left untouched. */
    memset(&record, 0x5A, sizeof record);
    /* Four bytes more than the record size the library expects, so the size check alone must
       refuse the call. */
    record.cbSize = QVPS_RECORD_SIZE + 4;
    rc = QVPSGetProgramStatistics(manager, QVPS_QUERY_AUTOMATIC, L"NO-SUCH-PRODUCT", 0, 0, 0, 0, &record);
    check(rc == QVPS_E_INVALID_DATA && record.StartCounter == 0x5A5A5A5A, "a wrong record size is refused", rc);

    memset(&record, 0x5A, sizeof record);
    record.cbSize = QVPS_RECORD_SIZE;
    /* A database query for an unknown product must succeed and overwrite the filled record with
       zero counters and a zero date. */
    rc = QVPSGetProgramStatistics(manager, QVPS_QUERY_DATABASE, L"NO-SUCH-PRODUCT", 0, 0, 0, 0, &record);
    check(rc == QVPS_OK && record.cbSize == QVPS_RECORD_SIZE && record.StartCounter == 0 && record.RunningTime == 0 &&
              record.LastUsed.dwLowDateTime == 0 && record.LastUsed.dwHighDateTime == 0,
          "an unknown product has zero use", rc);

    rc = QVPSCloseProgramStatisticsManager(manager);
    check(rc == QVPS_OK, "manager closed", rc);
    /* The same handle closed a second time must be recognised as no longer valid. */
    rc = QVPSCloseProgramStatisticsManager(manager);
    check(rc == QVPS_E_INVALID_HANDLE, "a closed handle is refused", rc);
    record.cbSize = QVPS_RECORD_SIZE;
    /* The query checks the handle before it looks at the product name. */
    rc = QVPSGetProgramStatistics(manager, QVPS_QUERY_AUTOMATIC, L"X", 0, 0, 0, 0, &record);
    check(rc == QVPS_E_INVALID_HANDLE, "a closed handle is refused by the query", rc);

    printf("flat host: %s\n", failures ? "FAILED" : "passed");
    return failures ? 1 : 0;
}
