#include "catalogue/ResolveIcons.h"

#include "catalogue/IconLocations.h"
#include "catalogue/ProductIconQuery.h"
#include "catalogue/SimplifyProgramName.h"

namespace Qorvel {

void ResolveIcons(ProgramList& list) {
    const ProductIconQuery installer;
    for (auto& entry : list.entries) {
        if (entry.iconLocation.empty()) {
            if (entry.windowsInstaller && !entry.productCode.empty())
                entry.iconLocation = installer.IconOf(entry.productCode);
            if (entry.iconLocation.empty()) entry.iconLocation = FindAppPathsIcon(entry);
            for (int pass = 0; pass < 2 && entry.iconLocation.empty(); ++pass) {
                const bool removeBlanks = pass == 1;
                entry.iconLocation = FindSuiteIconPath(SimplifyProgramName(entry.displayName, false, removeBlanks) + L".exe");
                if (!entry.iconLocation.empty()) break;
                entry.iconLocation = FindSuiteIconPath(SimplifyProgramName(entry.displayName, true, removeBlanks) + L".exe");
            }
        }
        NormalizeIconLocation(entry.iconLocation);
    }
}

}  // namespace Qorvel
