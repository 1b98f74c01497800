// A host whose address space runs out while the statistics load: the allocation that fails is made to
// fail here, at every point of a load in turn. The query then fails or answers in full, never with part
// of the figures, and a later query of the same manager answers exactly as a manager that never failed.
// The same holds for the usage queries of the statistics object.
#include "api/FlatExports.h"
#include "api/ProgramStatisticsObject.h"
#include "winsupport/BStr.h"
#include "engine/ManagerRegistry.h"
#include "engine/ProgramStatisticsManager.h"
#include "sources/DevicePaths.h"
#include "statsapi/engine/EngineFixtures.h"

#include <gtest/gtest.h>
#include <wrl/client.h>

#include <cstdlib>
#include <functional>
#include <new>
#include <string>

using namespace Qorvel;

namespace {

// Allocations this thread may still make; negative: no limit.
thread_local long g_allocationsLeft = -1;
// Whether only the one allocation at the limit fails and the ones after it succeed again.
thread_local bool g_failOnlyOne = false;

}  // namespace

void* operator new(std::size_t size) {
    if (g_allocationsLeft == 0) {
        if (g_failOnlyOne) g_allocationsLeft = -1;
        throw std::bad_alloc();
    }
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
    explicit AllocationLimit(long allowed, bool onlyOne = false) {
        g_allocationsLeft = allowed;
        g_failOnlyOne = onlyOne;
    }
    ~AllocationLimit() {
        g_allocationsLeft = -1;
        g_failOnlyOne = false;
    }
    // Whether the allocation at the limit was asked for.
    static bool Reached() { return g_allocationsLeft <= 0; }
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

// The statistics object over the machine's statistics file, asked each usage query with memory first and
// then with each of its allocations failing in turn, one at a time: the allocations after the failed one
// succeed, so a failure that is swallowed and answered with a fallback shows as a wrong answer instead of
// being hidden by the next allocation. The object's resolver and manager are made by the first answers:
// what fails here are the queries themselves (the manager's loads are the test above).
class UsageQueryAllocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        qvtest::StatisticsDatabaseFile& db = machine_.File();
        ASSERT_TRUE(db.Valid());
        ASSERT_TRUE(db.SetConfig("FirstRun", qvtest::DateText(qvtest::Midnight(9))));
        for (int i = 0; i < 10; ++i) ASSERT_TRUE(db.AddProduct(qvtest::Midnight(i), L"SYSTEM", 1));
        // Starts in every period of the history, today's last: no period's count is 0.
        for (int i = 0; i <= 3; ++i) ASSERT_TRUE(db.AddProduct(qvtest::Midnight(i) + 60, L"M32:QVALLOCAPP", i + 2));
        // Two idle Start-menu products, one of them a security product.
        ASSERT_TRUE(db.Exec("INSERT INTO StartMenuEntries VALUES('M32:QVALLOCEDITOR',1,'',0),('M32:QVALLOCGUARD',1,'',0)"));
        ASSERT_TRUE(db.Exec("INSERT INTO SecurityProducts VALUES('M32:QVALLOCGUARD','',0)"));
        db.Close();
        editor_.Text(L"DisplayName", L"Qv Allocation Editor");
        guard_.Text(L"DisplayName", L"Qv Allocation Guard");
        ASSERT_EQ(QVPSAPI_COM::CreateProgramStatistics(nullptr, IID_IUnknown,
                                                       reinterpret_cast<void**>(object_.GetAddressOf())),
                  S_OK);
    }
    void TearDown() override {
        object_.Reset();
        ::CoUninitialize();
    }

    qvtest::MachineStatisticsDatabase machine_;
    qvtest::ScratchKey editor_{HKEY_LOCAL_MACHINE,
                               L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QvAllocEditor", KEY_WOW64_32KEY};
    qvtest::ScratchKey guard_{HKEY_LOCAL_MACHINE,
                              L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\QvAllocGuard", KEY_WOW64_32KEY};
    Microsoft::WRL::ComPtr<IUnknown> object_;
};

// One usage query: the call, made under the limit, and what it handed out, read afterwards.
struct UsageQuery {
    const char* name;
    std::function<HRESULT()> call;
    std::function<std::wstring()> answer;  // what the call handed out; empty when nothing
};

TEST_F(UsageQueryAllocationTest, EachQueryFailsOrAnswersInFull) {
    Microsoft::WRL::ComPtr<IQorvelProgramStatistics> statistics;
    Microsoft::WRL::ComPtr<IQorvelPrograms> programs;
    Microsoft::WRL::ComPtr<IQorvelProgramUsageInfo> usage;
    ASSERT_EQ(object_.As(&statistics), S_OK);
    ASSERT_EQ(object_.As(&programs), S_OK);
    ASSERT_EQ(object_.As(&usage), S_OK);
    qv::BStr id(L"M32:QVALLOCAPP");
    qv::BStr history;
    Microsoft::WRL::ComPtr<IQorvelProgramList> idle;
    long number = 0;
    DATE date = 0;
    auto numberText = [&] { return std::to_wstring(number); };
    auto dateText = [&] { return std::to_wstring(date); };
    const DATE from = TimeToDate(qvtest::Midnight(20)), to = TimeToDate(CurrentTime());
    const UsageQuery queries[] = {
        {"GetStartCounterHistory", [&] { return usage->GetStartCounterHistory(id.Get(), 3, 1, history.Receive()); },
         [&] { return history.Get() ? L"text " + history.Text() : std::wstring(); }},
        {"GetIdlePrograms", [&] { return programs->GetIdlePrograms(5, idle.ReleaseAndGetAddressOf()); },
         [&] {
             std::wstring items;
             long count = 0;
             if (!idle || FAILED(idle->Count(&count))) return items;
             for (long i = 0; i < count; ++i) {
                 qv::BStr item;
                 idle->Item(i, item.Receive());
                 items += item.Text() + L";";
             }
             return L"list " + items;
         }},
        {"GetUsageCounter", [&] { return usage->GetUsageCounter(id.Get(), 5, &number); }, numberText},
        {"GetPeriodStart", [&] { return usage->GetPeriodStart(5, &date); }, dateText},
        {"GetSystemUsageDays", [&] { return statistics->GetSystemUsageDays(from, to, &number); }, numberText},
        {"GetFirstRun", [&] { return statistics->GetFirstRun(&date); }, dateText},
    };
    for (const UsageQuery& query : queries) {
        SCOPED_TRACE(query.name);
        ASSERT_EQ(query.call(), S_OK);
        const std::wstring expected = query.answer();
        ASSERT_FALSE(expected.empty());
        if (std::string(query.name) == "GetIdlePrograms") {
            EXPECT_EQ(expected, L"list M32:QVALLOCEDITOR;");  // the security product is left out
        }
        // Until the query makes fewer allocations than the one that fails.
        bool completed = false;
        for (long allowed = 0; allowed < 1000000 && !completed; ++allowed) {
            history.Reset();
            idle.Reset();
            HRESULT hr;
            {
                AllocationLimit limit(allowed, true);
                hr = query.call();
                completed = !AllocationLimit::Reached();
            }
            if (SUCCEEDED(hr)) {
                EXPECT_EQ(hr, S_OK) << "allowed " << allowed;
                EXPECT_EQ(query.answer(), expected) << "allowed " << allowed;
            } else {
                // Out of memory; for a list, also the list object that memory kept from being made.
                const bool listObject = idle == nullptr && hr == E_FAIL && std::string(query.name) == "GetIdlePrograms";
                EXPECT_TRUE(hr == E_OUTOFMEMORY || listObject) << "allowed " << allowed << ": 0x" << std::hex << hr;
                EXPECT_EQ(history.Get(), nullptr) << "allowed " << allowed;
                EXPECT_EQ(idle.Get(), nullptr) << "allowed " << allowed;
            }
            // With memory again, the same object answers as before.
            ASSERT_EQ(query.call(), S_OK) << "allowed " << allowed;
            EXPECT_EQ(query.answer(), expected) << "allowed " << allowed;
            if (HasFailure()) return;
        }
        EXPECT_TRUE(completed);
    }
}

}  // namespace
