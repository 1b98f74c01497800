// Numbers read from SQL result text.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace Qorvel {

// The decimal value of the leading digits after optional blanks and a sign; 0 when there are none.
// Values beyond the 64-bit range saturate.
inline int64_t LeadingInt64(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t' || text[i] == L'\n' || text[i] == L'\r' ||
                               text[i] == L'\v' || text[i] == L'\f')) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    uint64_t value = 0;
    const uint64_t limit = negative ? uint64_t(std::numeric_limits<int64_t>::max()) + 1 : uint64_t(std::numeric_limits<int64_t>::max());
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        const unsigned digit = static_cast<unsigned>(text[i] - L'0');
        if (value > (limit - digit) / 10) {
            value = limit;
            // skip the remaining digits
            while (i < text.size() && text[i] >= L'0' && text[i] <= L'9') ++i;
            break;
        }
        value = value * 10 + digit;
    }
    if (negative) return value == uint64_t(std::numeric_limits<int64_t>::max()) + 1 ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(value);
    return static_cast<int64_t>(value);
}

inline int32_t ClampToInt32(int64_t value) {
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

// The 32-bit fields of a record hold sums of the service's columns: too large a sum saturates.
inline int32_t LeadingInt32(const std::wstring& text) { return ClampToInt32(LeadingInt64(text)); }

inline int32_t AddClamped(int32_t a, int32_t b) { return ClampToInt32(static_cast<int64_t>(a) + b); }

}  // namespace Qorvel
