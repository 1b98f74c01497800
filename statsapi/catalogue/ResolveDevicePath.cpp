/*
 * Translates a device path to a drive-letter path and resolves that as an ordinary executable;
 * fails when the translation fails.
 */
#include "catalogue/ProductResolver.h"

#include "sources/DevicePaths.h"

namespace Qorvel {

bool CProductResolver::ResolveDevicePath(const std::wstring& path, std::wstring& identifier) const {
    std::wstring drivePath;
    if (!DevicePathToDrivePath(path, drivePath)) return false;
    return ResolveExecutable(drivePath, identifier);
}

}  // namespace Qorvel
