/*
 * Tests of the program statistics manager. It reads start counts, running times and last-use dates
 * from the keyed statistics database and from UserAssist records, merges them per product, derives
 * default query flags from two Config settings, maps program paths to products, asks the service
 * for an analysis through a named event and semaphore, and lists idle Start menu products.
 * ManagerTest gives each test a fresh database with the schema in a temporary folder. Its
 * Manager() fills unset resolver hooks with defaults. UserAssistTest adds a scratch registry user
 * whose records the manager reads.
 */
#include "catalogue/CatalogueDatabases.h"
#include "catalogue/CatalogueFolder.h"
#include "catalogue/ProgramManager.h"
#include "engine/ManagerRegistry.h"
#include "engine/ProgramStatisticsManager.h"
#include "sources/DevicePaths.h"
#include "statsapi/catalogue/CatalogueFolderGuard.h"
#include "statsapi/engine/EngineFixtures.h"
#include "support/ProcessRunner.h"

#include "winsupport/ScopeExit.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

using namespace Qorvel;
using qvtest::StatisticsDatabaseFile;

namespace {

// One day in the seconds a TimeValue counts; rows are dated as offsets from now_.
constexpr TimeValue kDay = 86400;

// A zeroed record with cbSize 20, the size every accepted query passes; 0, 19, 21 and 24 are
// refused below.
ProgramStatisticsRecord FreshRecord() {
    ProgramStatisticsRecord record{};
    record.cbSize = 20;
    return record;
}

// Each test gets its own temporary folder and a newly written database; SetUp stops the test when
// the file could not be keyed or given its schema.
class ManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken once, so rows written by the test and the time arguments handed to the manager
        // share one reference point.
        now_ = CurrentTime();
        db_ = std::make_unique<StatisticsDatabaseFile>(folder_.Path());
        ASSERT_TRUE(db_->Valid());
    }

    // Setup fields the test left empty get defaults: c:\windows as the system folder, a lookup
    // that finds no paths, and a catalogue hook that counts its calls. Flags pass through
    // unchanged.
    std::unique_ptr<CProgramStatisticsManager> Manager(uint32_t flags = 0,
                                                       CProgramStatisticsManager::ResolverSetup setup = {}) {
        if (setup.systemFolders.empty()) setup.systemFolders = {L"c:\\windows"};
        if (!setup.lookup) setup.lookup = [](const std::wstring&) { return std::vector<std::wstring>(); };
        if (!setup.catalogue) {
            // Each call counts one take and returns a shared_ptr<void> to a new int.
            // lastCatalogue_ only watches it, so it expires once the manager drops its last copy;
            // UserAssist tests check this.
            setup.catalogue = [this]() {
                ++catalogueTakes_;
                auto held = std::make_shared<int>(0);
                lastCatalogue_ = held;
                return std::shared_ptr<void>(held);
            };
        }
        return std::make_unique<CProgramStatisticsManager>(flags, folder_.Path(), setup);
    }

    qvtest::TempFolder folder_;
    std::unique_ptr<StatisticsDatabaseFile> db_;
    TimeValue now_ = 0;
    int catalogueTakes_ = 0;
    std::weak_ptr<int> lastCatalogue_;
};

// Traced: FOO has 2+3 starts and 10+20 seconds, last used on the later row's date (now_ - kDay).
// BAR's row two days ahead is dropped, leaving 1 start and 5 seconds.
TEST_F(ManagerTest, DatabaseSourceSumsPerProductAndSkipsTheFuture) {
    ASSERT_TRUE(db_->AddProduct(now_ - 2 * kDay, L"FOO", 2, 10));
    ASSERT_TRUE(db_->AddProduct(now_ - kDay, L"FOO", 3, 20));
    ASSERT_TRUE(db_->AddProduct(now_ - 3 * kDay, L"BAR", 1, 5));
    ASSERT_TRUE(db_->AddProduct(now_ + 2 * kDay, L"BAR", 5, 50));
    auto manager = Manager();

    ProgramStatisticsRecord record = FreshRecord();
    ASSERT_TRUE(manager->GetStatistics(kStatsFromDatabase, L"foo", &record));  // lower case finds the upper-case key
    EXPECT_EQ(record.cbSize, 20u);
    EXPECT_EQ(record.StartCounter, 5);
    EXPECT_EQ(record.RunningTime, 30);
    // LastUsed is the date of the latest counted row, turned into a FILETIME.
    EXPECT_EQ(FileTimeBits(record.LastUsed), FileTimeBits(TimeToFileTime(now_ - kDay)));

    record = FreshRecord();
    ASSERT_TRUE(manager->GetStatistics(kStatsFromDatabase, L"Bar", &record));
    EXPECT_EQ(record.StartCounter, 1);  // the row dated later than now is not counted
    EXPECT_EQ(record.RunningTime, 5);
}

