/*
 * Finds the earliest creation time among the Prefetch folder's "*.pf" entries. ComputePrefetchDate
 * builds the search pattern from the Windows folder. ComputePrefetchDateFrom walks that pattern
 * starting from the current time. EarlierPrefetchTime folds each entry in by keeping the smaller
 * value.
 */
#include "sources/PrefetchReader.h"

#include "winsupport/UniqueHandle.h"

#include <shlobj.h>
#include <cwchar>

namespace Qorvel {

TimeValue EarlierPrefetchTime(TimeValue current, const FILETIME& creationTime) {
    // The file time goes through its text form, so both sides of the comparison are parsed values.
    TimeValue entry = ParseTime(FileTimeText(creationTime));
    return entry < current ? entry : current;
}

TimeValue ComputePrefetchDateFrom(const std::wstring& searchPattern) {
    TimeValue result = ParseTime(L"now");
    WIN32_FIND_DATAW entry;
    qv::UniqueFind search(::FindFirstFileW(searchPattern.c_str(), &entry));
    // No match or a missing folder gives an invalid handle, and the current time is returned
    // unchanged.
    if (!search) return result;
    do {
        result = EarlierPrefetchTime(result, entry.ftCreationTime);
    } while (::FindNextFileW(search.Get(), &entry));
    return result;
}

TimeValue ComputePrefetchDate() {
    wchar_t folder[MAX_PATH + 1] = {};
    // A failure leaves the folder empty: the pattern then finds nothing useful, as intended.
    ::SHGetFolderPathW(nullptr, CSIDL_WINDOWS, nullptr, SHGFP_TYPE_CURRENT, folder);
    // Terminates even a buffer filled to the last slot, and wcsnlen then caps the copy at
    // MAX_PATH.
    folder[MAX_PATH] = L'\0';
    std::wstring pattern(folder, wcsnlen(folder, MAX_PATH));
    pattern += L"\\Prefetch";
    pattern += L"\\*.pf";
    return ComputePrefetchDateFrom(pattern);
}

}  // namespace Qorvel
