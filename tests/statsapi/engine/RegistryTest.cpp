/*
 * Tests CManagerRegistry, which issues numeric handles for shared CProgramStatisticsManager
 * objects. Handles are distinct, non-zero and no larger than 0x7FFFFFFF. A handle is refused once
 * removed or if it was never issued, and a removed handle is not issued again. Find returns a
 * shared_ptr, so a manager taken before Remove stays usable until its last holder lets go. The
 * last test runs creating owners and random probers at once and checks that the registry ends
 * empty.
 */
#include "engine/ManagerRegistry.h"
#include "engine/ProgramStatisticsManager.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>
#include <vector>

using namespace Qorvel;

namespace {

// Managers without a database or registry walk: cheap to make in numbers.
std::shared_ptr<CProgramStatisticsManager> LightManager(const std::wstring& folder) {
    // Both resolver callbacks give empty results, so building the manager touches no real data.
    CProgramStatisticsManager::ResolverSetup setup;
    setup.lookup = [](const std::wstring&) { return std::vector<std::wstring>(); };
    setup.catalogue = [] { return std::shared_ptr<void>(); };
    return std::make_shared<CProgramStatisticsManager>(0, folder + L"\\none", setup);
}

TEST(ManagerRegistry, HandlesAreRegistryCookiesThatFitA32BitLong) {
    qvtest::TempFolder folder;
    CManagerRegistry registry;
    std::set<ManagerHandle> seen;
    for (int i = 0; i < 5; ++i) {
        const ManagerHandle handle = registry.Add(LightManager(folder.Path()));
        ASSERT_NE(handle, kNoManager);
        EXPECT_LE(handle, 0x7FFFFFFFu);  // positive as a long, equal after sign or zero extension
        EXPECT_TRUE(seen.insert(handle).second);
        EXPECT_TRUE(registry.Find(handle));
    }
    EXPECT_EQ(registry.Count(), 5u);
    // A null manager gets no handle, and Count stays at 5.
    EXPECT_EQ(registry.Add(nullptr), kNoManager);
}

TEST(ManagerRegistry, ClosedAndForeignHandlesAreRefused) {
    qvtest::TempFolder folder;
    CManagerRegistry registry;
    const ManagerHandle handle = registry.Add(LightManager(folder.Path()));
    EXPECT_TRUE(registry.Remove(handle));
    EXPECT_FALSE(registry.Remove(handle));  // true, then false
    EXPECT_FALSE(registry.Find(handle));
    // With a single Add so far, handle + 1 was never issued. 0x7FFFFFFF is inside the issued range
    // but unused, and 0xFFFFFFFF lies above it.
    for (ManagerHandle never : {kNoManager, handle + 1, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
        EXPECT_FALSE(registry.Find(never)) << never;
        EXPECT_FALSE(registry.Remove(never)) << never;
    }
    // A closed value is not issued again.
    const ManagerHandle next = registry.Add(LightManager(folder.Path()));
    EXPECT_NE(next, handle);
}

TEST(ManagerRegistry, PointerSizedValuesOutsideTheIssuedRangeAreNoHandle) {
    // Only values from 1 to 0x7FFFFFFF pass through unchanged. Zero, 0x80000000 and all bits set
    // all give kNoManager.
    EXPECT_EQ(CManagerRegistry::FromPointerValue(0), kNoManager);
    EXPECT_EQ(CManagerRegistry::FromPointerValue(7), 7u);
    EXPECT_EQ(CManagerRegistry::FromPointerValue(0x7FFFFFFF), 0x7FFFFFFFu);
    EXPECT_EQ(CManagerRegistry::FromPointerValue(static_cast<uintptr_t>(-1)), kNoManager);
    EXPECT_EQ(CManagerRegistry::FromPointerValue(0x80000000u), kNoManager);
}

TEST(ManagerRegistry, AManagerInUseOutlivesItsClose) {
    qvtest::TempFolder folder;
    CManagerRegistry registry;
    const ManagerHandle handle = registry.Add(LightManager(folder.Path()));
    std::shared_ptr<CProgramStatisticsManager> inUse = registry.Find(handle);
    std::weak_ptr<CProgramStatisticsManager> watch = inUse;
    EXPECT_TRUE(registry.Remove(handle));
    EXPECT_FALSE(watch.expired());
    ProgramStatisticsRecord record{};
    record.cbSize = 20;
    // The manager still answers a query after its handle was removed, because inUse holds a
    // reference.
    EXPECT_TRUE(inUse->GetStatistics(kStatsFromDatabase, L"FOO", &record));
    inUse.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(ManagerRegistry, ConcurrentCreateQueryCloseAndLookups) {
    qvtest::TempFolder folder;
    CManagerRegistry registry;
    std::atomic<bool> stop{false};
    std::atomic<uint32_t> highest{0};
    std::atomic<int> failures{0};

    auto owner = [&](int rounds) {
        for (int i = 0; i < rounds; ++i) {
            const ManagerHandle handle = registry.Add(LightManager(folder.Path()));
            if (handle == kNoManager) {
                ++failures;
                continue;
            }
            uint32_t seen = highest.load();
            // The loop raises highest to this handle only while the handle is larger. On a failed
            // exchange, compare_exchange_weak reloads seen, so a concurrent larger value ends the
            // loop.
            while (handle > seen && !highest.compare_exchange_weak(seen, handle)) {
            }
            auto manager = registry.Find(handle);
            ProgramStatisticsRecord record{};
            record.cbSize = 20;
            if (!manager || !manager->GetStatistics(kStatsFromDatabase, L"X", &record)) ++failures;
            manager.reset();
            if (!registry.Remove(handle)) ++failures;
            // After its own Remove, the handle must be neither found nor removable a second time.
            if (registry.Find(handle) || registry.Remove(handle)) ++failures;
        }
    };
    auto prober = [&]() {
        uint32_t probe = 1;
        while (!stop.load()) {
            // Any handle, live, closed or never issued: a manager or nothing, never a crash.
            auto manager = registry.Find(probe);
            if (manager) {
                ProgramStatisticsRecord record{};
                record.cbSize = 24;
                // Unlike the owners' cbSize of 20, a cbSize of 24 is expected to be refused, so a
                // successful query here counts as a failure.
                if (manager->GetStatistics(kStatsFromDatabase, L"X", &record)) ++failures;
            }
            // The probe cycles through 1 to highest + 2, reaching past the largest handle seen.
            // For example, with highest at 10, probe 11 becomes 12 and probe 12 becomes 1.
            probe = probe % (highest.load() + 2) + 1;
        }
    };

    std::vector<std::thread> probers;
    for (int i = 0; i < 4; ++i) probers.emplace_back(prober);
    std::vector<std::thread> owners;
    for (int i = 0; i < 8; ++i) owners.emplace_back(owner, 60);
    for (auto& t : owners) t.join();
    stop = true;
    for (auto& t : probers) t.join();

    EXPECT_EQ(failures.load(), 0);
    // Count is zero because every owner removed each handle it added.
    EXPECT_EQ(registry.Count(), 0u);
    // 8 owners times 60 rounds is 480 creations, so the largest handle equals the number of
    // creations.
    EXPECT_EQ(highest.load(), 480u);  // every creation had a handle of its own
}

}  // namespace
