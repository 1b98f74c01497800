// Test entry point: the C runtime follows the system's time zone, as the library does.
#include <gtest/gtest.h>

#include <windows.h>

#include "support/SystemTimeZone.h"

int main(int argc, char** argv) {
    qvtest::FollowSystemTimeZone();
    ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