// Identifiers of every length are found regardless of case, also those too long for a short copy.
TEST_F(ManagerTest, FindsIdentifiersOfAnyLengthRegardlessOfCase) {
    // Lengths on both sides of 128, so identifiers that do and do not fit a short copy are both
    // covered. Each length uses its own letter and starts with 'Q', so no identifier is a prefix
    // of another.
    const size_t lengths[] = {1, 127, 128, 129, 300};
    for (size_t i = 0; i < sizeof(lengths) / sizeof(lengths[0]); ++i) {
        std::wstring id(lengths[i], static_cast<wchar_t>(L'A' + i));
        id[0] = L'Q';
        ASSERT_TRUE(db_->AddProduct(now_ - kDay, id, static_cast<int>(i) + 1, 7));
    }
    auto manager = Manager();
    for (size_t i = 0; i < sizeof(lengths) / sizeof(lengths[0]); ++i) {
        std::wstring query(lengths[i], static_cast<wchar_t>(L'a' + i));
        query[0] = L'q';
        ProgramStatisticsRecord record = FreshRecord();
        ASSERT_TRUE(manager->GetStatistics(kStatsFromDatabase, query.c_str(), &record)) << lengths[i];
        EXPECT_EQ(record.StartCounter, static_cast<int>(i) + 1) << lengths[i];
        // With length 1 the first and last characters coincide, so that query becomes just "!".
        query.back() = L'!';  // one character off is another product
        record = FreshRecord();
        ASSERT_TRUE(manager->GetStatistics(kStatsFromDatabase, query.c_str(), &record));
        EXPECT_EQ(record.StartCounter, 0) << lengths[i];
    }
}

// Every byte is preset to 0x5A, so the zeros seen afterwards prove each field was written, not
// just left alone.
TEST_F(ManagerTest, UnknownProductGivesZerosAndSuccess) {
    auto manager = Manager();
    ProgramStatisticsRecord record;
    std::memset(&record, 0x5A, sizeof(record));
    record.cbSize = 20;
    ASSERT_TRUE(manager->GetStatistics(kStatsFromDatabase, L"NOBODY", &record));
    EXPECT_EQ(record.cbSize, 20u);
    EXPECT_EQ(record.StartCounter, 0);
    EXPECT_EQ(FileTimeBits(record.LastUsed), 0u);
    EXPECT_EQ(record.RunningTime, 0);
}

TEST_F(ManagerTest, WrongSizeOrNoIdentifierLeavesTheRecordUntouched) {
    auto manager = Manager();
    // memcmp against the copy shows a refused call changes no byte of the record, cbSize included.
    for (uint32_t size : {0u, 19u, 21u, 24u}) {
        ProgramStatisticsRecord record;
        std::memset(&record, 0x5A, sizeof(record));
        record.cbSize = size;
        ProgramStatisticsRecord before = record;
        EXPECT_FALSE(manager->GetStatistics(kStatsFromDatabase, L"FOO", &record)) << size;
        EXPECT_EQ(std::memcmp(&record, &before, sizeof(record)), 0) << size;
    }
    ProgramStatisticsRecord record = FreshRecord();
    EXPECT_FALSE(manager->GetStatistics(kStatsFromDatabase, nullptr, &record));
    EXPECT_FALSE(manager->GetStatistics(kStatsFromDatabase, L"FOO", nullptr));
    EXPECT_FALSE(manager->DatabaseLoaded());  // nothing was read for refused questions
}

