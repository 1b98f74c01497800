/*
 * Lists Windows Installer products from HKLM's Installer UserData tree and finds catalogue entries
 * by product code. The enumeration walks each user key's Products subkeys, turns each packed key
 * name into an upper-case braced GUID and records its cached package. Lookups search entries and
 * their children depth first, either anew each time or through CProductCodeIndex, which maps codes
 * to element addresses once.
 */
#include "catalogue/InstallerProducts.h"

#include "catalogue/FolderText.h"
#include "catalogue/RegistryWalk.h"
#include "winsupport/RegKey.h"
#include "common/RegistryHelpers.h"

namespace Qorvel {

namespace {

constexpr const wchar_t* kUserData = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";

template <typename Entries>
auto FindIn(const std::wstring& code, Entries& entries) -> decltype(&entries[0]) {
    for (auto& entry : entries) {
        if (entry.productCode == code) return &entry;
        if (!entry.children.empty()) {
            auto found = FindIn(code, entry.children);
            if (found && !found->identifier.empty()) return found;
        }
    }
    return nullptr;
}

}  // namespace

void EnumerateInstallerProducts(std::vector<ProgramEntry>& out) {
    std::vector<std::wstring> sids;
    {
        qv::RegKey userData;
        if (userData.Open(HKEY_LOCAL_MACHINE, kUserData, KEY_READ) != ERROR_SUCCESS) return;
        ForEachSubkeyName(userData.Get(), [&](const std::wstring& name) { sids.push_back(name); });
    }
    for (const auto& sid : sids) {
        const std::wstring productsPath = std::wstring(kUserData) + L"\\" + sid + L"\\Products";
        qv::RegKey products;
        if (products.Open(HKEY_LOCAL_MACHINE, productsPath.c_str(), KEY_READ) != ERROR_SUCCESS) continue;
        ForEachSubkeyName(products.Get(), [&](const std::wstring& packed) {
            // The product's key and its InstallProperties in one open: either both open or nothing is read.
            qv::RegKey properties;
            const std::wstring path = packed + L"\\InstallProperties";
            if (properties.Open(products.Get(), path.c_str(), KEY_READ) != ERROR_SUCCESS) return;
            std::wstring displayName;
            // A product without a readable DisplayName is skipped; the name itself is not stored.
            if (!ReadRegistryText(properties.Get(), L"DisplayName", displayName)) return;
            ProgramEntry record;
            record.productCode = ToUpperAsciiCopy(PackedCodeToGuid(packed));
            ReadRegistryText(properties.Get(), L"LocalPackage", record.localPackage);
            out.push_back(std::move(record));
        });
    }
}

std::wstring PackedCodeToGuid(const std::wstring& packed) {
    if (packed.size() != 32) return {};
    // Output position to packed position, -1 for a hyphen: the first eight characters reversed,
    // then two groups of four reversed, then pairs swapped, so packed "01234567..." begins
    // "{76543210-".
    static const int kOrder[] = {7,  6,  5,  4,  3,  2,  1,  0,  -1, 11, 10, 9,  8,  -1, 15, 14, 13, 12, -1,
                                 17, 16, 19, 18, -1, 21, 20, 23, 22, 25, 24, 27, 26, 29, 28, 31, 30};
    std::wstring guid = L"{";
    for (int position : kOrder) guid.push_back(position < 0 ? L'-' : packed[static_cast<size_t>(position)]);
    guid.push_back(L'}');
    return guid;
}

const ProgramEntry& FindByProductCode(const std::wstring& code, const std::vector<ProgramEntry>& entries) {
    const ProgramEntry* found = FindIn(code, entries);
    return found ? *found : EmptyProgramEntry();
}

ProgramEntry* FindEntryByProductCode(const std::wstring& code, std::vector<ProgramEntry>& entries) {
    return FindIn(code, entries);
}

CProductCodeIndex::CProductCodeIndex(std::vector<ProgramEntry>& entries) { Add(entries); }

void CProductCodeIndex::Add(std::vector<ProgramEntry>& entries) {
    for (auto& entry : entries) {
        // The entry goes in before its children, matching the search order; the map holds element
        // addresses, so the vectors must not grow or be reallocated while the index is in use.
        byCode_.emplace(entry.productCode, &entry);  // the first in search order is kept
        if (!entry.children.empty()) Add(entry.children);
    }
}

ProgramEntry* CProductCodeIndex::Find(const std::wstring& code) const {
    auto found = byCode_.find(code);
    return found == byCode_.end() ? nullptr : found->second;
}

}  // namespace Qorvel
