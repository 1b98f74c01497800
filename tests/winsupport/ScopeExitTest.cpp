/*
 * Tests qv::scope_exit guards. The work runs once on each way out of a scope: early return, normal
 * return and exception. Dismiss skips the work, RunNow runs it at once and never again, and a
 * moved guard runs it only when its new owner ends.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <utility>

#include "winsupport/ScopeExit.h"

namespace qvtest {
namespace {

int RunsOnReturn(bool early, int& runs) {
    auto guard = qv::scope_exit([&runs] { ++runs; });
    if (early) return 1;
    return 2;
}

TEST(ScopeExitTest, RunsOnceOnEveryWayOut) {
    int runs = 0;
    RunsOnReturn(true, runs);
    RunsOnReturn(false, runs);
    EXPECT_EQ(runs, 2);
    try {
        auto guard = qv::scope_exit([&runs] { ++runs; });
        throw std::runtime_error("leaving");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(runs, 3);
}

TEST(ScopeExitTest, DismissKeepsTheWorkAndRunNowRunsOnlyOnce) {
    int runs = 0;
    {
        auto guard = qv::scope_exit([&runs] { ++runs; });
        guard.Dismiss();
    }
    EXPECT_EQ(runs, 0);
    {
        auto guard = qv::scope_exit([&runs] { ++runs; });
        guard.RunNow();
        EXPECT_EQ(runs, 1);
        // Neither a second RunNow nor the end of the scope may run the work again, so runs stays
        // at 1.
        guard.RunNow();
    }
    EXPECT_EQ(runs, 1);
}

TEST(ScopeExitTest, AMovedGuardRunsOnceFromItsNewPlace) {
    int runs = 0;
    {
        auto first = qv::scope_exit([&runs] { ++runs; });
        {
            // The move hands the work to second, and the moved-from first must not run it when its
            // own scope ends.
            auto second = std::move(first);
            EXPECT_EQ(runs, 0);
        }
        EXPECT_EQ(runs, 1);
    }
    EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace qvtest