// The second row would raise the count to 42 if it were read. The answer stays 2, so the database
// is read at the first query and not again.
TEST_F(ManagerTest, SourcesAreReadOnce) {
    ASSERT_TRUE(db_->AddProduct(now_ - kDay, L"FOO", 2));
    auto manager = Manager();
    ProgramStatisticsRecord record = FreshRecord();
    ASSERT_TRUE(manager->GetStatistics(kStatsFromDatabase, L"FOO", &record));
    EXPECT_EQ(record.StartCounter, 2);
    ASSERT_TRUE(db_->AddProduct(now_ - 2 * kDay, L"FOO", 40));
    record = FreshRecord();
    ASSERT_TRUE(manager->GetStatistics(kStatsFromDatabase, L"FOO", &record));
    EXPECT_EQ(record.StartCounter, 2);
}

// Traced through the cases: the flags are 1 when both settings exist, the analysis is at most one
// day old (exactly now_ - kDay still counts, one second more does not) and FirstRun lies no more
// than 30 days ahead. The other cases give 6.
TEST_F(ManagerTest, DefaultFlagsFollowTheServiceSettings) {
    struct Case {
        const char* name;
        // 1 can mark "absent" because no case uses a real offset of one second.
        TimeValue firstRun;       // relative to now; 1 = absent
        TimeValue lastAnalysed;   // relative to now; 1 = absent
        uint32_t expected;
    };
    const Case cases[] = {
        {"fresh analysis", -40 * kDay, -kDay, 1},
        {"analysis a second too old", -40 * kDay, -kDay - 1, 6},
        {"no first run", 1, -10, 6},
        {"no analysis", -40 * kDay, 1, 6},
        {"first run 30 days ahead", 30 * kDay, -10, 1},
        {"first run more than 30 days ahead", 30 * kDay + 1, -10, 6},
    };
    for (const Case& c : cases) {
        // Cleared each round, so a setting written for an earlier case cannot leak into a case
        // that expects it absent.
        ASSERT_TRUE(db_->Exec("DELETE FROM Config WHERE Name IN ('FirstRun','LastAnalyseTime')"));
        if (c.firstRun != 1) {
            ASSERT_TRUE(db_->SetConfig("FirstRun", qvtest::DateText(now_ + c.firstRun)));
        }
        if (c.lastAnalysed != 1) {
            ASSERT_TRUE(db_->SetConfig("LastAnalyseTime", qvtest::DateText(now_ + c.lastAnalysed)));
        }
        auto manager = Manager();
        EXPECT_EQ(manager->DefaultQueryFlags(now_), c.expected) << c.name;
    }
}

// Only the "Analyse" spelling is read. An analysis ten seconds old under "LastAnalyzeTime" is
// ignored, so the flags fall to 6.
TEST_F(ManagerTest, TheOtherSpellingOfTheAnalysisSettingIsNotRead) {
    ASSERT_TRUE(db_->SetConfig("FirstRun", qvtest::DateText(now_ - 40 * kDay)));
    ASSERT_TRUE(db_->SetConfig("LastAnalyzeTime", qvtest::DateText(now_ - 10)));
    auto manager = Manager();
    EXPECT_EQ(manager->LastAnalyseTime(), kNoTime);
    EXPECT_EQ(manager->DefaultQueryFlags(now_), 6u);
}

// Built directly on a folder that does not exist. There are no settings, so both times are kNoTime
// and the flags are 6. Queries still succeed with zeros, the failed read counts as loaded, and the
// idle list is cleared of its stale entry.
TEST(ManagerWithoutDatabase, FallsBackToUserAssistAndAnswersZeros) {
    qvtest::TempFolder empty;
    CProgramStatisticsManager::ResolverSetup setup;
    CProgramStatisticsManager manager(0, empty.Path() + L"\\missing", setup);
    EXPECT_EQ(manager.FirstRun(), kNoTime);
    EXPECT_EQ(manager.LastAnalyseTime(), kNoTime);
    EXPECT_EQ(manager.DefaultQueryFlags(), 6u);
    ProgramStatisticsRecord record = FreshRecord();
    EXPECT_TRUE(manager.GetStatistics(kStatsFromDatabase, L"FOO", &record));
    EXPECT_EQ(record.StartCounter, 0);
    EXPECT_TRUE(manager.DatabaseLoaded());
    std::vector<std::wstring> idle{L"stale"};
    EXPECT_TRUE(manager.ListStartMenuProductsIdleSince(CurrentTime(), idle));
    EXPECT_TRUE(idle.empty());
}

