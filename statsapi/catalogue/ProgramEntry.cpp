#include "catalogue/ProgramEntry.h"

namespace Qorvel {

namespace {
// Built at library load, before any caller can search.
const ProgramEntry g_emptyEntry;
}  // namespace

const ProgramEntry& EmptyProgramEntry() { return g_emptyEntry; }

}  // namespace Qorvel
