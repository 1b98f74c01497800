/*
 * Maps an executable path to the identifier of the installed product that owns it. The system
 * constructor reads the Uninstall keys of up to three registry views, merges the shell's
 * installed-applications data and then builds indexes over product positions: owners by install
 * location, by each folder of the uninstall command, and by three forms of the display name.
 * ResolveExecutable tries in order the system folders, folder ownership, a catalogue lookup and a
 * display-name prefix match; among several candidates the lowest product position wins, so reading
 * order is priority.
 */
#include "catalogue/ProductResolver.h"

#include "catalogue/FolderText.h"
#include "catalogue/InstalledApps.h"
#include "catalogue/NameMatch.h"
#include "catalogue/ProgramFilesFolders.h"
#include "catalogue/ProgramManager.h"
#include "catalogue/RegistryWalk.h"
#include "catalogue/UninstallKeys.h"
#include "winsupport/RegKey.h"
#include "common/RegistryView.h"
#include "common/TextHelpers.h"
#include "sources/DevicePaths.h"

#include <shlobj.h>

#include <algorithm>
#include <cwchar>

namespace Qorvel {

namespace {

// The same maximal sentinel as the prefix index, so std::min over results prefers any real
// position.
constexpr size_t kNone = CPrefixIndex::kNone;

std::wstring LowerCopy(const std::wstring& text) {
    std::wstring copy = text;
    ToLowerAscii(copy);
    return copy;
}

// Erases the run of given characters at the end, e.g. "c:\windows\" gives "c:\windows"; text made
// only of them becomes empty.
void TrimTrailing(std::wstring& text, const wchar_t* characters) {
    const size_t end = text.find_last_not_of(characters);
    text.erase(end == std::wstring::npos ? 0 : end + 1);
}

// Any value type; true when the value was read (even empty). The text ends at the first null or at the
// end of the 4096-byte buffer, whichever comes first.
bool ReadValue(HKEY key, const wchar_t* name, std::wstring& out) {
    out.clear();
    constexpr DWORD kChars = 2048;
    wchar_t buffer[kChars + 1];
    DWORD bytes = kChars * sizeof(wchar_t);
    // A value longer than the buffer makes the query fail with more data, so it counts as unread.
    if (::RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &bytes) != ERROR_SUCCESS)
        return false;
    const size_t units = std::min<size_t>(bytes / sizeof(wchar_t), kChars);
    out.assign(buffer, wcsnlen(buffer, units));
    return true;
}

// Splits as the C runtime's path splitter does, refusing parts longer than its buffers (3, 259, 259 and 31
// characters with their terminators). Gives where the folder part (drive and directory) ends and how long
// its directory is; the folder is the path up to there.
bool SplitPath(const std::wstring& path, size_t& folderEnd, size_t& directoryLength) {
    // E.g. "C:\Tools\app.exe": the drive ends at 2 and the name starts at 9, so directoryLength is
    // 7 and the folder is "C:\Tools\"; name 3 and extension 4 characters.
    const size_t pos = path.size() >= 2 && path[1] == L':' ? 2 : 0;
    const size_t lastSeparator = path.find_last_of(L"\\/");
    size_t nameStart = pos;
    if (lastSeparator != std::wstring::npos && lastSeparator >= pos) nameStart = lastSeparator + 1;
    directoryLength = nameStart - pos;
    size_t dot = path.rfind(L'.');
    if (dot != std::wstring::npos && dot < nameStart) dot = std::wstring::npos;  // a dot of the folder, not the name
    const size_t restLength = path.size() - nameStart;
    const size_t nameLength = dot == std::wstring::npos ? restLength : dot - nameStart;
    const size_t extensionLength = restLength - nameLength;
    folderEnd = nameStart;
    return directoryLength < 259 && nameLength < 259 && extensionLength < 31;
}

// Parent and last name of a folder: trailing separators removed, cut at the last backslash. The outputs
// must not be the input.
void SplitFolder(const std::wstring& folder, std::wstring& parent, std::wstring& name) {
    // E.g. "c:\acme\bin\" gives parent "c:\acme" and name "bin"; a folder without a backslash is
    // all name with an empty parent.
    const size_t last = folder.find_last_not_of(L"\\/");
    const size_t length = last == std::wstring::npos ? 0 : last + 1;
    const size_t slash = length == 0 ? std::wstring::npos : folder.rfind(L'\\', length - 1);
    if (slash == std::wstring::npos) {
        parent.clear();
        name.assign(folder, 0, length);
    } else {
        parent.assign(folder, 0, slash);
        name.assign(folder, slash + 1, length - slash - 1);
    }
}

// Whether the folder, lower-cased and given a trailing backslash, equals a normalised folder.
bool EqualsNormalized(const std::wstring& folder, const std::wstring& normalized) {
    // Compares in place without building the normalised copy: "C:\Program Files" matches
    // "c:\program files\" because the lengths differ by the missing backslash and the last
    // normalised character is one.
    const bool addSlash = folder.empty() || folder.back() != L'\\';
    if (folder.size() + (addSlash ? 1 : 0) != normalized.size()) return false;
    for (size_t i = 0; i < folder.size(); ++i)
        if (ToLowerAsciiChar(folder[i]) != normalized[i]) return false;
    return !addSlash || normalized.back() == L'\\';
}

// The upper-cased identifier into the caller's string, whose room is reused.
void AssignUpper(std::wstring& out, const std::wstring& identifier) {
    out.assign(identifier);
    for (wchar_t& c : out)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
}

std::vector<std::wstring> CatalogueIdentifiers(const std::wstring& path) {
    // Held only for this lookup: without another holder the catalogue is built and released here.
    auto manager = GetProgramManager(true);
    if (!manager) return {};
    return manager->FindProgramsByExecutable(path);
}

}  // namespace