// The marker is answered without the connection, which stays default-constructed and unopened.
TEST_F(ManagerTest, LookupOfTheSystemMarkerNeedsNoDatabase) {
    auto manager = Manager();
    CSqlConnection closed;
    std::wstring id;
    EXPECT_TRUE(manager->LookupExeProduct(closed, L"**system**", id));
    EXPECT_EQ(id, L"SYSTEM");
}

// ExeFiles rows are keyed by the lower-case device form of a path. The apostrophe in the folder
// name also exercises quote doubling in the SQL literals. The row is five days old at now_ and one
// second older at now_ + 1.
TEST_F(ManagerTest, LookupUsesTheLowerCaseDeviceFormAndTheFiveDayRule) {
    std::wstring device;
    ASSERT_TRUE(DrivePathToDevicePath(L"C:\\Tools\\Qv'Test\\App.exe", device));
    std::wstring lowered = device;
    ToLowerAscii(lowered);
    ASSERT_TRUE(db_->AddExe(lowered, L"M32:FROMDB", now_ - 5 * kDay));

    CProgramStatisticsManager::ResolverSetup setup;
    Qorvel::InstalledProduct owner;
    owner.displayName = L"Qv Test";
    owner.installLocation = L"C:\\Tools\\Qv'Test";
    owner.identifier = L"M32:Resolved";
    setup.products = {owner};
    // The installed product owns the folder through its install location, so the resolver can name
    // it once the database row is stale.
    auto manager = Manager(0, setup);

    std::wstring id;
    ASSERT_TRUE(manager->LookupExeProduct(manager->Connection(), L"C:\\Tools\\Qv'Test\\App.exe", id, now_));
    EXPECT_EQ(id, L"M32:FROMDB");  // exactly five days old: still fresh

    id.clear();
    ASSERT_TRUE(manager->LookupExeProduct(manager->Connection(), L"C:\\Tools\\Qv'Test\\App.exe", id, now_ + 1));
    // The resolver's "M32:Resolved" comes back upper-cased.
    EXPECT_EQ(id, L"M32:RESOLVED");  // a second older: the resolver decides

    id.clear();
    ASSERT_TRUE(db_->Exec("UPDATE ExeFiles SET AnalyzeTime='not a date'"));
    ASSERT_TRUE(manager->LookupExeProduct(manager->Connection(), L"C:\\Tools\\Qv'Test\\App.exe", id, now_));
    EXPECT_EQ(id, L"M32:RESOLVED");  // an unreadable time counts as stale

    id.clear();
    // For a file in c:\windows neither the database nor the resolver supplies a product, so the
    // lookup fails and leaves id empty.
    EXPECT_FALSE(manager->LookupExeProduct(manager->Connection(), L"c:\\windows\\notepad.exe", id, now_));
    EXPECT_TRUE(id.empty());
}

// With ExeFiles gone the lookup's query fails, and the lookup reports failure instead of answering
// from the resolver.
TEST_F(ManagerTest, LookupWithABrokenDatabaseFails) {
    ASSERT_TRUE(db_->Exec("DROP TABLE ExeFiles"));
    auto manager = Manager();
    std::wstring id;
    EXPECT_FALSE(manager->LookupExeProduct(manager->Connection(), L"C:\\Tools\\App.exe", id));
}

