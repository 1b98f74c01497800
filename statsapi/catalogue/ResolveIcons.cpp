/*
 * Fills each missing icon location from the first fallback that answers: the Installer's product
 * icon, then the App Paths table, then suite icons found by simplified display names. Every
 * location, found or not, is then normalised.
 */
#include "catalogue/ResolveIcons.h"

#include "catalogue/IconLocations.h"
#include "catalogue/ProductIconQuery.h"
#include "catalogue/SimplifyProgramName.h"

#include <memory>

namespace Qorvel {

void ResolveIcons(ProgramList& list) {
    const CIconTables tables;
    CLocalPathGate gate;  // each drive's type asked once for the pass
    std::unique_ptr<CProductIconQuery> installer;  // msi.dll is loaded only when an entry needs it
    for (auto& entry : list.entries) {
        if (entry.iconLocation.empty()) {
            if (entry.windowsInstaller && !entry.productCode.empty()) {
                if (!installer) installer.reset(new CProductIconQuery());
                entry.iconLocation = installer->IconOf(entry.productCode);
            }
            if (entry.iconLocation.empty()) entry.iconLocation = tables.AppPathsIcon(entry);
            // The first pass keeps blanks and the second removes them. Each pass tries the name
            // cut before its version text before the leading-letters name: "Foo Bar 2.1" gives
            // "Foo Bar.exe", then "Foo.exe", then "FooBar.exe".
            for (int pass = 0; pass < 2 && entry.iconLocation.empty(); ++pass) {
                const bool removeBlanks = pass == 1;
                entry.iconLocation = tables.SuiteIconPath(SimplifyProgramName(entry.displayName, false, removeBlanks) + L".exe");
                if (!entry.iconLocation.empty()) break;
                entry.iconLocation = tables.SuiteIconPath(SimplifyProgramName(entry.displayName, true, removeBlanks) + L".exe");
            }
        }
        NormalizeIconLocation(entry.iconLocation, gate);
    }
}

}  // namespace Qorvel
