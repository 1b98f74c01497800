#include "engine/ProgramStatisticsManager.h"

#include "catalogue/ProgramManager.h"
#include "common/TextHelpers.h"
#include "common/TimeHelpers.h"
#include "winsupport/UniqueHandle.h"
#include "db/ExeFilesQuery.h"
#include "db/StatisticsDatabase.h"
#include "engine/NumberText.h"
#include "sources/DevicePaths.h"
#include "sources/UserAssistReader.h"

#include <sqlite3.h>

#include <algorithm>
#include <cwchar>
#include <memory>
#include <new>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace Qorvel {

namespace {

constexpr TimeValue kOneDay = 86400;
constexpr TimeValue kThirtyDays = 2592000;
constexpr TimeValue kExeMappingLifetime = 432000;  // five days
constexpr DWORD kAnalysisTimeoutMs = 30000;

constexpr size_t kShortIdRoom = 128;

wchar_t UpperAscii(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - L'a' + L'A') : c; }

void ToUpperAscii(std::wstring& text) {
    for (wchar_t& c : text) c = UpperAscii(c);
}

TimeValue FileTimeToTimeValue(const FILETIME& time) { return ParseTime(FileTimeText(time)); }

}  // namespace

CProgramStatisticsManager::CProgramStatisticsManager(uint32_t flags) : createFlags_(flags) {
    OpenStatisticsDatabase(connection_);  // a closed connection leaves the sources' fallbacks
    ReadSettings();
}

CProgramStatisticsManager::CProgramStatisticsManager(uint32_t flags, const std::wstring& databaseFolder)
    : createFlags_(flags) {
    OpenStatisticsDatabaseIn(connection_, databaseFolder);
    ReadSettings();
}

CProgramStatisticsManager::CProgramStatisticsManager(uint32_t flags, const std::wstring& databaseFolder,
                                                     const ResolverSetup& resolver)
    : CProductResolver(resolver.systemFolders, resolver.programFilesFolders, resolver.products, resolver.lookup),
      createFlags_(flags),
      catalogueSource_(resolver.catalogue) {
    OpenStatisticsDatabaseIn(connection_, databaseFolder);
    ReadSettings();
}

CProgramStatisticsManager::~CProgramStatisticsManager() { CloseStatisticsDatabase(connection_); }

void CProgramStatisticsManager::ReadSettings() {
    firstRun_ = ParseTime(connection_.GetConfigValue(L"FirstRun", L""));
    lastAnalyseTime_ = ParseTime(connection_.GetConfigValue(L"LastAnalyseTime", L""));
}

uint32_t CProgramStatisticsManager::DefaultQueryFlags() const { return DefaultQueryFlags(CurrentTime()); }

uint32_t CProgramStatisticsManager::DefaultQueryFlags(TimeValue now) const {
    constexpr uint32_t kUserAssist = kStatsFromUserAssist | 2;
    if (firstRun_ < 0) return kUserAssist;
    if (lastAnalyseTime_ < 0) return kUserAssist;
    if (lastAnalyseTime_ + kOneDay < now) return kUserAssist;
    if (firstRun_ > now + kThirtyDays) return kUserAssist;
    return kStatsFromDatabase;
}

bool CProgramStatisticsManager::GetStatistics(uint32_t flags, const wchar_t* productId, ProgramStatisticsRecord* record) {
    if (!productId || !record || record->cbSize != kProgramStatisticsRecordSize) return false;
    *record = ProgramStatisticsRecord{};
    record->cbSize = kProgramStatisticsRecordSize;
    if (flags == 0) flags = DefaultQueryFlags();
    // Later queries are answered from memory: a usual identifier is upper-cased on the stack, not the heap.
    const size_t length = std::wcslen(productId);
    wchar_t shortId[kShortIdRoom];
    std::wstring longId;
    std::wstring_view upperId;
    if (length <= kShortIdRoom) {
        for (size_t i = 0; i < length; ++i) shortId[i] = UpperAscii(productId[i]);
        upperId = std::wstring_view(shortId, length);
    } else {
        longId.assign(productId, length);
        ToUpperAscii(longId);
        upperId = longId;
    }
    if (flags & kStatsFromUserAssist) {
        LoadUserAssistStatistics();
        MergeRecord(userAssistIndex_, upperId, *record);
    }
    if (flags & kStatsFromDatabase) {
        LoadDatabaseStatistics();
        MergeRecord(databaseIndex_, upperId, *record);
    }
    return true;
}

