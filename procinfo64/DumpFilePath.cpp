#include "DumpFilePath.h"

#include <windows.h>

#include <string>

namespace ondrix {

namespace {

bool EqualsNoCase(const std::wstring& a, const wchar_t* b) { return ::lstrcmpiW(a.c_str(), b) == 0; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// "X:\" at the position.
bool IsDriveRoot(const std::wstring& path, size_t at) {
    return path.size() >= at + 3 && IsDriveLetter(path[at]) && path[at + 1] == L':' && path[at + 2] == L'\\';
}

// The system maps these names to devices in the last component of a path, whatever folder comes before
// and whatever extension or stream follows, and with trailing spaces.
bool IsDeviceName(const std::wstring& component) {
    std::wstring stem = component.substr(0, component.find_first_of(L".:"));
    while (!stem.empty() && stem.back() == L' ') stem.pop_back();
    for (const wchar_t* device : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"}) {
        if (EqualsNoCase(stem, device)) return true;
    }
    if (stem.size() == 4 && (EqualsNoCase(stem.substr(0, 3), L"COM") || EqualsNoCase(stem.substr(0, 3), L"LPT"))) {
        const wchar_t digit = stem[3];
        // COM0 to COM9, and the superscript ones, which the system also counts as digits.
        return (digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' || digit == L'\u00B3';
    }
    return false;
}

// "\\server\share\rest": refused when the share is the server's pipe or mailslot namespace, or when
// there is no file below the share.
bool IsFileOnShare(const std::wstring& path) {
    const size_t serverEnd = path.find(L'\\', 2);
    if (serverEnd == std::wstring::npos || serverEnd == 2) return false;
    const size_t shareEnd = path.find(L'\\', serverEnd + 1);
    if (shareEnd == std::wstring::npos || shareEnd == serverEnd + 1 || shareEnd + 1 >= path.size()) return false;
    const std::wstring share = path.substr(serverEnd + 1, shareEnd - serverEnd - 1);
    return !EqualsNoCase(share, L"pipe") && !EqualsNoCase(share, L"mailslot");
}

}  // namespace

bool IsPlainFilePath(const wchar_t* name) {
    if (!name || !*name) return false;
    std::wstring path(name);
    for (wchar_t& c : path) {
        if (c == L'/') c = L'\\';  // the system reads both separators alike
    }
    if (path.compare(0, 4, L"\\\\?\\") == 0 || path.compare(0, 4, L"\\??\\") == 0) {
        if (!IsDriveRoot(path, 4)) return false;
    } else if (path.compare(0, 4, L"\\\\.\\") == 0) {
        return false;
    } else if (path.compare(0, 2, L"\\\\") == 0) {
        if (!IsFileOnShare(path)) return false;
    }
    const size_t lastSeparator = path.find_last_of(L'\\');
    std::wstring last = lastSeparator == std::wstring::npos ? path : path.substr(lastSeparator + 1);
    // "C:NUL" names the device too: the drive prefix is not part of the name.
    if (lastSeparator == std::wstring::npos && last.size() >= 2 && IsDriveLetter(last[0]) && last[1] == L':')
        last = last.substr(2);
    return !last.empty() && !IsDeviceName(last);
}

}  // namespace ondrix
