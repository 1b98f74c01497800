// The statistics class and the string enumerator, made directly (the admission is tested through hosts).
#include "AggregatingOuter.h"
#include "QVPSAPI.h"
#include "api/ComModule.h"
#include "api/ProgramStatisticsObject.h"
#include "api/StringEnumerator.h"
#include "winsupport/BStr.h"
#include "statsapi/engine/EngineFixtures.h"

#include <gtest/gtest.h>
#include <wrl/client.h>

#include <climits>
#include <vector>

using namespace Qorvel;
using Microsoft::WRL::ComPtr;
using namespace QVPSAPI_COM;

namespace {

// Each test runs inside a single-threaded COM apartment that SetUp opens and TearDown closes.
// database_ is a member, so any statistics file a test writes exists before NewObject creates the
// object that reads it, and it lasts for the whole test.
class ComTest : public ::testing::Test {
protected:
    void SetUp() override { ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { ::CoUninitialize(); }
    qvtest::MachineStatisticsDatabase database_;  // no statistics file unless a test writes one
};

// Creates the object through the exported CreateProgramStatistics, with no outer object, and asks
// for IUnknown. A failure is reported with EXPECT rather than ASSERT, so the test goes on and the
// caller gets an empty pointer back.
ComPtr<IUnknown> NewObject() {
    ComPtr<IUnknown> object;
    // The cast is needed because GetAddressOf yields IUnknown**, while the creation function takes
    // void**.
    EXPECT_EQ(CreateProgramStatistics(nullptr, IID_IUnknown, reinterpret_cast<void**>(object.GetAddressOf())), S_OK);
    return object;
}

// Checks COM identity. IQorvelPrefetchInfo shares the object's IUnknown pointer, and the three
// other interfaces are reachable. Querying IUnknown back from any of them gives the same pointer.
// The object does not implement IQorvelProgramList. GetPrograms hands out the same IQorvelPrograms
// pointer that QueryInterface does.
TEST_F(ComTest, IdentityIsThePrefetchInterface) {
    ComPtr<IUnknown> object = NewObject();
    ComPtr<IQorvelPrefetchInfo> prefetch;
    ASSERT_EQ(object.As(&prefetch), S_OK);
    // Comparing the IUnknown base of the prefetch interface with object shows that
    // IQorvelPrefetchInfo is the interface that serves as the object's identity.
    EXPECT_EQ(static_cast<IUnknown*>(prefetch.Get()), object.Get());
    ComPtr<IQorvelProgramStatistics> statistics;
    ComPtr<IQorvelPrograms> programs;
    ComPtr<IQorvelProgramUsageInfo> usage;
    EXPECT_EQ(object.As(&statistics), S_OK);
    EXPECT_EQ(object.As(&programs), S_OK);
    EXPECT_EQ(object.As(&usage), S_OK);
    ComPtr<IUnknown> back;
    ASSERT_EQ(usage.As(&back), S_OK);
    EXPECT_EQ(back.Get(), object.Get());
    ComPtr<IQorvelProgramList> list;
    // Program lists come from the separate string enumerator, so the statistics object refuses
    // that interface.
    EXPECT_EQ(object.As(&list), E_NOINTERFACE);
    ComPtr<IQorvelPrograms> viaMethod;
    EXPECT_EQ(statistics->GetPrograms(viaMethod.GetAddressOf()), S_OK);
    EXPECT_EQ(viaMethod.Get(), programs.Get());
}

// before is read first, so any locks already held when the test starts do not matter. Only the
// difference of one object matters: one more lock while it lives, and back to before once its last
// reference goes.
TEST_F(ComTest, LiveObjectsHoldTheModule) {
    const LONG before = CComModule::Instance().LockCount();
    {
        ComPtr<IUnknown> object = NewObject();
        EXPECT_EQ(CComModule::Instance().LockCount(), before + 1);
    }
    EXPECT_EQ(CComModule::Instance().LockCount(), before);
}

using Outer = qvtest::AggregatingOuter;

// Makes the object aggregated inside a stack Outer. When an outer is given, the factory must
// refuse any interface but IUnknown, and it must reject a null output. After that, the inner
// object's interfaces must report the outer's reference count and identity.
TEST_F(ComTest, AggregationThroughTheClassFactory) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CComModule::Instance().GetClassObject(CLSID_QorvelProgramStatistics, IID_IClassFactory,
                                                   reinterpret_cast<void**>(factory.GetAddressOf())),
              S_OK);
    // Outer's Release never frees it, so a stack instance is fine. Every pointer into the inner
    // object must be reset before outer leaves scope.
    Outer outer;
    ComPtr<IQorvelPrefetchInfo> wrong;
    // Under COM aggregation an outer object may only ask for IUnknown. Any other interface is
    // refused, and the output stays null.
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IQorvelPrefetchInfo, reinterpret_cast<void**>(wrong.GetAddressOf())),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(wrong.Get(), nullptr);
    // A null output pointer is rejected with E_POINTER.
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
    // The inner object's own IUnknown is stored in outer.inner. Outer::QueryInterface forwards
    // every interface except IUnknown to it.
    ASSERT_EQ(factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(outer.inner.GetAddressOf())), S_OK);

    ComPtr<IQorvelProgramStatistics> statistics;
    ASSERT_EQ(outer.QueryInterface(IID_IQorvelProgramStatistics, reinterpret_cast<void**>(statistics.GetAddressOf())), S_OK);
    // outer.refs also counts the reference held by statistics, so the check compares against this
    // snapshot instead of a fixed number.
    const ULONG refs = outer.refs;
    statistics->AddRef();
    EXPECT_EQ(outer.refs, refs + 1);  // the inner object's interfaces count on the outer object
    statistics->Release();
    ComPtr<IUnknown> identity;
    ASSERT_EQ(statistics.As(&identity), S_OK);
    // Asking for IUnknown through an inner interface reaches Outer::QueryInterface, which answers
    // with the outer itself.
    EXPECT_EQ(identity.Get(), static_cast<IUnknown*>(&outer));
    DATE date = 0;
    EXPECT_EQ(statistics->GetFirstRun(&date), S_OK);  // an aggregated object answers alike
    // No statistics file is written in this test, so the first run falls back to -1, just as it
    // does for an object that is not aggregated.
    EXPECT_EQ(date, -1.0);
    // The delegated interfaces only drop counts on the outer. Resetting inner is what releases the
    // inner object itself, and all of this must happen before outer is destroyed.
    identity.Reset();
    statistics.Reset();
    outer.inner.Reset();

    // The factory answers only for its own class id; an interface id given as a class gets no
    // class object. ReleaseAndGetAddressOf first drops the factory fetched above.
    EXPECT_EQ(CComModule::Instance().GetClassObject(IID_IQorvelProgramList, IID_IClassFactory,
                                                   reinterpret_cast<void**>(factory.ReleaseAndGetAddressOf())),
              CLASS_E_CLASSNOTAVAILABLE);
}

