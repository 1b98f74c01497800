// The shell's list of installed applications, merged into the resolver's products by display name.
#pragma once

#include "catalogue/InstalledProduct.h"

#include <functional>
#include <string>
#include <vector>

namespace Qorvel {

struct InstalledAppRecord {
    std::wstring productId;
    std::wstring displayName;
    std::wstring publisher;
    std::wstring installLocation;
    std::wstring installSource;
};

using FolderTest = std::function<bool(const std::wstring&)>;

// Asks the shell's installed-applications enumerator; empty when it cannot be created.
// isRootFolder clears install locations that are drive roots or Program Files folders.
std::vector<InstalledAppRecord> CollectInstalledApps(const FolderTest& isRootFolder);

// Every product with the record's display name takes the record's non-empty values that differ from its
// own (install location only when it is no root folder); records without a matching product are dropped.
void MergeInstalledApps(std::vector<InstalledProduct>& products, const std::vector<InstalledAppRecord>& records,
                        const FolderTest& isRootFolder);

}  // namespace Qorvel
