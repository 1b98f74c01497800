// The process's one catalogue of installed programs, alive while somebody holds a shared reference to it.
#pragma once

#include "catalogue/CatalogueDatabases.h"
#include "catalogue/ProgramList.h"
#include "common/ReadWriteLock.h"
#include "db/KeyedDatabase.h"

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Qorvel {

class CProgramManager : public std::enable_shared_from_this<CProgramManager> {
public:
    ~CProgramManager();
    CProgramManager(const CProgramManager&) = delete;
    CProgramManager& operator=(const CProgramManager&) = delete;

    // The identifier of the first top-level entry installed exactly in the executable's folder; empty or one.
    std::vector<std::wstring> FindProgramsByExecutable(const std::wstring& path) const;

    // Read-only views for the owner and for tests.
    const std::vector<ProgramEntry>& Entries() const { return published_; }
    const std::wstring& CacheDatabasePath() const { return cachePath_; }
    bool IsCatalogueDatabaseOpen() const { return catalogue_.IsOpen(); }
    bool KeepAutoRestartRecords() const { return settings_.keepAutoRestartRecords; }
    // How many instances were constructed in this process (for the single-construction guarantee).
    static long ConstructionCount();

private:
    friend std::shared_ptr<CProgramManager> GetProgramManager(bool create);
    CProgramManager();

    mutable CReadWriteLock entriesLock_;
    ProgramList working_;
    std::vector<ProgramEntry> published_;
    // Normalised install folder -> index of the first published entry installed there.
    std::unordered_map<std::wstring, size_t> byFolder_;
    CKeyedDatabase cache_;
    std::wstring cachePath_;
    CKeyedDatabase catalogue_;
    DeactivatorSettings settings_;
};

// The instance, built on first demand under the process-wide creation lock; empty when none exists and
// create is false (or when building it ran out of memory).
std::shared_ptr<CProgramManager> GetProgramManager(bool create);

}  // namespace Qorvel