CProductResolver::CProductResolver() : CProductResolver(CurrentProcessPlatform(), SystemFolderLookups()) {}

// The folders are filled first because the root test used while reading products and merging the
// shell's data depends on them; the indexes come last, once every product position is fixed.
CProductResolver::CProductResolver(const ProcessPlatform& platform, const FolderLookups& folders)
    : lookup_(CatalogueIdentifiers) {
    std::wstring folder;
    if (folders.shellFolder && folders.shellFolder(CSIDL_WINDOWS, folder)) {
        ToLowerAscii(folder);
        TrimTrailing(folder, L"\\");
        systemFolders_.push_back(folder);
    }
    for (const auto& found : ProgramFilesFolders(platform, folders, true))
        programFilesFolders_.push_back(NormalizeFolder(found));
    ReadUninstallProducts(platform.nativeIs64Bit);
    const FolderTest isRoot = [this](const std::wstring& f) { return IsProgramFilesFolder(f); };
    MergeInstalledApps(products_, CollectInstalledApps(isRoot), isRoot);
    BuildIndexes();
}

// Builds from given data without reading the registry or the shell; an empty lookup falls back to
// the catalogue.
CProductResolver::CProductResolver(const std::vector<std::wstring>& systemFolders,
                                   const std::vector<std::wstring>& programFilesFolders,
                                   std::vector<InstalledProduct> products, CatalogueLookup lookup)
    : products_(std::move(products)), lookup_(lookup ? std::move(lookup) : CatalogueLookup(CatalogueIdentifiers)) {
    for (const auto& folder : systemFolders) {
        std::wstring text = LowerCopy(folder);
        TrimTrailing(text, L"\\");
        systemFolders_.push_back(text);
    }
    for (const auto& folder : programFilesFolders) programFilesFolders_.push_back(NormalizeFolder(folder));
    BuildIndexes();
}

void CProductResolver::ReadUninstallProducts(bool nativeSystemIs64Bit) {
    // The read order sets product positions, so on ties machine 32-bit registrations win over the
    // user's and over the 64-bit view, which is read only on a 64-bit system.
    ReadUninstallView(HKEY_LOCAL_MACHINE, Qorvel::CRegistryView(KEY_WOW64_32KEY), L"M32:");
    ReadUninstallView(HKEY_CURRENT_USER, Qorvel::CRegistryView(KEY_WOW64_32KEY), L"U32:");
    if (nativeSystemIs64Bit) ReadUninstallView(HKEY_LOCAL_MACHINE, Qorvel::CRegistryView(KEY_WOW64_64KEY), L"M64:");
}

