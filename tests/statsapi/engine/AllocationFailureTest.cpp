// A host whose address space runs out while the statistics load: the allocation that fails is made to
// fail here, at every point of a load in turn. The query then fails or answers in full, never with part
// of the figures, and a later query of the same manager answers exactly as a manager that never failed.
#include "api/FlatExports.h"
#include "engine/ManagerRegistry.h"
#include "engine/ProgramStatisticsManager.h"
#include "sources/DevicePaths.h"
#include "statsapi/engine/EngineFixtures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

using namespace Qorvel;

namespace {

// Allocations this thread may still make; negative: no limit.
thread_local long g_allocationsLeft = -1;

}  // namespace

void* operator new(std::size_t size) {
    if (g_allocationsLeft == 0) throw std::bad_alloc();
    if (g_allocationsLeft > 0) --g_allocationsLeft;
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
// Not inlined: the compiler would then see the malloc'ed block of operator new reach free() and warn.
__attribute__((noinline)) void operator delete(void* memory) noexcept { std::free(memory); }
__attribute__((noinline)) void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }

namespace {

constexpr TimeValue kDay = 86400;

struct AllocationLimit {
    explicit AllocationLimit(long allowed) { g_allocationsLeft = allowed; }
    ~AllocationLimit() { g_allocationsLeft = -1; }
};

HQVPSMANAGER AsHandle(ManagerHandle handle) { return reinterpret_cast<HQVPSMANAGER>(static_cast<uintptr_t>(handle)); }

class AllocationFailureTest : public ::testing::Test {
protected:
    void SetUp() override {
        db_ = std::make_unique<qvtest::StatisticsDatabaseFile>(folder_.Path());
        ASSERT_TRUE(db_->Valid());
        const TimeValue now = CurrentTime();
        ASSERT_TRUE(db_->AddProduct(now - 2 * kDay, L"PRODA", 2, 10));
        ASSERT_TRUE(db_->AddProduct(now - kDay, L"PRODA", 3, 20));
        ASSERT_TRUE(db_->AddProduct(now - kDay, L"PRODB", 1, 5));
        // Three UserAssist paths of one product: its figures are sums, which a repeated load would inflate.
        const uint64_t lastRun = qvtest::NowFileTime() - 3 * qvtest::kFileTimeDay;
        int runs = 4;
        for (const wchar_t* name : {L"a\\a.exe", L"a\\tools\\a2.exe", L"a\\a3.exe"}) {
            const std::wstring path = qvtest::MakeProgramFile(files_.Path(), name);
            std::wstring lower = path, device;
            ToLowerAscii(lower);
            DrivePathToDevicePath(lower, device);
            ToLowerAscii(device);
            ASSERT_TRUE(db_->AddExe(device, L"PRODA", now));
            user_.Add(path, static_cast<uint32_t>(runs++), lastRun);
        }
    }

    ManagerHandle NewManager() {
        CProgramStatisticsManager::ResolverSetup setup;
        setup.systemFolders = {L"c:\\windows"};
        setup.lookup = [](const std::wstring&) { return std::vector<std::wstring>(); };
        setup.catalogue = [] { return std::shared_ptr<void>(std::make_shared<int>(0)); };
        return CManagerRegistry::Instance().Add(std::make_shared<CProgramStatisticsManager>(0, folder_.Path(), setup));
    }

    static DWORD Query(ManagerHandle manager, DWORD flags, const wchar_t* id, ProgramStatisticsRecord& record) {
        record = ProgramStatisticsRecord{};
        record.cbSize = 20;
        return QVPSGetProgramStatistics(AsHandle(manager), flags, id, 0, 0, 0, 0, &record);
    }

    qvtest::TempFolder folder_, files_;
    std::unique_ptr<qvtest::StatisticsDatabaseFile> db_;
    qvtest::UserAssistUser user_{L"S-1-5-21-4242-9-qvallocation"};
};

bool Same(const ProgramStatisticsRecord& a, const ProgramStatisticsRecord& b) {
    return a.cbSize == b.cbSize && a.StartCounter == b.StartCounter && a.RunningTime == b.RunningTime &&
           FileTimeBits(a.LastUsed) == FileTimeBits(b.LastUsed);
}

TEST_F(AllocationFailureTest, EachSourceFailsWholeOrAnswersInFull) {
    const struct {
        const char* source;
        DWORD flags;
        int32_t expectedStarts;  // PRODA, from a manager that never failed
    } cases[] = {
        {"database", kStatsFromDatabase, 5},
        {"UserAssist", kStatsFromUserAssist, 4 + 5 + 6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.source);
        ProgramStatisticsRecord expected{};
        const ManagerHandle reference = NewManager();
        ASSERT_EQ(Query(reference, c.flags, L"PRODA", expected), static_cast<DWORD>(ERROR_SUCCESS));
        ASSERT_TRUE(CloseManager(reference));
        ASSERT_EQ(expected.StartCounter, c.expectedStarts);

        // The first allocation of the load fails, then the second, and so on through the first 64; beyond,
        // the steps grow by a sixteenth, so that a load of thousands of allocations (every user's UserAssist
        // records) stays within seconds. Until a load needs no more.
        bool completed = false;
        for (long allowed = 0; allowed < 10000000 && !completed; allowed += allowed < 64 ? 1 : allowed / 16) {
            const ManagerHandle manager = NewManager();
            ASSERT_NE(manager, kNoManager);
            ProgramStatisticsRecord record{};
            DWORD rc;
            {
                AllocationLimit limit(allowed);
                rc = Query(manager, c.flags, L"PRODA", record);
            }
            if (rc == ERROR_SUCCESS) {
                completed = true;
                EXPECT_TRUE(Same(record, expected)) << "allowed " << allowed << ": " << record.StartCounter;
            } else {
                EXPECT_EQ(rc, static_cast<DWORD>(ERROR_INVALID_DATA)) << "allowed " << allowed;
            }
            // With memory again, the same manager answers as one that never failed.
            ASSERT_EQ(Query(manager, c.flags, L"PRODA", record), static_cast<DWORD>(ERROR_SUCCESS)) << "allowed " << allowed;
            EXPECT_TRUE(Same(record, expected)) << "allowed " << allowed << ": " << record.StartCounter;
            ASSERT_TRUE(CloseManager(manager));
            if (HasFailure()) return;
        }
        EXPECT_TRUE(completed);
    }
}

}  // namespace
