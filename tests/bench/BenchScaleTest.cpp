#include "BenchScale.h"

#include <winternl.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

TEST(BenchScale, ParsesTheScaleOrRefusesIt) {
    const struct {
        std::vector<const wchar_t*> args;
        int expected;
    } cases[] = {
        {{L"bench.exe"}, 1},
        {{L"bench.exe", L"--scale", L"16"}, 16},
        {{L"bench.exe", L"3", L"--scale", L"4"}, 4},
        {{L"bench.exe", L"--scale"}, 0},
        {{L"bench.exe", L"--scale", L"0"}, 0},
        {{L"bench.exe", L"--scale", L"-2"}, 0},
        {{L"bench.exe", L"--scale", L"4x"}, 0},
        {{L"bench.exe", L"--scale", L""}, 0},
        {{L"bench.exe", L"--scale", L"100001"}, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bench::ParseScale(static_cast<int>(c.args.size()), c.args.data()), c.expected)
            << c.args.size() << " arguments, last " << (c.args.size() > 1 ? "set" : "none");
    }
}

// Wine leaves GetProcessHandleCount at 0: the count then comes from trying the process's handle values.
TEST(BenchScale, HandleCountFollowsOpenAndClose) {
    const DWORD before = bench::HandleCount();
    ASSERT_GT(before, 0u);
    std::vector<HANDLE> events;
    for (int i = 0; i < 25; ++i) events.push_back(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    EXPECT_EQ(bench::HandleCount(), before + 25);
    for (HANDLE event : events) ::CloseHandle(event);
    EXPECT_EQ(bench::HandleCount(), before);
}

// A process list laid out as Wine 8 lays it out: entries of uneven length, the later ones at 2-byte
// boundaries. Read in place, their fields were misaligned accesses (a trap in the sanitised build).
TEST(BenchScale, ProcessListIsReadWhereverItsEntriesLie) {
    const size_t lengths[] = {432, 1082, 522, 846};
    const DWORD ids[] = {4, 100, 7, 2468};
    std::vector<unsigned char> list(8 + 432 + 1082 + 522 + 846 + sizeof(SYSTEM_PROCESS_INFORMATION), 0xCC);
    unsigned char* start = list.data() + 2;  // not even the buffer's start is aligned
    size_t offset = 0;
    for (size_t i = 0; i < 4; ++i) {
        SYSTEM_PROCESS_INFORMATION entry{};
        entry.NextEntryOffset = i + 1 < 4 ? static_cast<ULONG>(lengths[i]) : 0;
        entry.UniqueProcessId = reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(ids[i]));
        entry.HandleCount = 10 + static_cast<ULONG>(i);
        std::memcpy(start + offset, &entry, sizeof entry);
        offset += lengths[i];
    }
    const size_t size = list.size() - 2;
    EXPECT_EQ(bench::ProcessListHandleCount(start, size, 4), 10u);
    EXPECT_EQ(bench::ProcessListHandleCount(start, size, 7), 12u);
    EXPECT_EQ(bench::ProcessListHandleCount(start, size, 2468), 13u);
    EXPECT_EQ(bench::ProcessListHandleCount(start, size, 99), 0u);
    // A list cut short: the entry that would run past its end is not read.
    EXPECT_EQ(bench::ProcessListHandleCount(start, 432 + 1082 + 522 + 100, 2468), 0u);
}

// Wine reads private bytes from the kernel's count of resident anonymous pages. Linux kernels before 6.2
// keep part of that count per thread and fold it in every 64 page faults, so a reading may lag by up to 64
// pages for each thread of the process: the figures hold to within that much.
TEST(BenchScale, MeterSeesHeldPeakAndKeptMemoryAndHandles) {
    constexpr size_t kBlock = 32u << 20;
    constexpr double kCounterLag = 2u << 20;
    std::unique_ptr<char[]> kept;
    HANDLE keptEvent = nullptr;
    const bench::MemoryUse use = bench::MeasureMemory([&](bench::MemoryMeter& meter) {
        std::unique_ptr<char[]> passing(new char[kBlock]);
        std::memset(passing.get(), 1, kBlock);  // committed, not only reserved
        HANDLE passingEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
        meter.Mark();
        ::CloseHandle(passingEvent);
        passing.reset();
        kept.reset(new char[kBlock / 4]);
        std::memset(kept.get(), 1, kBlock / 4);
        keptEvent = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    });
    EXPECT_GE(static_cast<double>(use.held), static_cast<double>(use.before + kBlock) - kCounterLag);
    // Held and after are figures the process had, so the peak counts them, whatever a reading between
    // them saw of the pages touched meanwhile.
    EXPECT_GE(use.peak, use.held);
    EXPECT_GE(use.peak, use.after);
    EXPECT_GE(use.handlesHeld, use.handlesBefore + 1);
    EXPECT_GE(use.handlesPeak, use.handlesHeld);
    // What stays: the quarter block and one handle; the passing block is gone again.
    EXPECT_GE(use.KeptBytes(), static_cast<double>(kBlock / 4) - kCounterLag);
    EXPECT_LT(use.KeptBytes(), static_cast<double>(kBlock / 2));
    EXPECT_EQ(use.KeptHandles(), 1);
    EXPECT_NEAR(use.PeakPerItem(1024), static_cast<double>(use.peak - use.before) / 1024, 1e-9);
    ::CloseHandle(keptEvent);
}

TEST(BenchScale, KeptFiguresOfARepeatedRunReplaceTheFirstOnes) {
    bench::MemoryUse first;
    first.before = 1000;
    first.peak = 5000;
    first.after = 3000;  // includes one-time set-up
    first.handlesBefore = 10;
    first.handlesAfter = 14;
    bench::MemoryUse second;
    second.before = 3000;
    second.after = 2900;  // gave a little back
    second.handlesBefore = 14;
    second.handlesAfter = 14;
    const bench::MemoryUse merged = first.WithKeptOf(second);
    EXPECT_EQ(merged.peak, 5000u);
    EXPECT_DOUBLE_EQ(merged.KeptBytes(), -100.0);
    EXPECT_EQ(merged.KeptHandles(), 0);
}

}  // namespace