// The service's objects, made by the test in place of the service.
class ServiceObjects {
public:
    // Creates the objects the service would own under its global names: an auto-reset event that
    // starts unsignalled and, optionally, a semaphore with count 0 and maximum 10. The handles
    // close with the object, so the names can vanish between tests.
    explicit ServiceObjects(bool withSemaphore) {
        event_.Reset(::CreateEventW(nullptr, FALSE, FALSE, L"Global\\QVProgStSvc_StartAnalyze"));
        if (withSemaphore) semaphore_.Reset(::CreateSemaphoreW(nullptr, 0, 10, L"Global\\QVProgStSvc_AnalyzedDataReady"));
    }
    HANDLE Event() const { return event_.Get(); }
    HANDLE Semaphore() const { return semaphore_.Get(); }

private:
    qv::UniqueHandle event_;
    qv::UniqueHandle semaphore_;
};

// With no objects, and again with only the event, the request returns false. The event stays
// unsignalled, so the manager does not signal without a semaphore to wait on.
TEST(RequestAnalysis, WithoutTheServiceNothingIsWaitedFor) {
    EXPECT_FALSE(CProgramStatisticsManager::RequestAnalysis(10));
    ServiceObjects eventOnly(false);
    ASSERT_NE(eventOnly.Event(), nullptr);
    EXPECT_FALSE(CProgramStatisticsManager::RequestAnalysis(10));
    EXPECT_EQ(::WaitForSingleObject(eventOnly.Event(), 0), static_cast<DWORD>(WAIT_TIMEOUT));  // not signalled
}

TEST(RequestAnalysis, SignalsAndWaitsForTheAnswer) {
    ServiceObjects service(true);
    ASSERT_NE(service.Semaphore(), nullptr);
    EXPECT_FALSE(CProgramStatisticsManager::RequestAnalysis(50));  // nobody answers
    // This zero-timeout wait also consumes the auto-reset signal, so the responder below sees only
    // the next request.
    ASSERT_EQ(::WaitForSingleObject(service.Event(), 0), static_cast<DWORD>(WAIT_OBJECT_0));  // but it asked

    // Stands in for the service: it waits up to ten seconds for the request, then releases the
    // semaphore once.
    std::thread responder([&service] {
        if (::WaitForSingleObject(service.Event(), 10000) == WAIT_OBJECT_0) ::ReleaseSemaphore(service.Semaphore(), 1, nullptr);
    });
    EXPECT_TRUE(CProgramStatisticsManager::RequestAnalysis(10000));
    responder.join();
}