void CProgramStatisticsManager::MergeRecord(const CProgramStatisticsIndex& index, std::wstring_view upperId,
                                            ProgramStatisticsRecord& record) {
    const ProgramStatisticsRecord* found = index.Find(upperId);
    if (!found) return;
    const ProgramStatisticsRecord& entry = *found;
    record.StartCounter = std::max(record.StartCounter, entry.StartCounter);
    record.LastUsed = FileTimeFromBits(std::max(FileTimeBits(record.LastUsed), FileTimeBits(entry.LastUsed)));
    record.RunningTime = std::max(record.RunningTime, entry.RunningTime);
}

void CProgramStatisticsManager::LoadDatabaseStatistics() {
    if (databaseLoaded_) return;
    if (createFlags_ & kAnalyseBeforeLoad) RequestAnalysis();
    const TimeValue now = ParseTime(L"now");
    SqlRows rows;
    const bool ok = connection_.Query(
        L"SELECT UPPER(ProductID) AS ProductID, SUM(StartCounter) as StartCounter, SUM(RunningTime) as RunningTime, "
        L"MAX(Date) as Date FROM Products WHERE Date<='" + FormatTime(now) + L"' GROUP BY ProductID",
        rows);
    // A query that fails half-way keeps the rows it delivered. One that ran out of memory (a host's address
    // space, full after years of rows) is no answer: the source stays unloaded, the call fails, and a later
    // query tries again.
    if (!ok && connection_.LastResult() == SQLITE_NOMEM) throw std::bad_alloc();
    for (SqlRow& row : rows) {
        auto id = row.find(L"ProductID");
        if (id == row.end() || id->second.empty()) continue;
        auto dateColumn = row.find(L"Date");
        const TimeValue date = dateColumn != row.end() ? ParseTime(dateColumn->second) : now;
        if (date > now) continue;
        ProgramStatisticsRecord& entry = databaseStats_[id->second];
        entry = ProgramStatisticsRecord{};
        auto starts = row.find(L"StartCounter");
        if (starts != row.end()) entry.StartCounter = LeadingInt32(starts->second);
        auto running = row.find(L"RunningTime");
        if (running != row.end()) entry.RunningTime = LeadingInt32(running->second);
        entry.LastUsed = TimeToFileTime(date);
    }
    databaseIndex_.Build(databaseStats_);
    databaseLoaded_ = true;
}

void CProgramStatisticsManager::BeforeCatalogueLookup() const {
    if (!holdCatalogue_ || heldCatalogue_) return;
    if (catalogueSource_) {
        heldCatalogue_ = catalogueSource_();
    } else {
        heldCatalogue_ = GetProgramManager(true);
    }
}

bool CProgramStatisticsManager::RequestAnalysis() { return RequestAnalysis(kAnalysisTimeoutMs); }

bool CProgramStatisticsManager::RequestAnalysis(DWORD timeoutMs) {
    qv::UniqueHandle startEvent(::OpenEventW(EVENT_MODIFY_STATE, FALSE, L"Global\\QVProgStSvc_StartAnalyze"));
    if (!startEvent) return false;
    qv::UniqueHandle dataReady(::OpenSemaphoreW(SYNCHRONIZE, FALSE, L"Global\\QVProgStSvc_AnalyzedDataReady"));
    if (!dataReady) return false;
    if (!::SetEvent(startEvent.Get())) return false;
    return ::WaitForSingleObject(dataReady.Get(), timeoutMs) == WAIT_OBJECT_0;
}

bool CProgramStatisticsManager::LookupExeProduct(CSqlConnection& db, const std::wstring& path, std::wstring& productId) {
    return LookupExeProduct(db, path, productId, CurrentTime());
}