void CProductResolver::ReadUninstallView(HKEY root, const Qorvel::CRegistryView& view, const wchar_t* prefix) {
    qv::RegKey uninstall;
    if (view.Open(uninstall, root, kUninstallKey, KEY_READ) != ERROR_SUCCESS) return;
    ForEachSubkeyName(uninstall.Get(), [&](const std::wstring& name) {
        qv::RegKey key;
        if (view.Open(key, uninstall.Get(), name.c_str(), KEY_READ) != ERROR_SUCCESS) return;
        HKEY k = key.Get();
        DWORD flag = 0, type = 0, bytes = sizeof(flag);
        // Entries flagged as system components by a non-zero DWORD are left out.
        if (::RegQueryValueExW(k, L"SystemComponent", nullptr, &type, reinterpret_cast<BYTE*>(&flag), &bytes) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && flag != 0)
            return;
        std::wstring text;
        // Any readable ParentKeyName value, even an empty one, skips the entry; a DisplayName must
        // be readable, though it may be empty.
        if (ReadValue(k, L"ParentKeyName", text)) return;
        InstalledProduct product;
        if (!ReadValue(k, L"DisplayName", product.displayName)) return;
        // The prefix keeps the identifiers of the three views apart, e.g. "M32:" plus the subkey
        // name.
        product.identifier = prefix + name;
        ReadValue(k, L"InstallLocation", product.installLocation);
        if (IsProgramFilesFolder(product.installLocation)) product.installLocation.clear();
        ReadValue(k, L"InstallSource", product.installSource);
        ReadValue(k, L"UninstallString", product.uninstallString);
        ReadValue(k, L"Publisher", product.publisher);
        products_.push_back(std::move(product));
    });
}

void CProductResolver::BuildIndexes() {
    // Clears everything first, so the indexes can be rebuilt after products change.
    locationOwner_.clear();
    uninstallOwner_.clear();
    displayNames_ = CPrefixIndex();
    strippedNames_ = CPrefixIndex();
    compactNames_ = CPrefixIndex();
    for (size_t i = 0; i < products_.size(); ++i) {
        const InstalledProduct& product = products_[i];
        std::wstring location = LowerCopy(product.installLocation);
        TrimTrailing(location, L"\\");
        if (!location.empty()) locationOwner_.emplace(location, i);  // keeps the first product

        const std::wstring uninstall = LowerCopy(product.uninstallString);
        for (size_t pos = uninstall.find_first_of(L"\\/"); pos != std::wstring::npos;
             pos = uninstall.find_first_of(L"\\/", pos + 1))
            uninstallOwner_.emplace(uninstall.substr(0, pos + 1), i);

        // Display name, marks stripped, and stripped without blanks, each in lower case, answer
        // the three prefix forms of BestNameMatch.
        const std::wstring name = LowerCopy(product.displayName);
        const std::wstring stripped = StripMarks(name);
        displayNames_.Add(name, i);
        compactNames_.Add(WithoutSpaces(stripped), i);
        strippedNames_.Add(stripped, i);
    }
    // Build must follow the last Add of each index.
    displayNames_.Build();
    strippedNames_.Build();
    compactNames_.Build();
}

bool CProductResolver::IsUnderSystemFolder(const std::wstring& path) const {
    // A character-exact prefix test against the lowered, trimmed system folders.
    for (const auto& folder : systemFolders_)
        if (path.compare(0, folder.size(), folder) == 0) return true;
    return false;
}

bool CProductResolver::IsProgramFilesFolder(const std::wstring& folder) const {
    if (folder.empty()) return false;
    if (folder.size() <= 3) return true;  // a drive: "C:" or "C:\"
    for (const auto& root : programFilesFolders_)
        if (EqualsNormalized(folder, root)) return true;
    return false;
}

