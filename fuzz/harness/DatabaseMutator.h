// Damage as disks and crashes do it, applied to the bytes of an SQLite file of known page size.
#pragma once

#include "FuzzRng.h"

#include <string>

namespace qvfuzz {

// A damaged copy of the file: bit flips in one page or in every page, truncation at and inside page
// boundaries, a wrong page size or reserve in the header, zeroed, swapped or overwritten pages, junk appended.
// `description` says what was done.
std::string MutateDatabase(const std::string& original, size_t pageSize, Rng& rng, std::string& description);

}  // namespace qvfuzz
