#include "catalogue/ProgramManager.h"

#include "catalogue/FolderText.h"
#include "catalogue/RefreshCatalogue.h"
#include "common/TextHelpers.h"

#include <atomic>

#include "winsupport/CriticalSection.h"
#include "winsupport/LockHold.h"

namespace Qorvel {

namespace {

// Both live from library load to unload.
qv::CriticalSection g_creationLock;
std::weak_ptr<CProgramManager> g_instance;
// The weak reference itself is not safe to read while another thread assigns it: a slim lock guards it.
SRWLOCK g_instanceGuard = SRWLOCK_INIT;
std::atomic<long> g_constructions{0};

std::shared_ptr<CProgramManager> CurrentInstance() {
    auto hold = qv::LockShared(g_instanceGuard);
    return g_instance.lock();
}

void PublishInstance(const std::shared_ptr<CProgramManager>& instance) {
    auto hold = qv::LockExclusive(g_instanceGuard);
    g_instance = instance;
}

// The folder part of a path up to and with its last backslash, when a dot follows it, lower-cased as the
// folders are kept; else empty.
std::wstring ExecutableFolderKey(const std::wstring& path) {
    const size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) return {};
    if (path.find(L'.', slash) == std::wstring::npos) return {};
    std::wstring key = path.substr(0, slash + 1);
    ToLowerAscii(key);
    return key;
}

}  // namespace

CProgramManager::CProgramManager() {
    ++g_constructions;
    CreateCacheDatabase(cache_, cachePath_);
    OpenCatalogueDatabase(catalogue_);
    if (settings_.settingsPending) ReadDeactivatorSettings(settings_, catalogue_);
    RefreshCatalogue(working_);
    published_ = working_.entries;
    for (size_t i = 0; i < published_.size(); ++i) {
        const std::wstring& location = published_[i].installLocation;
        if (!location.empty()) byFolder_.emplace(NormalizeFolder(location), i);  // keeps the first
    }
}

CProgramManager::~CProgramManager() { catalogue_.Close(); }

long CProgramManager::ConstructionCount() { return g_constructions.load(); }

std::vector<std::wstring> CProgramManager::FindProgramsByExecutable(const std::wstring& path) const {
    std::vector<std::wstring> result;
    const std::wstring key = ExecutableFolderKey(path);
    if (key.empty()) return result;
    auto hold = entriesLock_.LockShared();
    auto found = byFolder_.find(key);
    if (found != byFolder_.end()) result.push_back(published_[found->second].identifier);
    return result;
}

std::shared_ptr<CProgramManager> GetProgramManager(bool create) {
    if (auto instance = CurrentInstance()) return instance;
    if (!create) return {};
    try {
        auto hold = g_creationLock.Enter();
        if (auto instance = CurrentInstance()) return instance;
        std::shared_ptr<CProgramManager> instance(new CProgramManager());
        PublishInstance(instance);
        return instance;
    } catch (...) {
        // Out of memory while building: the creation lock is already released by its hold.
        return {};
    }
}

}  // namespace Qorvel
