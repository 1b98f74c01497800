#include "sources/LongPathNames.h"

#include "winsupport/UniqueHandle.h"

#include <windows.h>
#include <winternl.h>

#include <cwchar>
#include <vector>

namespace Qorvel {

namespace {

constexpr DWORD kPathRoom = MAX_PATH;

// Case folding as name lookups do it: one upper-case unit per unit. ASCII text, the usual case, is folded
// here; anything else by the system's table.
std::wstring Fold(const wchar_t* text, size_t length) {
    std::wstring folded(text, length);
    bool ascii = true;
    for (wchar_t& c : folded) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        else if (c >= 0x80) ascii = false;
    }
    if (!ascii) ::CharUpperBuffW(&folded[0], static_cast<DWORD>(folded.size()));
    return folded;
}

// Only a component that could be a short name is replaced by the name on disk; any other stays as written.
bool CouldBeShortName(const wchar_t* text, size_t length) {
    // Eight characters, a dot and three more at most: a longer name never is one (in the OEM form that the
    // system checks, a character takes one byte or more), and asking would cost a call per component.
    if (length > 12) return false;
    UNICODE_STRING name;
    name.Buffer = const_cast<wchar_t*>(text);
    name.Length = static_cast<USHORT>(length * sizeof(wchar_t));
    name.MaximumLength = name.Length;
    return ::RtlIsNameLegalDOS8Dot3(&name, nullptr, nullptr) != FALSE;
}

bool IsListable(const std::wstring& path) {
    if (path.size() < 4 || path[1] != L':' || path[2] != L'\\') return false;
    wchar_t drive = path[0];
    if (!((drive >= L'a' && drive <= L'z') || (drive >= L'A' && drive <= L'Z'))) return false;
    if (path.find_first_of(L"/*?<>\"|") != std::wstring::npos) return false;
    size_t start = 3;
    while (start <= path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        size_t length = end - start;
        if (length == 0) return false;  // doubled or trailing separator
        if (path.compare(start, length, L".") == 0 || path.compare(start, length, L"..") == 0) return false;
        // Trailing dots and blanks are dropped by name lookups, not by a listing.
        wchar_t last = path[end - 1];
        if (last == L'.' || last == L' ') return false;
        start = end + 1;
    }
    return true;
}

}  // namespace

bool SystemLongPath(std::wstring& path) {
    if (path.empty() || path.size() >= kPathRoom) return false;
    wchar_t buffer[kPathRoom + 1] = {};
    DWORD needed = ::GetLongPathNameW(path.c_str(), buffer, kPathRoom);
    if (needed == 0) return false;
    if (needed < kPathRoom) {
        path.assign(buffer, wcsnlen(buffer, kPathRoom));
        return true;
    }
    std::vector<wchar_t> large(static_cast<size_t>(needed) + 1);
    DWORD written = ::GetLongPathNameW(path.c_str(), large.data(), needed);
    if (written == 0 || written >= needed) return false;
    path.assign(large.data(), wcsnlen(large.data(), written));
    return true;
}

const CLongPathNames::Listing& CLongPathNames::ListFolder(const std::wstring& folder, const std::wstring& foldedFolder) {
    auto found = folders_.find(foldedFolder);
    if (found != folders_.end()) return found->second;
    Listing& listing = folders_[foldedFolder];
    WIN32_FIND_DATAW entry;
    qv::UniqueFind search(::FindFirstFileExW((folder + L"*").c_str(), FindExInfoStandard, &entry,
                                             FindExSearchNameMatch, nullptr, 0));
    if (!search) return listing;
    do {
        size_t length = wcsnlen(entry.cFileName, MAX_PATH);
        std::wstring name(entry.cFileName, length);
        if (name == L"." || name == L"..") continue;
        // The first of two names that differ only in case wins, as a lookup by name would find it first.
        std::wstring folded = Fold(name.data(), name.size());
        listing.emplace(std::move(folded), ListedName{name, entry.dwFileAttributes});
        size_t shortLength = wcsnlen(entry.cAlternateFileName, 14);
        if (shortLength > 0)
            listing.emplace(Fold(entry.cAlternateFileName, shortLength), ListedName{std::move(name), entry.dwFileAttributes});
    } while (::FindNextFileW(search.Get(), &entry));
    return listing;
}

bool CLongPathNames::IsLocalFixedDrive(wchar_t letter) {
    if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
    auto known = fixedDrives_.find(letter);
    if (known != fixedDrives_.end()) return known->second;
    const wchar_t root[] = {letter, L':', L'\\', L'\0'};
    const bool fixed = driveType_ && driveType_(root) == DRIVE_FIXED;
    fixedDrives_.emplace(letter, fixed);
    return fixed;
}

// A name the listings cannot answer: the system's lookup, once the path is known to exist (a missing path is
// the usual case here and costs the system one lookup per component).
bool CLongPathNames::FromSystem(std::wstring& path, DWORD& attributes) {
    attributes = fileAttributes_(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && SystemLongPath(path);
}

bool CLongPathNames::ToLongPath(std::wstring& path) {
    // The system answers some paths that do not exist (network paths), so those are not asked for existence.
    if (path.size() < kPathRoom && (!IsListable(path) || !IsLocalFixedDrive(path[0]))) {
        CriticalErrorsOff quiet;
        return SystemLongPath(path);
    }
    DWORD attributes;
    return ToLongPath(path, attributes);
}

bool CLongPathNames::ToLongPath(std::wstring& path, DWORD& attributes) {
    CriticalErrorsOff quiet;
    attributes = INVALID_FILE_ATTRIBUTES;
    if (path.size() >= kPathRoom) {
        attributes = fileAttributes_(path.c_str());
        return false;
    }
    if (!IsListable(path) || !IsLocalFixedDrive(path[0])) return FromSystem(path, attributes);
    std::wstring result = path.substr(0, 3);
    std::wstring folded = Fold(result.data(), result.size());
    size_t start = 3;
    while (start < path.size()) {
        size_t end = path.find(L'\\', start);
        if (end == std::wstring::npos) end = path.size();
        const wchar_t* written = path.data() + start;
        const size_t length = end - start;
        if (CouldBeShortName(written, length)) {
            const Listing& listing = ListFolder(result, folded);
            auto name = listing.find(Fold(written, length));
            if (name == listing.end()) return FromSystem(path, attributes);
            result += name->second.name;
            folded += Fold(name->second.name.data(), name->second.name.size());  // the match may have been a short name
            if (end == path.size()) attributes = name->second.attributes;
        } else {
            // Stays as written; it exists when the whole path does, which is asked below.
            result.append(written, length);
            folded += Fold(written, length);
        }
        if (end < path.size()) {
            result += L'\\';
            folded += L'\\';
        }
        start = end + 1;
    }
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        attributes = fileAttributes_(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) return false;
    }
    path.swap(result);
    return true;
}

}  // namespace Qorvel
