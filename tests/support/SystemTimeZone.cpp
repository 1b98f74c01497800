/*
 * Removes TZ from both the C runtime's environment and the Windows environment, then has the C
 * runtime read its time zone again.
 */
#include "support/SystemTimeZone.h"

#include <windows.h>

#include <cstdlib>
#include <ctime>

namespace qvtest {

void FollowSystemTimeZone() {
    _putenv("TZ=");
    ::SetEnvironmentVariableW(L"TZ", nullptr);
    _tzset();
}

}  // namespace qvtest
