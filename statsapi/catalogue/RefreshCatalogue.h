// Rebuilds the catalogue: Uninstall programs, then the Installer packages, then the icons.
#pragma once

#include "catalogue/ProgramList.h"

namespace Qorvel {

void RefreshCatalogue(ProgramList& list);

}  // namespace Qorvel
