#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "LinkState.h"
#include "RpcTestHelpers.h"

namespace {

using qvrpc::CLinkState;

TEST(LinkState, EventFollowsTheCount) {
    CLinkState links;
    ASSERT_TRUE(links.Create());
    EXPECT_FALSE(links.InUse());
    EXPECT_FALSE(links.EverOpened());
    links.Open();
    links.Open();
    links.Close();
    EXPECT_EQ(1, links.Count());
    EXPECT_TRUE(links.InUse());
    links.Close();
    EXPECT_EQ(0, links.Count());
    EXPECT_FALSE(links.InUse());
    EXPECT_TRUE(links.EverOpened());  // the server is idle now, no longer waiting for a first link
}

TEST(LinkState, StopWakesWithAZeroCountAndLateClosesKeepItReset) {
    CLinkState links;
    ASSERT_TRUE(links.Create());
    links.Open();
    links.Open();
    links.WakeForStop();
    EXPECT_EQ(0, links.Count());
    EXPECT_TRUE(links.InUse());  // on purpose: the monitor must wake
    links.Close();               // a link of the stopped run runs down
    EXPECT_EQ(0, links.Count());
    EXPECT_FALSE(links.InUse());
}

// Closes without a matching open never take the count below zero, so the next open is counted and
// shows as in use.
TEST(LinkState, CountNeverGoesBelowZeroAndAnOpenAlwaysSetsTheEvent) {
    CLinkState links;
    ASSERT_TRUE(links.Create());
    links.Close();
    links.Close();
    EXPECT_EQ(0, links.Count());
    EXPECT_FALSE(links.InUse());
    links.Open();
    EXPECT_EQ(1, links.Count());
    EXPECT_TRUE(links.InUse());
    links.Close();
    EXPECT_EQ(0, links.Count());
    EXPECT_FALSE(links.InUse());
}

TEST(LinkState, SnapshotShowsTheEventAndWhetherALinkWasEverOpened) {
    CLinkState links;
    ASSERT_TRUE(links.Create());
    struct Step {
        void (CLinkState::*change)();
        bool inUse;
        bool everOpened;
    } steps[] = {{nullptr, false, false},
                 {&CLinkState::Open, true, true},
                 {&CLinkState::Close, false, true},  // idle, no longer waiting for a first link
                 {&CLinkState::WakeForStop, true, true}};
    for (const Step& step : steps) {
        if (step.change) (links.*step.change)();
        const qvrpc::LinkSnapshot look = links.Snapshot();
        EXPECT_EQ(step.inUse, look.inUse);
        EXPECT_EQ(step.everOpened, look.everOpened);
    }
}

// With opens only, a link that was ever opened is still open: a snapshot taken while the first open
// runs must show it in use whenever it shows it opened.
TEST(LinkState, SnapshotNeverShowsTheFirstOpenHalfDone) {
    int halfDone = 0;
    for (int round = 0; round < 50; ++round) {
        CLinkState links;
        ASSERT_TRUE(links.Create());
        std::atomic<bool> go{false};
        std::thread opener([&] {
            while (!go.load()) std::this_thread::yield();
            links.Open();
        });
        go = true;
        for (qvrpc::LinkSnapshot look = links.Snapshot(); !look.inUse; look = links.Snapshot()) {
            if (look.everOpened) ++halfDone;
        }
        opener.join();
    }
    EXPECT_EQ(0, halfDone);
}

TEST(LinkState, CreateFailsWhenTheEventCannotBeMade) {
    CLinkState links;
    EXPECT_FALSE(links.Create(qvtest::RefuseEvent));
    EXPECT_TRUE(links.Create());
}

// Every thread checks, while it holds a link, that the event is set; a close that resets the event
// after another thread's open has set it would show here.
TEST(LinkState, OverlappingOpensAndClosesNeverHideAnOpenLink) {
    CLinkState links;
    ASSERT_TRUE(links.Create());
    std::atomic<int> hidden{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 32; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < 400; ++i) {
                links.Open();
                if (!links.InUse()) ++hidden;
                links.Close();
            }
        });
    }
    go = true;
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(0, hidden.load());
    EXPECT_EQ(0, links.Count());
    EXPECT_FALSE(links.InUse());
}

}  // namespace
