/*
 * Finds icon locations beyond a program's own registration and rewrites locations into one
 * "path,index" form. CIconTables opens the App Paths key and the suite's icon table once, in the
 * 32-bit view of HKLM, and answers each lookup against those open keys. The free Find functions
 * build a fresh CIconTables for every call. NormalizeIconLocation splits off the icon index, then
 * asks the gated, quiet attribute query whether the path, or the path with an extension appended,
 * is an existing file before rewriting it.
 */
#include "catalogue/IconLocations.h"

#include "catalogue/SimplifyProgramName.h"
#include "winsupport/RegKey.h"
#include "common/RegistryHelpers.h"

#include <shlwapi.h>

#include <cwchar>

namespace Qorvel {

namespace {

constexpr const wchar_t* kAppPaths = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths";

// An existing file that is no folder (one attribute query where the shell would make two, and with the
// shell's guard against "no disk" boxes for icons on empty removable drives). A path the gate refuses is
// never asked.
bool IsExistingFile(const std::wstring& path, CLocalPathGate& gate, FileAttributesQuery query) {
    if (!gate.Admits(path)) return false;
    const DWORD attributes = QuietFileAttributes(path, query);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Appends ",index" in decimal, e.g. "C:\a.exe" and -3 give "C:\a.exe,-3"; sixteen characters hold
// the comma, any int and the terminator.
std::wstring WithIndex(const std::wstring& path, int index) {
    wchar_t suffix[16];
    std::swprintf(suffix, 16, L",%d", index);
    return path + suffix;
}

// The default value of the named subkey; empty when the subkey does not open.
std::wstring DefaultValue(HKEY parent, const std::wstring& subkey) {
    qv::RegKey key;
    std::wstring value;
    if (key.Open(parent, subkey.c_str(), KEY_READ | KEY_WOW64_32KEY) == ERROR_SUCCESS)
        ReadRegistryText(key.Get(), nullptr, value);
    return value;
}

}  // namespace

CIconTables::CIconTables() {
    // A table that cannot be opened stays empty and answers nothing.
    static_cast<void>(appPaths_.Open(HKEY_LOCAL_MACHINE, kAppPaths, KEY_READ | KEY_WOW64_32KEY));
    std::wstring suite = kSuiteIconPathsKey;
    suite.pop_back();  // without its trailing backslash
    static_cast<void>(suiteIconPaths_.Open(HKEY_LOCAL_MACHINE, suite.c_str(), KEY_READ | KEY_WOW64_32KEY));
}

std::wstring CIconTables::AppPathsIcon(const ProgramEntry& entry) const {
    if (!appPaths_) return {};
    // Two spellings of the program name, each with ".exe", are tried in this order as subkeys of
    // App Paths.
    const std::wstring candidates[] = {SimplifyProgramName(entry.displayName, false, false) + L".exe",
                                       SimplifyProgramName(entry.displayName, true, false) + L".exe"};
    for (const auto& candidate : candidates) {
        qv::RegKey key;
        if (key.Open(appPaths_.Get(), candidate.c_str(), KEY_READ | KEY_WOW64_32KEY) != ERROR_SUCCESS) continue;
        // The first key that opens decides, with or without a value.
        std::wstring value;
        if (ReadRegistryText(key.Get(), nullptr, value)) return value + L",0";
        return {};
    }
    return {};
}

std::wstring CIconTables::SuiteIconPath(const std::wstring& fileName) const {
    if (!suiteIconPaths_) return {};
    // Only the last path component names the subkey; a name longer than MAX_PATH characters is cut
    // to that length.
    const wchar_t* namePart = ::PathFindFileNameW(fileName.c_str());
    std::wstring name(namePart ? namePart : L"");
    if (name.size() > MAX_PATH) name.resize(MAX_PATH);
    return DefaultValue(suiteIconPaths_.Get(), name);
}

std::wstring FindAppPathsIcon(const ProgramEntry& entry) { return CIconTables().AppPathsIcon(entry); }

std::wstring FindSuiteIconPath(const std::wstring& fileName) { return CIconTables().SuiteIconPath(fileName); }

void NormalizeIconLocation(std::wstring& location, FileAttributesQuery query) {
    CLocalPathGate gate;
    NormalizeIconLocation(location, gate, query);
}

void NormalizeIconLocation(std::wstring& location, CLocalPathGate& gate, FileAttributesQuery query) {
    if (location.empty()) return;
    // The location is cut to MAX_PATH characters; the zeroed extra slot keeps the buffer
    // terminated.
    wchar_t buffer[MAX_PATH + 1] = {};
    location.copy(buffer, MAX_PATH);
    // PathParseIconLocationW cuts the ",index" part off the buffer in place and returns the index,
    // 0 when there is none, so path holds the bare file path.
    const int index = ::PathParseIconLocationW(buffer);
    const std::wstring path(buffer);

    // An existing file gets its index written out again, e.g. "c:\tool.exe" becomes
    // "c:\tool.exe,0"; a location matching no file stays untouched.
    if (IsExistingFile(path, gate, query)) {
        location = WithIndex(path, index);
    } else if (path.find(L".exe") == std::wstring::npos) {
        if (IsExistingFile(path + L".exe", gate, query)) location = WithIndex(path + L".exe", index);
    } else if (path.find(L".dll") == std::wstring::npos) {
        if (IsExistingFile(path + L".dll", gate, query)) location = WithIndex(path + L".dll", index);
    }
}

}  // namespace Qorvel
