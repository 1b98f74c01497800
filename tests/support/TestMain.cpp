// Test entry point. Wine's Win32 side follows the Unix TZ, but msvcrt misreads an Olson name in the
// Windows environment: drop TZ there so the C runtime follows the system zone too.
#include <gtest/gtest.h>

#include <windows.h>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    _putenv("TZ=");
    ::SetEnvironmentVariableW(L"TZ", nullptr);
    _tzset();
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
