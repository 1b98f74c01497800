// The process-wide registry of statistics managers. Handles are registry-issued cookies: positive
// 31-bit values, so that they pass unchanged through a 32-bit long and through either sign or zero
// extension into a pointer-sized handle. A value the registry did not issue, or has closed, is refused.
#pragma once

#include "common/ReadWriteLock.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Qorvel {

class CProgramStatisticsManager;

using ManagerHandle = uint32_t;
constexpr ManagerHandle kNoManager = 0;

class CManagerRegistry {
public:
    static CManagerRegistry& Instance();

    // A registry of its own (tests) destroys what it still holds; the process's one leaves it.
    explicit CManagerRegistry(bool keepManagersAtExit = false) : keepManagersAtExit_(keepManagersAtExit) {}
    ~CManagerRegistry();
    CManagerRegistry(const CManagerRegistry&) = delete;
    CManagerRegistry& operator=(const CManagerRegistry&) = delete;

    // Appends the manager and issues its handle; kNoManager when the registry cannot grow.
    ManagerHandle Add(std::shared_ptr<CProgramStatisticsManager> manager) noexcept;
    // The registered manager; a caller's reference keeps it alive even if it is closed meanwhile.
    std::shared_ptr<CProgramStatisticsManager> Find(ManagerHandle handle) noexcept;
    // Removes the manager; it is destroyed here unless a caller still holds a reference from Find.
    bool Remove(ManagerHandle handle) noexcept;

    size_t Count() noexcept;

    // Pointer-sized handle values as callers pass them; anything outside the issued range is no handle.
    static ManagerHandle FromPointerValue(uintptr_t value) noexcept;

private:
    struct Entry {
        ManagerHandle handle;
        std::shared_ptr<CProgramStatisticsManager> manager;
    };

    ManagerHandle NextHandleLocked() noexcept;

    CReadWriteLock lock_;
    std::vector<Entry> entries_;  // creation order
    uint32_t lastIssued_ = 0;
    bool keepManagersAtExit_;
};

// The registry operations of the statistics manager.
ManagerHandle RegisterManager(uint32_t createFlags) noexcept;
std::shared_ptr<CProgramStatisticsManager> FindManager(ManagerHandle handle) noexcept;
bool CloseManager(ManagerHandle handle) noexcept;

}  // namespace Qorvel