// Checks null handling. Every method rejects a null output or a null id with E_POINTER, except
// GetPrefetchDate, which returns its own code. GetProgramInfo is not implemented and leaves its
// output alone. A negative idle-day count is an invalid argument.
TEST_F(ComTest, NullOutputs) {
    ComPtr<IUnknown> object = NewObject();
    ComPtr<IQorvelProgramStatistics> statistics;
    ComPtr<IQorvelPrograms> programs;
    ComPtr<IQorvelProgramUsageInfo> usage;
    ComPtr<IQorvelPrefetchInfo> prefetch;
    object.As(&statistics);
    object.As(&programs);
    object.As(&usage);
    object.As(&prefetch);
    qv::BStr id(L"X");
    EXPECT_EQ(prefetch->GetPrefetchDate(nullptr), static_cast<HRESULT>(0x8000000A));
    EXPECT_EQ(statistics->GetFirstRun(nullptr), E_POINTER);
    EXPECT_EQ(statistics->GetLastAnalyzeTime(nullptr), E_POINTER);
    // The output is checked even though the range from 0 to 1 is valid.
    EXPECT_EQ(statistics->GetSystemUsageDays(0, 1, nullptr), E_POINTER);
    EXPECT_EQ(statistics->GetStatisticsHandle(nullptr), E_POINTER);
    EXPECT_EQ(statistics->GetPrograms(nullptr), E_POINTER);
    EXPECT_EQ(programs->GetInstalledPrograms(nullptr), E_POINTER);
    EXPECT_EQ(programs->GetIdlePrograms(3, nullptr), E_POINTER);
    long value = 0;
    EXPECT_EQ(usage->GetUsageCounter(nullptr, 1, &value), E_POINTER);
    EXPECT_EQ(usage->GetUsageCounter(id.Get(), 1, nullptr), E_POINTER);
    EXPECT_EQ(usage->GetPeriodStart(1, nullptr), E_POINTER);
    BSTR text = nullptr;
    EXPECT_EQ(usage->GetStartCounterHistory(nullptr, 1, 1, &text), E_POINTER);
    EXPECT_EQ(usage->GetStartCounterHistory(id.Get(), 1, 1, nullptr), E_POINTER);

    // info is seeded with an address that is never dereferenced, so the check below can tell
    // whether the method wrote to it.
    IQorvelProgramInfo* info = reinterpret_cast<IQorvelProgramInfo*>(0x1234);
    EXPECT_EQ(programs->GetProgramInfo(id.Get(), &info), E_NOTIMPL);
    EXPECT_EQ(info, reinterpret_cast<IQorvelProgramInfo*>(0x1234));  // untouched
    ComPtr<IQorvelProgramList> list;
    EXPECT_EQ(programs->GetIdlePrograms(-1, list.GetAddressOf()), E_INVALIDARG);
}

