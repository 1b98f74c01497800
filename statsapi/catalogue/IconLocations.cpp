#include "catalogue/IconLocations.h"

#include "catalogue/SimplifyProgramName.h"
#include "common/RegKey.h"
#include "common/RegistryHelpers.h"

#include <shlwapi.h>

#include <cwchar>

namespace Qorvel {

namespace {

constexpr const wchar_t* kAppPaths = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";

bool IsExistingFile(const std::wstring& path) {
    return ::PathFileExistsW(path.c_str()) && !::PathIsDirectoryW(path.c_str());
}

std::wstring WithIndex(const std::wstring& path, int index) {
    wchar_t suffix[16];
    std::swprintf(suffix, 16, L",%d", index);
    return path + suffix;
}

}  // namespace

std::wstring FindAppPathsIcon(const ProgramEntry& entry) {
    const std::wstring candidates[] = {SimplifyProgramName(entry.displayName, false, false) + L".exe",
                                       SimplifyProgramName(entry.displayName, true, false) + L".exe"};
    for (const auto& candidate : candidates) {
        qv::RegKey key;
        const std::wstring path = kAppPaths + candidate;
        if (key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ | KEY_WOW64_32KEY) != ERROR_SUCCESS) continue;
        // The first key that opens decides, with or without a value.
        std::wstring value;
        if (ReadRegistryText(key.Get(), nullptr, value)) return value + L",0";
        return {};
    }
    return {};
}

std::wstring FindSuiteIconPath(const std::wstring& fileName) {
    const wchar_t* namePart = ::PathFindFileNameW(fileName.c_str());
    std::wstring name(namePart ? namePart : L"");
    if (name.size() > MAX_PATH) name.resize(MAX_PATH);
    qv::RegKey key;
    const std::wstring path = kSuiteIconPathsKey + name;
    if (key.Open(HKEY_LOCAL_MACHINE, path.c_str(), KEY_READ | KEY_WOW64_32KEY) != ERROR_SUCCESS) return {};
    std::wstring value;
    ReadRegistryText(key.Get(), nullptr, value);
    return value;
}

void NormalizeIconLocation(std::wstring& location) {
    if (location.empty()) return;
    wchar_t buffer[MAX_PATH + 1] = {};
    location.copy(buffer, MAX_PATH);
    const int index = ::PathParseIconLocationW(buffer);
    const std::wstring path(buffer);

    if (IsExistingFile(path)) {
        location = WithIndex(path, index);
    } else if (path.find(L".exe") == std::wstring::npos) {
        if (IsExistingFile(path + L".exe")) location = WithIndex(path + L".exe", index);
    } else if (path.find(L".dll") == std::wstring::npos) {
        if (IsExistingFile(path + L".dll")) location = WithIndex(path + L".dll", index);
    }
}

}  // namespace Qorvel
