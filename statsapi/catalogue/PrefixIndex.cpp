/*
 * Answers prefix queries with a sorted key list and a sparse table of item minima: Build sorts
 * once and fills level k with the smallest item of each run of 2^k keys, and a query finds the run
 * of keys sharing the prefix and takes its minimum from two overlapping windows.
 */
#include "catalogue/PrefixIndex.h"

#include <algorithm>

namespace Qorvel {

void CPrefixIndex::Build() {
    std::sort(keys_.begin(), keys_.end());
    minima_.clear();
    const size_t n = keys_.size();
    if (n == 0) return;
    minima_.emplace_back(n);
    for (size_t i = 0; i < n; ++i) minima_[0][i] = keys_[i].second;
    for (size_t width = 2, level = 1; width <= n; width *= 2, ++level) {
        const std::vector<size_t>& below = minima_[level - 1];
        std::vector<size_t> row(n - width + 1);
        for (size_t i = 0; i + width <= n; ++i) row[i] = std::min(below[i], below[i + width / 2]);
        minima_.push_back(std::move(row));
    }
}

size_t CPrefixIndex::RangeMin(size_t begin, size_t end) const {
    size_t level = 0;
    while ((size_t{2} << level) <= end - begin) ++level;
    return std::min(minima_[level][begin], minima_[level][end - (size_t{1} << level)]);
}

size_t CPrefixIndex::FirstWithPrefix(const std::wstring& prefix) const {
    auto first = std::lower_bound(keys_.begin(), keys_.end(), prefix,
                                  [](const std::pair<std::wstring, size_t>& e, const std::wstring& p) { return e.first < p; });
    auto last = std::partition_point(first, keys_.end(), [&](const std::pair<std::wstring, size_t>& e) {
        return e.first.compare(0, prefix.size(), prefix) == 0;
    });
    if (first == last) return kNone;
    return RangeMin(static_cast<size_t>(first - keys_.begin()), static_cast<size_t>(last - keys_.begin()));
}

}  // namespace Qorvel
