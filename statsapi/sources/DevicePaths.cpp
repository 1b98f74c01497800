/*
 * Converts between drive-letter paths and device paths by asking QueryDosDeviceW for each drive
 * letter's device target. The forward direction checks for "x:\", looks up the letter's device
 * name and puts it in place of "x:"; CDrivePathConverter does the same but keeps each letter's
 * answer. The reverse direction walks the letters a to z. It turns each target into a comparable
 * name with DeviceCompareName, which drops a redirector target's ";X:N" part, and takes the first
 * one that matches the path as a whole component. It then puts the letter in that name's place.
 */
#include "sources/DevicePaths.h"

#include "common/TextHelpers.h"

#include <windows.h>
#include <cwchar>
#include <cwctype>
#include <vector>

namespace Qorvel {

namespace {

constexpr wchar_t kRedirectorPrefix[] = L"\\device\\lanmanredirector\\";
constexpr size_t kRedirectorPrefixLength = 25;

bool EqualsAsciiNoCase(const wchar_t* a, const wchar_t* b, size_t count) {
    for (size_t i = 0; i < count; ++i)
        if (ToLowerAsciiChar(a[i]) != ToLowerAsciiChar(b[i])) return false;
    return true;
}

}  // namespace

namespace {

// Only the colon and backslash are checked; the letter is not, and a letter with no device target
// yields an empty name, so the join fails.
bool IsDrivePath(const std::wstring& path) { return path.size() >= 3 && path[1] == L':' && path[2] == L'\\'; }

// The first string of the drive's device target; empty when it has none.
std::wstring DeviceNameOfDrive(wchar_t letter) {
    const wchar_t drive[3] = {letter, L':', L'\0'};
    wchar_t target[MAX_PATH + 1] = {};
    // The room passed is one less than the buffer, so a terminator always remains; written also
    // counts the list's nulls, and wcsnlen keeps only the first string.
    DWORD written = ::QueryDosDeviceW(drive, target, MAX_PATH);
    if (written == 0) return {};
    return std::wstring(target, wcsnlen(target, written < MAX_PATH ? written : MAX_PATH));
}

bool JoinDevicePath(const std::wstring& device, const std::wstring& drivePath, std::wstring& devicePath) {
    if (device.empty()) return false;
    // substr(2) drops only "x:" and keeps the backslash: "c:\dir" with the device
    // "\Device\HarddiskVolume3" gives "\Device\HarddiskVolume3\dir".
    devicePath = device + drivePath.substr(2);
    return true;
}

}  // namespace

bool DrivePathToDevicePath(const std::wstring& drivePath, std::wstring& devicePath) {
    if (!IsDrivePath(drivePath)) return false;
    return JoinDevicePath(DeviceNameOfDrive(drivePath[0]), drivePath, devicePath);
}

bool CDrivePathConverter::ToDevicePath(const std::wstring& drivePath, std::wstring& devicePath) {
    if (!IsDrivePath(drivePath)) return false;
    auto known = devices_.find(drivePath[0]);
    // An empty name is cached too, so a letter without a device is asked about only once per
    // converter.
    if (known == devices_.end()) known = devices_.emplace(drivePath[0], DeviceNameOfDrive(drivePath[0])).first;
    return JoinDevicePath(known->second, drivePath, devicePath);
}

bool DeviceCompareName(const std::wstring& deviceName, std::wstring& compareName) {
    if (deviceName.size() < kRedirectorPrefixLength ||
        !EqualsAsciiNoCase(deviceName.c_str(), kRedirectorPrefix, kRedirectorPrefixLength)) {
        compareName = deviceName;
        return true;
    }
    // After the prefix: ";" then a letter, ":", a decimal number, "\" and the server and share up to the
    // first blank (the way swscanf reads "%c:%d\%s").
    const wchar_t* p = deviceName.c_str() + kRedirectorPrefixLength;
    if (*p++ != L';') return false;
    // Any single character is accepted here, in the place of the drive letter.
    if (*p++ == L'\0') return false;
    if (*p++ != L':') return false;
    while (iswspace(*p)) ++p;
    // An optional sign, then at least one digit, as %d reads a number.
    if (*p == L'+' || *p == L'-') ++p;
    if (!iswdigit(*p)) return false;
    while (iswdigit(*p)) ++p;
    if (*p++ != L'\\') return false;
    while (iswspace(*p)) ++p;
    const wchar_t* share = p;
    while (*p != L'\0' && !iswspace(*p)) ++p;
    if (p == share) return false;
    // The prefix is written in lower case whatever the target's case:
    // "\Device\LanmanRedirector\;Z:0123\srv\share" becomes "\device\lanmanredirector\srv\share".
    compareName.assign(kRedirectorPrefix, kRedirectorPrefixLength);
    compareName.append(share, p);
    return true;
}

bool DeviceNameMatches(const std::wstring& path, const std::wstring& name) {
    if (name.empty() || path.size() < name.size()) return false;
    if (!EqualsAsciiNoCase(path.c_str(), name.c_str(), name.size())) return false;
    // "\Device\HarddiskVolume1" must not claim "\Device\HarddiskVolume10\...".
    return path.size() == name.size() || path[name.size()] == L'\\' || name.back() == L'\\';
}

bool DevicePathToDrivePath(const std::wstring& devicePath, std::wstring& drivePath) {
    constexpr DWORD kDeviceRoom = 4096;
    std::vector<wchar_t> target(kDeviceRoom + 1);
    for (wchar_t letter = L'a'; letter <= L'z'; ++letter) {
        const wchar_t drive[3] = {letter, L':', L'\0'};
        // The buffer is cleared on each round, so wcsnlen always finds a terminator within the
        // room even after a longer earlier target.
        std::fill(target.begin(), target.end(), L'\0');
        DWORD written = ::QueryDosDeviceW(drive, target.data(), kDeviceRoom);
        if (written == 0) continue;
        std::wstring deviceName(target.data(), wcsnlen(target.data(), written < kDeviceRoom ? written : kDeviceRoom));
        std::wstring compareName;
        if (!DeviceCompareName(deviceName, compareName)) continue;
        if (!DeviceNameMatches(devicePath, compareName)) continue;
        drivePath.assign(drive, 2);
        // Keeps the rest of the path from the end of the matched name:
        // "\Device\HarddiskVolume3\dir" gives "c:" plus "\dir", and an exact match gives just
        // "c:".
        drivePath.append(devicePath, compareName.size(), std::wstring::npos);
        return true;
    }
    return false;
}

}  // namespace Qorvel
