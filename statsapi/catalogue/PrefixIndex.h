// Finds, among keyed items, the smallest item number whose key begins with a given text.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace Qorvel {

class CPrefixIndex {
public:
    static constexpr size_t kNone = static_cast<size_t>(-1);

    void Add(std::wstring key, size_t item) { keys_.emplace_back(std::move(key), item); }
    // Sorts the keys and prepares the range minima; call once after the last Add.
    void Build();
    // The smallest item whose key starts with prefix (the key itself included), or kNone.
    size_t FirstWithPrefix(const std::wstring& prefix) const;

private:
    size_t RangeMin(size_t begin, size_t end) const;

    std::vector<std::pair<std::wstring, size_t>> keys_;
    std::vector<std::vector<size_t>> minima_;  // minima_[k][i]: smallest item of keys i .. i + 2^k - 1
};

}  // namespace Qorvel
