#pragma once

#include <string>

// "c:\dir\file" -> "\Device\HarddiskVolumeN\dir\file"; false when the drive letter has no device name.
bool DrivePathToDevicePath(const std::wstring& drivePath, std::wstring& devicePath);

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