// Only the event exists, so no request is sent. The database is read as it stands and the event
// stays unsignalled.
TEST_F(ManagerTest, AnalyseBeforeLoadAsksTheServiceBeforeReading) {
    ServiceObjects service(false);
    ASSERT_TRUE(db_->AddProduct(now_ - kDay, L"FOO", 4));
    auto manager = Manager(kAnalyseBeforeLoad);
    ProgramStatisticsRecord record = FreshRecord();
    ASSERT_TRUE(manager->GetStatistics(kStatsFromDatabase, L"FOO", &record));
    EXPECT_EQ(record.StartCounter, 4);  // read in its current state
    EXPECT_EQ(::WaitForSingleObject(service.Event(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

// A separate writer process serves exactly one request and then exits. Its output and exit code
// show whether the manager's request reached it before the read.
TEST_F(ManagerTest, TheServiceInAnotherProcessAnswersBeforeTheDatabaseIsRead) {
    ASSERT_TRUE(db_->AddProduct(now_ - kDay, L"FOO", 4));
    db_->Close();
    qvtest::ProcessResult served;
    // Set when the writer exits, so the polling below stops even if the writer never created its
    // event.
    std::atomic<bool> ended{false};
    std::thread service([&] {
        served = qvtest::RunProgram(L"QVStatsWriter.exe",
                                    L"--folder \"" + folder_.Path() + L"\" --serve --requests 1 --timeout-ms 30000", 60000);
        ended = true;
    });
    // Joined on every way out, a failed assertion too: a joinable thread's end would end the whole program.
    auto join = qv::scope_exit([&] { service.join(); });
    // The service is ready once its event exists; it ends by itself when it is not asked within 30 s.
    bool ready = false;
    // Polls every 50 ms until the writer's event can be opened, which shows it is listening.
    while (!ready && !ended) {
        qv::UniqueHandle probe(::OpenEventW(SYNCHRONIZE, FALSE, L"Global\\QVProgStSvc_StartAnalyze"));
        ready = probe.Valid();
        if (!ready) ::Sleep(50);
    }
    ASSERT_TRUE(ready) << served.output;
    auto manager = Manager(kAnalyseBeforeLoad);
    ProgramStatisticsRecord record = FreshRecord();
    ASSERT_TRUE(manager->GetStatistics(kStatsFromDatabase, L"FOO", &record));
    // Joining here waits for the writer to exit, so served is fully written by the thread before
    // it is read below.
    join.RunNow();
    EXPECT_EQ(record.StartCounter, 4);
    EXPECT_EQ(served.exitCode, 0u) << served.output;
    EXPECT_NE(served.output.find("served 1 "), std::string::npos) << served.output;  // the request arrived
}

// Adds a folder for program files and a scratch user under HKEY_USERS whose records disappear with
// the fixture. DeviceOf gives the lower-case device form that ExeFiles rows are keyed by.
class UserAssistTest : public ManagerTest {
protected:
    std::wstring DeviceOf(const std::wstring& path) {
        std::wstring device;
        DrivePathToDevicePath(path, device);
        ToLowerAscii(device);
        return device;
    }
    qvtest::TempFolder files_;
    qvtest::UserAssistUser user_{L"S-1-5-21-4242-9-qvengine"};
};

// Traced: a and a2 both map to PRODA through ExeFiles, giving 3+4 starts and the later last run. b
// has no row, so the resolver finds U32:PRODB by install location. c last ran two days ahead and
// is skipped.
TEST_F(UserAssistTest, PathsAreMappedToProductsAndMerged) {
    const std::wstring a = qvtest::MakeProgramFile(files_.Path(), L"a\\a.exe");
    const std::wstring a2 = qvtest::MakeProgramFile(files_.Path(), L"a\\tools\\a2.exe");
    const std::wstring b = qvtest::MakeProgramFile(files_.Path(), L"b\\b.exe");
    const std::wstring future = qvtest::MakeProgramFile(files_.Path(), L"c\\c.exe");
    std::wstring lowerA = a, lowerA2 = a2, lowerFuture = future;
    ToLowerAscii(lowerA);
    ToLowerAscii(lowerA2);
    ToLowerAscii(lowerFuture);
    ASSERT_TRUE(db_->AddExe(DeviceOf(lowerA), L"PRODA", now_));
    ASSERT_TRUE(db_->AddExe(DeviceOf(lowerA2), L"PRODA", now_));
    ASSERT_TRUE(db_->AddExe(DeviceOf(lowerFuture), L"PRODC", now_));

    const uint64_t base = qvtest::NowFileTime() - 10 * qvtest::kFileTimeDay;
    user_.Add(a, 3, base);
    user_.Add(a2, 4, base + qvtest::kFileTimeDay);
    user_.Add(b, 6, base);
    user_.Add(future, 9, qvtest::NowFileTime() + 2 * qvtest::kFileTimeDay);

    CProgramStatisticsManager::ResolverSetup setup;
    Qorvel::InstalledProduct owner;
    owner.displayName = L"B";
    owner.installLocation = files_.Path() + L"\\b";
    owner.identifier = L"U32:ProdB";
    setup.products = {owner};
    auto manager = Manager(0, setup);

    ProgramStatisticsRecord record = FreshRecord();
    ASSERT_TRUE(manager->GetStatistics(kStatsFromUserAssist, L"proda", &record));
    EXPECT_EQ(record.StartCounter, 7);  // two paths of one product add up
    EXPECT_EQ(FileTimeBits(record.LastUsed), base + qvtest::kFileTimeDay);  // the later FILETIME, unchanged
    EXPECT_EQ(record.RunningTime, 0);

    record = FreshRecord();
    ASSERT_TRUE(manager->GetStatistics(kStatsFromUserAssist, L"U32:PRODB", &record));
    EXPECT_EQ(record.StartCounter, 6);  // no database mapping: the resolver owns the folder

    record = FreshRecord();
    ASSERT_TRUE(manager->GetStatistics(kStatsFromUserAssist, L"PRODC", &record));
    EXPECT_EQ(record.StartCounter, 0);  // last run in the future: ignored
    // The UserAssist source alone does not count as loading the database statistics, even though
    // ExeFiles was consulted.
    EXPECT_FALSE(manager->DatabaseLoaded());
}

// None of the three paths has an ExeFiles row or an owning product, so each resolution reaches the
// catalogue step.
TEST_F(UserAssistTest, OneLoadHoldsTheCatalogueOnceAndOnlyWhenTheResolverIsAsked) {
    for (const wchar_t* name : {L"x\\x.exe", L"y\\y.exe", L"z\\z.exe"}) {
        user_.Add(qvtest::MakeProgramFile(files_.Path(), name), 1, qvtest::NowFileTime() - qvtest::kFileTimeDay);
    }
    auto manager = Manager();
    manager->LoadUserAssistStatistics();
    EXPECT_EQ(catalogueTakes_, 1);               // three resolutions, one catalogue
    EXPECT_TRUE(lastCatalogue_.expired());       // released when the load ends
    manager->LoadUserAssistStatistics();
    EXPECT_EQ(catalogueTakes_, 1);               // loaded once per manager

}

// Uses the process's real catalogue instead of the counting hook, redirected by the guard to a
// temporary home. Construction count and the database files on disk show whether one load built
// it. A product owning the folder settles the path earlier.
TEST_F(UserAssistTest, TheRealCatalogueIsBuiltOnlyWhenALoadNeedsIt) {
    struct Case {
        const wchar_t* name;
        std::vector<const wchar_t*> paths;
        long builds;                     // catalogues constructed by one load
        const wchar_t* ownedProduct;     // settled before the catalogue step, when set
    };
    const Case cases[] = {
        {L"three paths reach the catalogue step", {L"x\\x.exe", L"y\\y.exe", L"z\\z.exe"}, 1, nullptr},
        {L"a product owns the folder by its install location", {L"owned\\o.exe"}, 0, L"U32:OWNER"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        qvtest::TempFolder catalogueHome;
        qvtest::TempFolder files;
        qvtest::UserAssistUser user(L"S-1-5-21-4242-9-qvcatalogue");
        qvtest::CatalogueFolderGuard guard(catalogueHome.Path());
        for (const wchar_t* name : c.paths) {
            user.Add(qvtest::MakeProgramFile(files.Path(), name), 2, qvtest::NowFileTime() - qvtest::kFileTimeDay);
        }
        CProgramStatisticsManager::ResolverSetup setup;
        setup.systemFolders = {L"c:\\windows"};  // the resolver asks the process's catalogue at its last steps
        Qorvel::InstalledProduct owner;
        owner.displayName = L"Owner";
        owner.installLocation = files.Path() + L"\\owned";
        owner.identifier = L"U32:Owner";
        setup.products = {owner};
        // Constructed directly, not through Manager(), so no catalogue hook is set.
        CProgramStatisticsManager manager(0, folder_.Path(), setup);
        const long before = Qorvel::CProgramManager::ConstructionCount();
        manager.LoadUserAssistStatistics();
        EXPECT_EQ(Qorvel::CProgramManager::ConstructionCount(), before + c.builds);
        EXPECT_FALSE(Qorvel::GetProgramManager(false));  // let go when the load ended
        std::wstring catalogueFolder;
        ASSERT_TRUE(Qorvel::CatalogueFolder(catalogueFolder));
        for (const wchar_t* file : {Qorvel::kCatalogueDatabaseName, Qorvel::kCacheDatabaseName}) {
            const bool exists = ::GetFileAttributesW((catalogueFolder + file).c_str()) != INVALID_FILE_ATTRIBUTES;
            EXPECT_EQ(exists, c.builds > 0) << testing::PrintToString(std::wstring(file));
        }
        if (c.ownedProduct) {
            auto record = manager.UserAssistStats().find(c.ownedProduct);
            ASSERT_NE(record, manager.UserAssistStats().end());
            EXPECT_EQ(record->second.StartCounter, 2);
        }
    }
}

// The ExeFiles row settles the only path, so the catalogue hook is never called.
TEST_F(UserAssistTest, PathsTheDatabaseSettlesNeedNoCatalogue) {
    std::wstring mapped = qvtest::MakeProgramFile(files_.Path(), L"m\\m.exe");
    user_.Add(mapped, 1, qvtest::NowFileTime() - qvtest::kFileTimeDay);
    ToLowerAscii(mapped);
    ASSERT_TRUE(db_->AddExe(DeviceOf(mapped), L"PRODM", now_));
    auto manager = Manager();
    manager->LoadUserAssistStatistics();
    EXPECT_EQ(catalogueTakes_, 0);
    EXPECT_EQ(manager->UserAssistStats().count(L"PRODM"), 1u);
    EXPECT_TRUE(db_->AddExe(L"\\device\\later\\x.exe", L"PRODX", now_));  // the load's read transaction ended
}

// Each field takes the larger of the two sources: starts max(7, 3) = 7, last use the UserAssist
// run one day ago over the row five days ago, and running time 120 over UserAssist's 0.
TEST_F(UserAssistTest, BothSourcesGiveTheFieldWiseMaximum) {
    const std::wstring a = qvtest::MakeProgramFile(files_.Path(), L"a\\a.exe");
    std::wstring lowerA = a;
    ToLowerAscii(lowerA);
    ASSERT_TRUE(db_->AddExe(DeviceOf(lowerA), L"PRODA", now_));
    ASSERT_TRUE(db_->AddProduct(now_ - 5 * kDay, L"PRODA", 7, 120));
    const uint64_t recent = qvtest::NowFileTime() - qvtest::kFileTimeDay;
    user_.Add(a, 3, recent);
    auto manager = Manager();

    ProgramStatisticsRecord record = FreshRecord();
    ASSERT_TRUE(manager->GetStatistics(kStatsFromDatabase | kStatsFromUserAssist, L"ProdA", &record));
    EXPECT_EQ(record.StartCounter, 7);  // not 10
    EXPECT_EQ(FileTimeBits(record.LastUsed), recent);
    EXPECT_EQ(record.RunningTime, 120);
}

// Traced against now_ - 10 days: NEVERUSED has no use and LONGAGO was last used 20 days ago, so
// both are idle. BUSY was used a day ago and VIAUSERASSIST ran a day ago per UserAssist. OUTDATED
// carries 1 in the last column, and NOTINSTARTMENU has no Start menu entry.
TEST_F(UserAssistTest, IdleStartMenuProducts) {
    const std::wstring a = qvtest::MakeProgramFile(files_.Path(), L"a\\a.exe");
    std::wstring lowerA = a;
    ToLowerAscii(lowerA);
    ASSERT_TRUE(db_->AddExe(DeviceOf(lowerA), L"M32:VIAUSERASSIST", now_));
    user_.Add(a, 2, qvtest::NowFileTime() - qvtest::kFileTimeDay);
    ASSERT_TRUE(db_->Exec("INSERT INTO StartMenuEntries VALUES('M32:NEVERUSED',1,'',0),('M32:BUSY',1,'',0),"
                          "('M32:LONGAGO',1,'',0),('M32:OUTDATED',1,'',1),('M32:VIAUSERASSIST',1,'',0)"));
    ASSERT_TRUE(db_->AddProduct(now_ - kDay, L"M32:BUSY", 2));
    ASSERT_TRUE(db_->AddProduct(now_ - 20 * kDay, L"M32:LONGAGO", 2));
    ASSERT_TRUE(db_->AddProduct(now_ - 20 * kDay, L"M32:NOTINSTARTMENU", 2));
    auto manager = Manager();

    std::vector<std::wstring> idle;
    ASSERT_TRUE(manager->ListStartMenuProductsIdleSince(now_ - 10 * kDay, idle));
    // Expected in identifier order, not the order the rows were inserted.
    EXPECT_EQ(idle, (std::vector<std::wstring>{L"M32:LONGAGO", L"M32:NEVERUSED"}));
}

}  // namespace
