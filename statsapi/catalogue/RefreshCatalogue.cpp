/*
 * Rebuilds the list in three steps: it fills the entries from the Uninstall keys, copies each
 * Installer product's cached package onto the entry with the same product code, then resolves the
 * icons.
 */
#include "catalogue/RefreshCatalogue.h"

#include "catalogue/InstallerProducts.h"
#include "catalogue/ResolveIcons.h"
#include "catalogue/UninstallKeys.h"

namespace Qorvel {

void RefreshCatalogue(ProgramList& list) {
    EnumerateUninstallKeys(list);
    std::vector<ProgramEntry> installerProducts;
    EnumerateInstallerProducts(installerProducts);
    const CProductCodeIndex index(list.entries);  // the entries do not change while packages are assigned
    for (const auto& product : installerProducts) {
        // A product without a code cannot be matched to any entry.
        if (product.productCode.empty()) continue;
        ProgramEntry* entry = index.Find(product.productCode);
        if (entry && !entry->identifier.empty()) entry->localPackage = product.localPackage;
    }
    ResolveIcons(list);
}

}  // namespace Qorvel
