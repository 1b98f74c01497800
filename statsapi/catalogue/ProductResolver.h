// Maps an executable path to the identifier of the installed program that owns it.
#pragma once

#include "catalogue/InstalledProduct.h"
#include "catalogue/PrefixIndex.h"
#include "catalogue/ProgramFilesFolders.h"
#include "common/RegistryView.h"

#include <windows.h>

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

namespace Qorvel {

class CProductResolver {
public:
    // Identifiers of catalogue entries installed in the executable's folder (empty or one).
    using CatalogueLookup = std::function<std::vector<std::wstring>(const std::wstring& path)>;

    // Reads the folders from the shell, the products from the Uninstall keys and the shell's installed
    // applications; the catalogue lookup goes to the process's program manager.
    CProductResolver();
    // The same for the given platform and folder lookups: tests state other editions and processes with it.
    CProductResolver(const ProcessPlatform& platform, const FolderLookups& folders);
    // Works on the given folders and products (folders in any case, with or without a trailing backslash);
    // without a lookup the program manager answers.
    CProductResolver(const std::vector<std::wstring>& systemFolders, const std::vector<std::wstring>& programFilesFolders,
                     std::vector<InstalledProduct> products, CatalogueLookup lookup = {});
    virtual ~CProductResolver() = default;
    CProductResolver(const CProductResolver&) = default;
    CProductResolver& operator=(const CProductResolver&) = default;
    CProductResolver(CProductResolver&&) = default;
    CProductResolver& operator=(CProductResolver&&) = default;

    bool ResolveExecutable(const std::wstring& path, std::wstring& identifier) const;
    bool ResolveDevicePath(const std::wstring& path, std::wstring& identifier) const;
    bool IsUnderSystemFolder(const std::wstring& path) const;
    bool IsProgramFilesFolder(const std::wstring& folder) const;
    std::wstring DisplayNameOf(const std::wstring& identifier) const;

    const std::vector<InstalledProduct>& Products() const { return products_; }

    static constexpr const wchar_t* kSystemIdentifier = L"__SYSTEM__";

protected:
    // Called once per resolution, just before the catalogue is asked: a caller that resolves many paths
    // can take its hold on the catalogue here, where it is first needed.
    virtual void BeforeCatalogueLookup() const {}

private:
    void ReadUninstallProducts(bool nativeSystemIs64Bit);
    void ReadUninstallView(HKEY root, const Qorvel::CRegistryView& view, const wchar_t* prefix);
    void BuildIndexes();
    size_t OwnerOfFolder(const std::wstring& folder) const;
    size_t BestNameMatch(const std::wstring& name) const;

    std::vector<std::wstring> systemFolders_;        // lower case, no trailing backslash
    std::vector<std::wstring> programFilesFolders_;  // lower case, trailing backslash
    std::vector<InstalledProduct> products_;
    CatalogueLookup lookup_;

    // Built once from products_, so that resolutions work without walking the products.
    std::unordered_map<std::wstring, size_t> locationOwner_;   // install location, lower case, no trailing "\"
    std::unordered_map<std::wstring, size_t> uninstallOwner_;  // uninstall string up to each separator
    CPrefixIndex displayNames_;      // lower-cased display names
    CPrefixIndex strippedNames_;     // ... without "(tm)", "(r)", "(c)"
    CPrefixIndex compactNames_;      // ... and without blanks
};

}  // namespace Qorvel
