#include "engine/ManagerRegistry.h"

#include "engine/ProgramStatisticsManager.h"

#include <new>
#include <utility>

namespace Qorvel {

namespace {
constexpr uint32_t kHandleMask = 0x7FFFFFFFu;
}

CManagerRegistry& CManagerRegistry::Instance() {
    static CManagerRegistry registry(true);
    return registry;
}

CManagerRegistry::~CManagerRegistry() {
    // At unload the storage goes but the managers still registered are left alone: their teardown
    // (database handles, catalogue references) must not run inside the loader's detach.
    if (!keepManagersAtExit_) return;
    for (Entry& entry : entries_) {
        auto* kept = new (std::nothrow) std::shared_ptr<CProgramStatisticsManager>(std::move(entry.manager));
        (void)kept;
    }
}

ManagerHandle CManagerRegistry::FromPointerValue(uintptr_t value) noexcept {
    if (value == 0 || value > kHandleMask) return kNoManager;
    return static_cast<ManagerHandle>(value);
}

ManagerHandle CManagerRegistry::NextHandleLocked() noexcept {
    // Handles count upwards and are not issued again while the counter has not come round; after
    // 2^31 creations the values still registered are skipped.
    for (;;) {
        lastIssued_ = (lastIssued_ + 1) & kHandleMask;
        if (lastIssued_ == kNoManager) continue;
        bool inUse = false;
        for (const Entry& entry : entries_) {
            if (entry.handle == lastIssued_) {
                inUse = true;
                break;
            }
        }
        if (!inUse) return lastIssued_;
    }
}

ManagerHandle CManagerRegistry::Add(std::shared_ptr<CProgramStatisticsManager> manager) noexcept {
    if (!manager) return kNoManager;
    auto hold = lock_.LockExclusive();
    try {
        entries_.reserve(entries_.size() + 1);
    } catch (...) {
        return kNoManager;
    }
    const ManagerHandle handle = NextHandleLocked();
    entries_.push_back(Entry{handle, std::move(manager)});
    return handle;
}

std::shared_ptr<CProgramStatisticsManager> CManagerRegistry::Find(ManagerHandle handle) noexcept {
    if (handle == kNoManager) return nullptr;
    auto hold = lock_.LockShared();
    for (const Entry& entry : entries_) {
        if (entry.handle == handle) return entry.manager;
    }
    return nullptr;
}

bool CManagerRegistry::Remove(ManagerHandle handle) noexcept {
    if (handle == kNoManager) return false;
    std::shared_ptr<CProgramStatisticsManager> removed;
    {
        auto hold = lock_.LockExclusive();
        for (auto it = entries_.begin(); it != entries_.end(); ++it) {
            if (it->handle == handle) {
                removed = std::move(it->manager);
                entries_.erase(it);
                break;
            }
        }
        if (!removed) return false;
        // Destroyed under the lock, as long as no caller of Find still holds it.
        removed.reset();
    }
    return true;
}

size_t CManagerRegistry::Count() noexcept {
    auto hold = lock_.LockShared();
    return entries_.size();
}

ManagerHandle RegisterManager(uint32_t createFlags) noexcept {
    std::shared_ptr<CProgramStatisticsManager> manager;
    try {
        manager = std::make_shared<CProgramStatisticsManager>(createFlags);
    } catch (...) {
        return kNoManager;
    }
    return CManagerRegistry::Instance().Add(std::move(manager));
}

std::shared_ptr<CProgramStatisticsManager> FindManager(ManagerHandle handle) noexcept {
    return CManagerRegistry::Instance().Find(handle);
}

bool CloseManager(ManagerHandle handle) noexcept {
    return CManagerRegistry::Instance().Remove(handle);
}

}  // namespace Qorvel
