// Wine's Win32 side follows the Unix TZ, but msvcrt misreads an Olson name in the Windows environment:
// programs that compare local times with the system's drop TZ so that the C runtime follows the system
// zone too.
#pragma once

namespace qvtest {

// Removes TZ from the process (the C runtime's copy and the Windows environment) and resets the
// C runtime's zone.
void FollowSystemTimeZone();

}  // namespace qvtest