// No statistics file exists here. Every query still succeeds, but it answers with a fallback: -1
// for dates and counts, a null history string, and an empty idle list.
TEST_F(ComTest, WithoutADatabaseTheAnswersFallBack) {
    ComPtr<IUnknown> object = NewObject();
    ComPtr<IQorvelProgramStatistics> statistics;
    ComPtr<IQorvelProgramUsageInfo> usage;
    ComPtr<IQorvelPrograms> programs;
    object.As(&statistics);
    object.As(&usage);
    object.As(&programs);
    DATE date = 0;
    EXPECT_EQ(statistics->GetFirstRun(&date), S_OK);
    EXPECT_EQ(date, -1.0);
    long days = 0;
    // The range is reversed (from 40000 down to 30000), which would normally be refused. The
    // closed-database fallback returns -1 with S_OK before the range is checked.
    EXPECT_EQ(statistics->GetSystemUsageDays(40000.0, 30000.0, &days), S_OK);  // closed: -1 before the range is looked at
    EXPECT_EQ(days, -1);
    qv::BStr id(L"M32:X");
    long counter = 0;
    EXPECT_EQ(usage->GetUsageCounter(id.Get(), 5, &counter), S_OK);
    EXPECT_EQ(counter, -1);
    EXPECT_EQ(usage->GetPeriodStart(5, &date), S_OK);
    EXPECT_EQ(date, -1.0);
    // The sentinel shows that the method actively sets the output to null.
    BSTR history = reinterpret_cast<BSTR>(0x1234);
    EXPECT_EQ(usage->GetStartCounterHistory(id.Get(), 5, 1, &history), S_OK);
    EXPECT_EQ(history, nullptr);
    ComPtr<IQorvelProgramList> list;
    // An idle count of 0 is accepted, unlike the -1 that the null-output test rejects.
    ASSERT_EQ(programs->GetIdlePrograms(0, list.GetAddressOf()), S_OK);
    long count = -1;
    EXPECT_EQ(list->Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

// Writes a first run 30 days back, a last analysis an hour ago, and one SYSTEM start after each of
// the last three midnights. It then reads these back through the object.
TEST_F(ComTest, QueriesThroughTheObject) {
    qvtest::StatisticsDatabaseFile& db = database_.File();
    ASSERT_TRUE(db.Valid());
    const TimeValue now = CurrentTime();
    ASSERT_TRUE(db.SetConfig("FirstRun", qvtest::DateText(now - 30 * 86400)));
    ASSERT_TRUE(db.SetConfig("LastAnalyzeTime", qvtest::DateText(now - 3600)));
    // Each start lies two hours after the midnight that Midnight(i) returns, for i from 1 to 3.
    // All three fall inside the ten-day range used below, which gives the count of 3.
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(db.AddProduct(qvtest::Midnight(i) + 7200, L"SYSTEM", 1));
    ComPtr<IUnknown> object = NewObject();
    ComPtr<IQorvelProgramStatistics> statistics;
    ComPtr<IQorvelProgramUsageInfo> usage;
    object.As(&statistics);
    object.As(&usage);
    DATE date = 0;
    EXPECT_EQ(statistics->GetLastAnalyzeTime(&date), S_OK);
    EXPECT_DOUBLE_EQ(date, TimeToDate(now - 3600));
    long days = 0;
    EXPECT_EQ(statistics->GetSystemUsageDays(TimeToDate(now - 10 * 86400), TimeToDate(now), &days), S_OK);
    EXPECT_EQ(days, 3);
    // A range from now back to yesterday is reversed. The call fails with E_INVALIDARG and still
    // writes -2 into days.
    EXPECT_EQ(statistics->GetSystemUsageDays(TimeToDate(now), TimeToDate(now - 86400), &days), E_INVALIDARG);
    EXPECT_EQ(days, -2);
    qv::BStr id(L"SYSTEM");
    BSTR history = nullptr;
    // With a count of 1 the history has two entries, oldest first: yesterday's single start from
    // the loop above, then today's none.
    EXPECT_EQ(usage->GetStartCounterHistory(id.Get(), 1, 1, &history), S_OK);
    qv::BStr owned;
    *owned.Receive() = history;
    EXPECT_EQ(owned.Text(), L"1,0");  // yesterday, then today
    // A history too long for any string fails at once instead of running a query per day.
    history = nullptr;
    // INT_MAX periods cannot fit in any string. The call fails with E_OUTOFMEMORY before querying
    // and leaves the output null.
    EXPECT_EQ(usage->GetStartCounterHistory(id.Get(), INT_MAX, 1, &history), E_OUTOFMEMORY);
    EXPECT_EQ(history, nullptr);
}

// Ten days of use, two idle Start-menu products that are installed, one of them a security product.
class IdleProducts {
public:
    // Fills the given file. It sets a first run nine midnights back and adds two Start-menu
    // entries, one of which is also listed as a security product. It then adds one SYSTEM start
    // per day for ten days. The && chain and the loop stop at the first failed step and record the
    // result in ok_.
    explicit IdleProducts(qvtest::StatisticsDatabaseFile& db) {
        using qvtest::Midnight;
        ok_ = db.Valid() && db.SetConfig("FirstRun", qvtest::DateText(Midnight(9))) &&
              db.Exec("INSERT INTO StartMenuEntries VALUES('M32:QVTESTEDITOR',1,'',0),('M32:QVTESTGUARD',1,'',0)") &&
              db.Exec("INSERT INTO SecurityProducts VALUES('M32:QVTESTGUARD','',0)");
        for (int i = 0; i < 10 && ok_; ++i) ok_ = db.AddProduct(Midnight(i), L"SYSTEM", 1);
        // The scratch keys are members built before this body runs. Valid checks them along with
        // ok_.
        editor_.Text(L"DisplayName", L"Qv Test Editor");
        guard_.Text(L"DisplayName", L"Qv Guard");
    }
    bool Valid() const { return ok_ && editor_.Valid() && guard_.Valid(); }

private:
    static constexpr const wchar_t* kUninstall = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    bool ok_ = false;
    // Each product gets an uninstall key with a display name in the 32-bit registry view.
    qvtest::ScratchKey editor_{HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"QvTestEditor", KEY_WOW64_32KEY};
    qvtest::ScratchKey guard_{HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"QvTestGuard", KEY_WOW64_32KEY};
};

// The items of a list, in order.
std::vector<std::wstring> Items(IQorvelProgramList* list) {
    // Reads the list through Count and Item by index. A null list or a failed Count gives an empty
    // vector. An item that fails is skipped rather than ending the loop.
    std::vector<std::wstring> items;
    long count = 0;
    if (!list || FAILED(list->Count(&count))) return items;
    for (long i = 0; i < count; ++i) {
        qv::BStr item;
        if (SUCCEEDED(list->Item(i, item.Receive()))) items.push_back(item.Text());
    }
    return items;
}

// A maintenance program offers the idle programs for removal: a list that could not be cleared of the
// security products must never reach it. The call fails with the query's error and hands out no list.
TEST_F(ComTest, IdleProgramsFailWhenTheSecurityProductsCannotBeRead) {
    // Runs three cases, each on a fresh file: untouched, the security table dropped, and the
    // security table damaged. Only the untouched case may yield a list. That list holds only the
    // editor, because the guard is a security product.
    enum class Damage { None, TableMissing, TableUnreadable };
    struct Case {
        Damage damage;
        HRESULT expected;
        const char* name;
    };
    const Case cases[] = {
        {Damage::None, S_OK, "readable"},
        {Damage::TableMissing, E_FAIL, "query fails"},
        {Damage::TableUnreadable, HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT), "table unreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new file for each case keeps one case's damage out of the next.
        qvtest::MachineStatisticsDatabase machine;  // a fresh file each time
        qvtest::StatisticsDatabaseFile& db = machine.File();
        IdleProducts products(db);
        ASSERT_TRUE(products.Valid());
        if (c.damage == Damage::TableMissing) {
            ASSERT_TRUE(db.Exec("DROP TABLE SecurityProducts"));
        }
        if (c.damage == Damage::TableUnreadable) {
            ASSERT_TRUE(db.DamageTable("SecurityProducts"));
        }
        // The test's own connection is closed so that the object opens the file as written, with
        // nothing else holding it.
        db.Close();
        {
            ComPtr<IUnknown> object = NewObject();
            ComPtr<IQorvelPrograms> programs;
            ASSERT_EQ(object.As(&programs), S_OK);
            ComPtr<IQorvelProgramList> list;
            EXPECT_EQ(programs->GetIdlePrograms(5, list.GetAddressOf()), c.expected);
            if (c.expected == S_OK) {
                EXPECT_EQ(Items(list.Get()), (std::vector<std::wstring>{L"M32:QVTESTEDITOR"}));
            } else {
                EXPECT_EQ(list.Get(), nullptr);
            }
        }
    }
}

// A count that could not be made is no count of 0: the history fails with the query's error and no text.
TEST_F(ComTest, StartCounterHistoryFailsWhenAPeriodCannotBeCounted) {
    // Runs three cases: readable, the file held by an exclusive transaction on the test's
    // connection, and the Products table damaged. Each failure must come back as the query's error
    // with a null history, never as a 0 in the text.
    enum class Failure { None, Busy, TableUnreadable };
    struct Case {
        Failure failure;
        HRESULT expected;
        const char* name;
    };
    const Case cases[] = {
        {Failure::None, S_OK, "readable"},
        {Failure::Busy, HRESULT_FROM_WIN32(ERROR_BUSY), "kept busy by the writer"},
        {Failure::TableUnreadable, HRESULT_FROM_WIN32(ERROR_FILE_CORRUPT), "table unreadable"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvtest::MachineStatisticsDatabase machine;
        qvtest::StatisticsDatabaseFile& db = machine.File();
        ASSERT_TRUE(db.Valid());
        // Adds 3 starts one minute after yesterday's midnight and 5 after today's. With a count of
        // 2, the history reads 0 for two days back, then 3, then 5.
        ASSERT_TRUE(db.AddProduct(qvtest::Midnight(1) + 60, L"M32:APP", 3));
        ASSERT_TRUE(db.AddProduct(qvtest::Midnight(0) + 60, L"M32:APP", 5));
        if (c.failure == Failure::TableUnreadable) {
            ASSERT_TRUE(db.DamageTable("Products"));
        }
        ComPtr<IUnknown> object = NewObject();
        ComPtr<IQorvelProgramUsageInfo> usage;
        ASSERT_EQ(object.As(&usage), S_OK);
        // The writer holds the file while it writes: every attempt of the reader meets a busy database.
        if (c.failure == Failure::Busy) {
            // The object already exists by now, so only the history query meets the held file.
            ASSERT_TRUE(db.Exec("BEGIN EXCLUSIVE; INSERT INTO Config VALUES('Held','1');"));
        }
        qv::BStr id(L"M32:APP");
        // The sentinel shows that a failing call sets the output to null.
        BSTR history = reinterpret_cast<BSTR>(0x1234);
        EXPECT_EQ(usage->GetStartCounterHistory(id.Get(), 2, 1, &history), c.expected);
        qv::BStr owned;
        *owned.Receive() = history;
        if (c.expected == S_OK) {
            EXPECT_EQ(owned.Text(), L"0,3,5");
        } else {
            EXPECT_EQ(history, nullptr);
        }
        if (c.failure == Failure::Busy) {
            // Ending the transaction lets Close release the file before the next case.
            ASSERT_TRUE(db.Exec("ROLLBACK"));
        }
        db.Close();
    }
}

// Sets the simulated-days debug value to 0xFFFFFFFE and then 0x80000000, which read as -2 and the
// lowest 32-bit value when taken as signed. Both are ignored, so the real count of 3 and the
// reversed-range error stand. A positive 45 replaces the count, and even a reversed range then
// succeeds.
TEST_F(ComTest, ANegativeSimulatedDayCountIsIgnored) {
    qvtest::StatisticsDatabaseFile& db = database_.File();
    ASSERT_TRUE(db.Valid());
    const TimeValue now = CurrentTime();
    ASSERT_TRUE(db.SetConfig("FirstRun", qvtest::DateText(now - 30 * 86400)));
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(db.AddProduct(qvtest::Midnight(i), L"SYSTEM", 1));
    // The debug key lives in the 32-bit registry view. The object reads it on each call, since the
    // same object sees every new value.
    qvtest::ScratchKey debug(HKEY_LOCAL_MACHINE, L"Software\\Qorvel\\DebugSettings", KEY_WOW64_32KEY);
    ComPtr<IUnknown> object = NewObject();
    ComPtr<IQorvelProgramStatistics> statistics;
    ASSERT_EQ(object.As(&statistics), S_OK);
    for (DWORD stored : {0xFFFFFFFEu, 0x80000000u}) {
        debug.Dword(L"ProgramStatisticsSimulatedUsageDays", stored);
        long days = 0;
        EXPECT_EQ(statistics->GetSystemUsageDays(TimeToDate(now - 10 * 86400), TimeToDate(now), &days), S_OK);
        EXPECT_EQ(days, 3) << std::hex << stored;  // counted, as without the setting
        EXPECT_EQ(statistics->GetSystemUsageDays(TimeToDate(now), TimeToDate(now - 86400), &days), E_INVALIDARG);
    }
    debug.Dword(L"ProgramStatisticsSimulatedUsageDays", 45);
    long days = 0;
    EXPECT_EQ(statistics->GetSystemUsageDays(TimeToDate(now), TimeToDate(now - 86400), &days), S_OK);
    EXPECT_EQ(days, 45);
}

// Walks forward with MoveNext until it reports no more items or fails, reading Current at each
// step; a failed Current ends the walk. It starts from the list's present position, so a second
// walk needs Reset.
std::vector<std::wstring> Walk(IQorvelProgramList* list) {
    std::vector<std::wstring> items;
    VARIANT_BOOL more = VARIANT_FALSE;
    while (SUCCEEDED(list->MoveNext(&more)) && more == VARIANT_TRUE) {
        qv::BStr item;
        if (FAILED(list->Current(item.Receive()))) break;
        items.push_back(item.Text());
    }
    return items;
}

// Checks the enumerator over three strings, one of them empty. Current fails with E_ABORT before
// the first MoveNext and after the end. At the end, MoveNext keeps reporting false with S_OK. Item
// checks its index against the count and does not move the position. GetList returns the list
// itself.
TEST(StringEnumerator, WalkAndIndex) {
    ComPtr<IQorvelProgramList> list;
    ASSERT_EQ(CComStringEnumerator::Create({L"M32:A", L"", L"U32:C"}, list.GetAddressOf()), S_OK);
    qv::BStr item;
    EXPECT_EQ(list->Current(item.Receive()), E_ABORT);  // before the first
    EXPECT_EQ(Walk(list.Get()), (std::vector<std::wstring>{L"M32:A", L"", L"U32:C"}));
    EXPECT_EQ(list->Current(item.Receive()), E_ABORT);  // after the last
    VARIANT_BOOL more = VARIANT_TRUE;
    EXPECT_EQ(list->MoveNext(&more), S_OK);
    EXPECT_EQ(more, VARIANT_FALSE);  // stays at the end
    long count = 0;
    EXPECT_EQ(list->Count(&count), S_OK);
    EXPECT_EQ(count, 3);
    // Index 3 equals the count, so it is already out of range, just like -1 and INT_MAX.
    EXPECT_EQ(list->Item(3, item.Receive()), E_INVALIDARG);
    EXPECT_EQ(list->Item(-1, item.Receive()), E_INVALIDARG);
    EXPECT_EQ(list->Item(INT_MAX, item.Receive()), E_INVALIDARG);
    ASSERT_EQ(list->Item(2, item.Receive()), S_OK);
    EXPECT_EQ(item.Text(), L"U32:C");
    // Reset puts the position back before the first item, so the walk below sees all three again.
    EXPECT_EQ(list->Reset(), S_OK);
    EXPECT_EQ(Walk(list.Get()).size(), 3u);  // Item does not move the position
    EXPECT_EQ(list->Item(0, nullptr), E_POINTER);
    EXPECT_EQ(list->Count(nullptr), E_POINTER);
    EXPECT_EQ(list->Current(nullptr), E_POINTER);
    EXPECT_EQ(list->MoveNext(nullptr), E_POINTER);

    ComPtr<IQorvelProgramList> same;
    ASSERT_EQ(list->GetList(same.GetAddressOf()), S_OK);
    EXPECT_EQ(same.Get(), list.Get());
}

// An empty list reports no more items at its first MoveNext. The enumerator exposes IMarshal, and
// querying IUnknown through it must reach the enumerator's own identity. It must also name an
// unmarshal class for in-process marshaling.
TEST(StringEnumerator, EmptyListAndFreeThreadedMarshaler) {
    ComPtr<IQorvelProgramList> list;
    ASSERT_EQ(CComStringEnumerator::Create({}, list.GetAddressOf()), S_OK);
    VARIANT_BOOL more = VARIANT_TRUE;
    EXPECT_EQ(list->MoveNext(&more), S_OK);
    EXPECT_EQ(more, VARIANT_FALSE);
    ComPtr<IMarshal> marshal;
    ASSERT_EQ(list.As(&marshal), S_OK);
    ComPtr<IUnknown> identity;
    ASSERT_EQ(marshal.As(&identity), S_OK);  // the marshaler answers for the enumerator's identity
    ComPtr<IUnknown> direct;
    ASSERT_EQ(list.As(&direct), S_OK);
    EXPECT_EQ(identity.Get(), direct.Get());
    CLSID unmarshaler{};
    EXPECT_EQ(marshal->GetUnmarshalClass(IID_IQorvelProgramList, list.Get(), MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL,
                                         &unmarshaler),
              S_OK);
}

}  // namespace