bool CProgramStatisticsManager::LookupExeProduct(CSqlConnection& db, const std::wstring& path, std::wstring& productId,
                                                 TimeValue now) {
    std::wstring devicePath;
    ExeMapping mapping;
    {
        CDrivePathConverter devices;
        CExeFilesQuery query(db);
        mapping = MapExe(devices, query, path, now, productId, devicePath);
    }  // the read transaction ends before the resolver, which may build the catalogue
    if (mapping == ExeMapping::Failed) return false;
    if (mapping == ExeMapping::Resolve) ResolveDevicePath(devicePath, productId);  // its result is not looked at
    return true;
}

CProgramStatisticsManager::ExeMapping CProgramStatisticsManager::MapExe(CDrivePathConverter& devices,
                                                                        CExeFilesQuery& query, const std::wstring& path,
                                                                        TimeValue now, std::wstring& productId,
                                                                        std::wstring& devicePath) const {
    const ExeMapping mapping = DevicePathOf(devices, path, productId, devicePath);
    if (mapping != ExeMapping::Ask) return mapping;
    CExeFilesQuery::Answer answer;
    answer.ok = query.FindFirst(devicePath, answer.match);
    answer.result = query.LastResult();
    return MappingOf(answer, now, productId);
}

CProgramStatisticsManager::ExeMapping CProgramStatisticsManager::DevicePathOf(CDrivePathConverter& devices,
                                                                              const std::wstring& path,
                                                                              std::wstring& productId,
                                                                              std::wstring& devicePath) const {
    if (path == L"**system**") {
        productId = L"SYSTEM";
        return ExeMapping::Settled;
    }
    devicePath = path;
    if (devicePath.size() > 1 && devicePath[0] != L'\\') {
        if (IsUnderSystemFolder(devicePath)) return ExeMapping::Failed;
        std::wstring device;
        if (!devices.ToDevicePath(devicePath, device)) return ExeMapping::Failed;
        devicePath = device;
    }
    ToLowerAscii(devicePath);
    return ExeMapping::Ask;
}

CProgramStatisticsManager::ExeMapping CProgramStatisticsManager::MappingOf(CExeFilesQuery::Answer& answer,
                                                                           TimeValue now, std::wstring& productId) {
    if (!answer.ok) {
        // Out of memory the path is not unknown, only unasked: the load that asks fails instead of dropping it.
        if (answer.result == SQLITE_NOMEM) throw std::bad_alloc();
        return ExeMapping::Failed;
    }
    if (!answer.match.found) return ExeMapping::Resolve;
    const TimeValue analyzed = ParseTime(answer.match.analyzeTime);
    if (analyzed < now - kExeMappingLifetime) return ExeMapping::Resolve;  // unreadable times (-1) are stale too
    productId = std::move(answer.match.productId);
    return ExeMapping::Settled;
}

