#pragma once

#include <string>
#include <unordered_map>

namespace Qorvel {

// "c:\dir\file" -> "\Device\HarddiskVolumeN\dir\file"; false when the drive letter has no device name.
bool DrivePathToDevicePath(const std::wstring& drivePath, std::wstring& devicePath);

// The same for a pass over many paths: each drive letter's device name is asked once and kept for the
// converter's life (drive mappings are taken as fixed meanwhile); asking costs a system round trip.
class CDrivePathConverter {
public:
    bool ToDevicePath(const std::wstring& drivePath, std::wstring& devicePath);

private:
    std::unordered_map<wchar_t, std::wstring> devices_;  // drive letter as written -> device name, empty for none
};

// "\Device\HarddiskVolumeN\dir\file" (or a network redirector path) -> "c:\dir\file", trying the drive
// letters a to z in order. A device name matches only as a whole path component.
bool DevicePathToDrivePath(const std::wstring& devicePath, std::wstring& drivePath);

// The name a drive's device is compared under: a redirector target "\Device\LanmanRedirector\;X:N\server\share"
// becomes "\device\lanmanredirector\server\share"; false when such a target does not have that form.
// Other device names are returned as they are.
bool DeviceCompareName(const std::wstring& deviceName, std::wstring& compareName);

// Whether the path begins with the name (ASCII letters without regard to case) and then ends or goes on with
// a backslash.
bool DeviceNameMatches(const std::wstring& path, const std::wstring& name);

}  // namespace Qorvel
