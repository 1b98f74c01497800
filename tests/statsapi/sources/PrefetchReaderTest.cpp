#include "sources/PrefetchReader.h"

#include <gtest/gtest.h>

TEST(PrefetchReader, MissingFolderGivesNow) {
    TimeValue before = CurrentTime();
    TimeValue value = ComputePrefetchDateFrom(L"C:\\no-such-folder\\Prefetch\\*.pf");
    EXPECT_GE(value, before);
    EXPECT_LE(value, CurrentTime());
}