void CProgramStatisticsManager::LoadUserAssistStatistics() {
    if (userAssistLoaded_) return;
    // The reader's COM initialisation lasts the whole load, resolutions included.
    CUserAssistReader reader;
    std::vector<UserAssistEntry> entries;
    ReadUserAssist(reader, entries);

    // From the first resolution that asks the catalogue until the end of this load the catalogue is held,
    // so that it is built at most once per load, and not at all when no path needs it. It is let go
    // before the reader ends its COM initialisation.
    holdCatalogue_ = true;
    struct CatalogueRelease {
        CProgramStatisticsManager& manager;
        ~CatalogueRelease() {
            manager.holdCatalogue_ = false;
            manager.heldCatalogue_.reset();
        }
    } catalogueRelease{*this};

    // Sums are made apart and kept only when the whole load succeeded: a load that ends half-way (out of
    // memory) and is tried again must not count its first part twice.
    ProgramStatisticsMap loaded;
    // Every distinct path once: first all database lookups, in one read transaction, then the paths the
    // database does not settle go to the resolver (after the transaction: a catalogue build may take long).
    // Hashed: a sorted map compares the long shared folder part of the paths at every level, and a load
    // reads tens of thousands of them.
    struct Distinct {
        const std::wstring* path;
        std::wstring productId;  // empty: not mapped
        std::wstring devicePath;
        ExeMapping mapping;
        ProgramStatisticsRecord* record;  // the sums of its product, once its first entry counted
    };
    const TimeValue now = ParseTime(L"now");
    std::vector<Distinct> distinct;  // in the order the entries name them
    std::vector<size_t> owner;       // each entry's path as a place in distinct
    {
        std::unordered_map<std::wstring_view, size_t> places;  // views of the entries' own paths
        places.reserve(entries.size());
        owner.reserve(entries.size());
        for (const UserAssistEntry& entry : entries) {
            auto inserted = places.emplace(entry.path, distinct.size());
            if (inserted.second)
                distinct.push_back(Distinct{&entry.path, std::wstring(), std::wstring(), ExeMapping::Resolve, nullptr});
            owner.push_back(inserted.first->second);
        }
    }
    if (connection_.IsOpen()) {
        CDrivePathConverter devices;
        CExeFilesQuery query(connection_);
        std::vector<const std::wstring*> asked;
        for (Distinct& item : distinct) {
            item.mapping = DevicePathOf(devices, *item.path, item.productId, item.devicePath);
            if (item.mapping == ExeMapping::Ask) asked.push_back(&item.devicePath);
        }
        std::vector<CExeFilesQuery::Answer> answers;
        if (query.FindEach(asked, answers) == CExeFilesQuery::Way::None) throw std::bad_alloc();
        size_t next = 0;
        for (Distinct& item : distinct) {
            if (item.mapping == ExeMapping::Ask) item.mapping = MappingOf(answers[next++], CurrentTime(), item.productId);
        }
    }
    for (Distinct& item : distinct) {
        if (item.mapping != ExeMapping::Resolve) continue;
        // A failed resolution leaves the identifier empty.
        if (connection_.IsOpen()) {
            ResolveDevicePath(item.devicePath, item.productId);
        } else {
            ResolveExecutable(*item.path, item.productId);
        }
    }

    for (size_t i = 0; i < entries.size(); ++i) {
        const UserAssistEntry& entry = entries[i];
        Distinct& item = distinct[owner[i]];
        if (item.productId.empty()) continue;
        if (FileTimeToTimeValue(entry.lastRun) >= now) continue;
        if (!item.record) {
            auto placed = loaded.try_emplace(item.productId);  // a map's elements stay where they are
            item.record = &placed.first->second;
            if (placed.second) {
                item.record->StartCounter = entry.runCount;
                item.record->LastUsed = entry.lastRun;
                continue;
            }
        }
        ProgramStatisticsRecord& record = *item.record;
        record.StartCounter = AddClamped(record.StartCounter, entry.runCount);
        record.LastUsed = FileTimeFromBits(std::max(FileTimeBits(record.LastUsed), FileTimeBits(entry.lastRun)));
    }
    userAssistStats_.swap(loaded);
    userAssistIndex_.Build(userAssistStats_);
    userAssistLoaded_ = true;
}

bool CProgramStatisticsManager::ListStartMenuProductsIdleSince(TimeValue threshold, std::vector<std::wstring>& products) {
    struct Usage {
        TimeValue lastUse;
        int64_t starts;
    };
    std::map<std::wstring, Usage> working;
    if (connection_.IsOpen()) {
        SqlRows rows;
        // Memory that runs out here would make the list look shorter; any other failure lists nothing.
        if (!connection_.Query(L"SELECT ProductID FROM StartMenuEntries WHERE Outdated=0", rows) &&
            connection_.LastResult() == SQLITE_NOMEM)
            throw std::bad_alloc();
        for (SqlRow& row : rows) working[row[L"ProductID"]] = Usage{kNoTime, 0};
    }
    auto fold = [&working](const ProgramStatisticsMap& source) {
        for (const auto& item : source) {
            if (FileTimeBits(item.second.LastUsed) == 0) continue;
            auto target = working.find(item.first);
            if (target == working.end()) continue;
            const TimeValue t = FileTimeToTimeValue(item.second.LastUsed);
            target->second.lastUse = target->second.lastUse <= 0 ? t : std::max(target->second.lastUse, t);
            target->second.starts += item.second.StartCounter;
        }
    };
    LoadUserAssistStatistics();
    fold(userAssistStats_);
    LoadDatabaseStatistics();
    fold(databaseStats_);
    products.clear();
    for (const auto& item : working) {
        if (item.second.lastUse < threshold && item.second.starts >= 0) products.push_back(item.first);
    }
    return true;
}

}  // namespace Qorvel
