/*
 * Copies the file's bytes and applies one of ten kinds of damage, drawn uniformly, to a random
 * page or to the whole file, and writes a one-line account of it into description. Pages are whole
 * multiples of pageSize, with at least one, so a trailing part shorter than a page never gets a
 * page index of its own. Page numbers in the description count from 1.
 */
#include "DatabaseMutator.h"

#include <algorithm>
#include <cstdio>

namespace qvfuzz {
namespace {

// Flips count single bits, each in a random byte of [begin, end) and at a random bit of that byte;
// the same bit can be hit twice and cancel out. An empty range changes nothing.
void FlipBits(std::string& bytes, size_t begin, size_t end, unsigned count, Rng& rng) {
    if (end <= begin) return;
    for (unsigned i = 0; i < count; ++i) {
        const size_t at = begin + rng.Below(end - begin);
        bytes[at] = static_cast<char>(bytes[at] ^ (1u << rng.Below(8)));
    }
}

// Formats into a fixed 160-byte buffer, which snprintf cuts to fit; arguments a format does not
// name default to 0 and are ignored.
std::string Format(const char* format, unsigned long long a, unsigned long long b = 0, unsigned long long c = 0) {
    char text[160];
    std::snprintf(text, sizeof(text), format, a, b, c);
    return text;
}

}  // namespace

std::string MutateDatabase(const std::string& original, size_t pageSize, Rng& rng, std::string& description) {
    std::string bytes = original;
    // Example: 10000 bytes at 4096 give 2 pages; 1000 bytes give 1 page, whose end pageEnd clamps
    // to byte 1000.
    const size_t pages = std::max<size_t>(1, bytes.size() / pageSize);
    const size_t page = rng.Below(pages);
    const size_t pageBegin = page * pageSize, pageEnd = std::min(bytes.size(), pageBegin + pageSize);
    switch (rng.Below(10)) {
    case 0: {
        const unsigned count = static_cast<unsigned>(rng.Range(1, 8));
        FlipBits(bytes, pageBegin, pageEnd, count, rng);
        description = Format("%llu bit flips in page %llu of %llu", count, page + 1, pages);
        break;
    }
    case 1:
        for (size_t p = 0; p < pages; ++p) FlipBits(bytes, p * pageSize, std::min(bytes.size(), (p + 1) * pageSize), 1, rng);
        description = Format("one bit flipped in every one of %llu pages", pages);
        break;
    case 2:
        // Truncating before page 1 leaves an empty file.
        bytes.resize(pageBegin);
        description = Format("truncated at the boundary before page %llu of %llu", page + 1, pages);
        break;
    case 3: {
        // cut lies in [pageBegin + 1, pageBegin + pageSize - 1], so the page keeps at least one
        // byte; with a pageSize of 1, Below(0) gives 0 and cut is pageBegin + 1.
        const size_t cut = pageBegin + 1 + rng.Below(pageSize - 1);
        bytes.resize(std::min(bytes.size(), cut));
        description = Format("truncated inside page %llu at byte %llu", page + 1, cut);
        break;
    }
    case 4: {
        static const unsigned kSizes[] = {0, 1, 2, 256, 511, 512, 1024, 2048, 8192, 16384, 32768, 0xFFFF, 0x1234};
        // Half the time a listed edge value, otherwise any 16-bit value; offsets 16 and 17 take it
        // high byte first, as SQLite's header stores the page size, and offset 20 below holds the
        // reserved bytes per page.
        const unsigned size = rng.Chance(50) ? rng.Pick(kSizes) : static_cast<unsigned>(rng.Below(0x10000));
        // Files of 18 bytes or fewer keep their bytes, though the description still names the
        // size.
        if (bytes.size() > 17) {
            bytes[16] = static_cast<char>(size >> 8);
            bytes[17] = static_cast<char>(size);
        }
        description = Format("header page size set to %llu", size);
        break;
    }
    case 5: {
        static const unsigned kReserves[] = {0, 1, 16, 31, 33, 48, 64, 200, 255};
        const unsigned reserve = rng.Chance(50) ? rng.Pick(kReserves) : static_cast<unsigned>(rng.Below(256));
        if (bytes.size() > 20) bytes[20] = static_cast<char>(reserve);
        description = Format("header reserve set to %llu", reserve);
        break;
    }
    case 6:
        std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(pageBegin), bytes.begin() + static_cast<std::ptrdiff_t>(pageEnd), '\0');
        description = Format("page %llu of %llu zeroed", page + 1, pages);
        break;
    case 7: {
        const size_t other = rng.Below(pages);
        // The swap needs two different pages that both lie wholly inside the file; a draw that
        // fails this test changes nothing.
        if (other != page && (other + 1) * pageSize <= bytes.size() && pageEnd - pageBegin == pageSize)
            std::swap_ranges(bytes.begin() + static_cast<std::ptrdiff_t>(pageBegin),
                             bytes.begin() + static_cast<std::ptrdiff_t>(pageEnd),
                             bytes.begin() + static_cast<std::ptrdiff_t>(other * pageSize));
        description = Format("pages %llu and %llu swapped", page + 1, other + 1);
        break;
    }
    case 8: {
        const size_t length = 1 + rng.Below(64);
        // at can reach pageBegin + pageSize - 1, and the run goes up to 64 bytes past it; the loop
        // stops at the file's end instead of growing it.
        const size_t at = pageBegin + rng.Below(pageSize);
        for (size_t i = at; i < at + length && i < bytes.size(); ++i) bytes[i] = static_cast<char>(rng.Next());
        description = Format("%llu random bytes at offset %llu", length, at);
        break;
    }
    default: {
        // Between 1 and 2 × pageSize random bytes, so the file may gain part of a page or up to
        // two whole pages.
        const size_t length = 1 + rng.Below(2 * pageSize);
        bytes += rng.Bytes(length);
        description = Format("%llu junk bytes appended", length);
        break;
    }
    }
    return bytes;
}

}  // namespace qvfuzz