// The first product that owns the folder: installed in it or in one of its ancestors (a whole folder name,
// never a mere prefix of one), or uninstalled by a program that lies in it.
size_t CProductResolver::OwnerOfFolder(const std::wstring& folder) const {
    size_t owner = kNone;
    std::wstring lower = LowerCopy(folder);
    if (!lower.empty()) {
        // The uninstall keys end in a separator, as the folder from SplitPath does.
        auto found = uninstallOwner_.find(lower);
        if (found != uninstallOwner_.end()) owner = found->second;
    }
    if (!locationOwner_.empty()) {
        TrimTrailing(lower, L"\\");
        auto consider = [&](const std::wstring& candidate) {
            auto found = locationOwner_.find(candidate);
            if (found != locationOwner_.end()) owner = std::min(owner, found->second);
        };
        // The folder, then each ancestor, cut from the same string (the smallest owner wins in any order).
        consider(lower);
        // E.g. "c:\apps\tool\sub" is tried, then "c:\apps\tool", "c:\apps" and "c:"; the loop
        // stops when no backslash is left.
        for (size_t pos = lower.rfind(L'\\'); pos != std::wstring::npos; pos = lower.rfind(L'\\')) {
            lower.resize(pos);
            consider(lower);
        }
    }
    return owner;
}

// The smallest product position whose display name, stripped name or compact name begins with the
// lowered folder name; kNone when none does.
size_t CProductResolver::BestNameMatch(const std::wstring& name) const {
    const std::wstring lower = LowerCopy(name);
    size_t best = displayNames_.FirstWithPrefix(lower);
    best = std::min(best, strippedNames_.FirstWithPrefix(lower));
    best = std::min(best, compactNames_.FirstWithPrefix(WithoutSpaces(lower)));
    return best;
}

bool CProductResolver::ResolveExecutable(const std::wstring& path, std::wstring& identifier) const {
    size_t folderEnd = 0, directoryLength = 0;
    // Parts too long for the runtime splitter's buffers give no identifier.
    if (!SplitPath(path, folderEnd, directoryLength)) return false;
    // Needs at least two directory characters: "C:\x.exe" has only its backslash and is refused.
    if (directoryLength < 2) return false;
    const std::wstring folder = path.substr(0, folderEnd);

    if (IsUnderSystemFolder(folder)) {
        identifier = kSystemIdentifier;
        return true;
    }

    size_t owner = OwnerOfFolder(folder);
    // Ownership upper-cases the product's identifier; the catalogue's answer below is used as it
    // comes.
    if (owner != kNone) {
        AssignUpper(identifier, products_[owner].identifier);
        return true;
    }

    std::wstring parent, name;
    SplitFolder(folder, parent, name);
    // A "bin" or "update" folder is judged by the folder above it, e.g. "c:\acme\tool\bin\" is
    // named "tool" with parent "c:\acme".
    if (name == L"bin" || name == L"update") {
        const std::wstring upper = parent;
        SplitFolder(upper, parent, name);
    }
    // Gives up when the named folder sits directly in a drive root or Program Files folder, lies
    // under a system folder, or is called "windows".
    if (IsProgramFilesFolder(parent) || IsUnderSystemFolder(parent) || name == L"windows") return false;

    BeforeCatalogueLookup();
    // The catalogue is asked with the whole executable path; its first identifier wins.
    const std::vector<std::wstring> found = lookup_(path);
    if (!found.empty()) {
        identifier = found.front();
        return true;
    }

    // The last resort: a product whose name begins with the folder's name.
    owner = BestNameMatch(name);
    if (owner != kNone) {
        AssignUpper(identifier, products_[owner].identifier);
        return true;
    }
    return false;
}

std::wstring CProductResolver::DisplayNameOf(const std::wstring& identifier) const {
    // Case-insensitive for ASCII letters; a linear scan that gives the first matching product's
    // display name, empty when none matches.
    const std::wstring wanted = ToUpperAsciiCopy(identifier);
    for (const auto& product : products_)
        if (ToUpperAsciiCopy(product.identifier) == wanted) return product.displayName;
    return {};
}

bool CProductResolver::ResolveDevicePath(const std::wstring& path, std::wstring& identifier) const {
    std::wstring drivePath;
    // A device path that cannot be turned into a drive path gives no identifier.
    if (!DevicePathToDrivePath(path, drivePath)) return false;
    return ResolveExecutable(drivePath, identifier);
}

}  // namespace Qorvel
