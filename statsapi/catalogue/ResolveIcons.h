// The icon pass of the catalogue: every top-level entry gets an icon location in "path,index" form.
#pragma once

#include "catalogue/ProgramList.h"

namespace Qorvel {

void ResolveIcons(ProgramList& list);

}  // namespace Qorvel
