// Usage statistics per product from the statistics database and from Explorer's UserAssist records.
// Each source is read once per manager; later questions are answered from the maps.
#pragma once

#include "catalogue/ProductResolver.h"
#include "common/TimeHelpers.h"
#include "db/ExeFilesQuery.h"
#include "db/SqlConnection.h"
#include "engine/ProgramStatisticsIndex.h"
#include "engine/ProgramStatisticsRecord.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace Qorvel {

class CDrivePathConverter;

constexpr uint32_t kStatsFromDatabase = 1;
constexpr uint32_t kStatsFromUserAssist = 4;
constexpr uint32_t kAnalyseBeforeLoad = 1;

class CProgramStatisticsManager : public CProductResolver {
public:
    // Opens the manager's own connection to the statistics database and reads its two settings.
    explicit CProgramStatisticsManager(uint32_t createFlags);
    // The same on the database of another folder (tests).
    CProgramStatisticsManager(uint32_t createFlags, const std::wstring& databaseFolder);
    // ... and with a resolver over given folders and products (tests).
    struct ResolverSetup {
        std::vector<std::wstring> systemFolders;
        std::vector<std::wstring> programFilesFolders;
        std::vector<InstalledProduct> products;
        CProductResolver::CatalogueLookup lookup;
        // What a load holds while it resolves; by default the process's catalogue.
        std::function<std::shared_ptr<void>()> catalogue;
    };
    CProgramStatisticsManager(uint32_t createFlags, const std::wstring& databaseFolder, const ResolverSetup& resolver);
    ~CProgramStatisticsManager();
    CProgramStatisticsManager(const CProgramStatisticsManager&) = delete;
    CProgramStatisticsManager& operator=(const CProgramStatisticsManager&) = delete;

    // Fills the caller's record (cbSize must be 20); false for an absent identifier or a wrong size.
    bool GetStatistics(uint32_t queryFlags, const wchar_t* productId, ProgramStatisticsRecord* record);

    // 1 (the database alone) when the service has a first run and analysed within a day, else 6.
    uint32_t DefaultQueryFlags() const;
    uint32_t DefaultQueryFlags(TimeValue now) const;

    // Start-menu products not used since the threshold, in key order. Out of memory is thrown.
    bool ListStartMenuProductsIdleSince(TimeValue threshold, std::vector<std::wstring>& products);

    // The product of an executable as the database's ExeFiles mapping records it; the resolver settles
    // what the database does not (or only with a mapping older than five days).
    bool LookupExeProduct(CSqlConnection& connection, const std::wstring& path, std::wstring& productId);
    bool LookupExeProduct(CSqlConnection& connection, const std::wstring& path, std::wstring& productId, TimeValue now);

    void LoadUserAssistStatistics();
    void LoadDatabaseStatistics();

    // Asks the statistics service to analyse and waits up to 30 s for its answer; false when the
    // service's objects are missing or it does not answer.
    static bool RequestAnalysis();
    static bool RequestAnalysis(DWORD timeoutMs);

    // State as it stands (tests and benchmarks).
    const ProgramStatisticsMap& UserAssistStats() const { return userAssistStats_; }
    const ProgramStatisticsMap& DatabaseStats() const { return databaseStats_; }
    bool UserAssistLoaded() const { return userAssistLoaded_; }
    bool DatabaseLoaded() const { return databaseLoaded_; }
    TimeValue FirstRun() const { return firstRun_; }
    TimeValue LastAnalyseTime() const { return lastAnalyseTime_; }
    CSqlConnection& Connection() { return connection_; }

protected:
    // During a UserAssist load, the first resolution that needs the catalogue takes the load's hold on it.
    void BeforeCatalogueLookup() const override;

private:
    // What the database's ExeFiles mapping says about one executable.
    enum class ExeMapping {
        Settled,  // the product identifier is filled ("SYSTEM", or a fresh mapping's product)
        Resolve,  // no fresh mapping: the resolver settles the device path
        Failed,   // under a system folder, not convertible, or the query failed
        Ask,      // only from DevicePathOf: the device path is for the mapping's answer to settle
    };
    ExeMapping MapExe(CDrivePathConverter& devices, CExeFilesQuery& query, const std::wstring& path, TimeValue now,
                      std::wstring& productId, std::wstring& devicePath) const;
    // MapExe in its two steps, for a load that asks the mapping about many paths at once.
    ExeMapping DevicePathOf(CDrivePathConverter& devices, const std::wstring& path, std::wstring& productId,
                            std::wstring& devicePath) const;
    static ExeMapping MappingOf(CExeFilesQuery::Answer& answer, TimeValue now, std::wstring& productId);

    void ReadSettings();
    static void MergeRecord(const CProgramStatisticsIndex& index, std::wstring_view upperId, ProgramStatisticsRecord& record);

    ProgramStatisticsMap userAssistStats_;
    ProgramStatisticsMap databaseStats_;
    CProgramStatisticsIndex userAssistIndex_;  // over userAssistStats_, once loaded
    CProgramStatisticsIndex databaseIndex_;    // over databaseStats_, once loaded
    uint32_t createFlags_;
    bool userAssistLoaded_ = false;
    bool databaseLoaded_ = false;
    CSqlConnection connection_;
    TimeValue lastAnalyseTime_ = kNoTime;
    TimeValue firstRun_ = kNoTime;

    // Set only during one UserAssist load.
    bool holdCatalogue_ = false;
    mutable std::shared_ptr<void> heldCatalogue_;
    std::function<std::shared_ptr<void>()> catalogueSource_;
};

}  // namespace Qorvel
