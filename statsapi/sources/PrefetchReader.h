#pragma once

#include "common/TimeHelpers.h"

#include <windows.h>
#include <string>

namespace Qorvel {

// The Prefetch date: the earliest creation time among the Prefetch folder's "*.pf" entries, read back
// as a local-time value whose calendar reading equals the UTC reading of that file time.
// Without any entry the current time.
TimeValue ComputePrefetchDate();

// The enumeration over one search pattern (the folder + "\*.pf").
TimeValue ComputePrefetchDateFrom(const std::wstring& searchPattern);

// One entry's contribution: the smaller of the running result and the entry's creation time.
TimeValue EarlierPrefetchTime(TimeValue current, const FILETIME& creationTime);

}  // namespace Qorvel
