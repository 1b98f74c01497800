// Character classes of the C locale, independent of the runtime's current locale: code units of 256 and
// above belong to none of them.
#pragma once

namespace Qorvel {

inline bool IsCAlpha(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
inline bool IsCDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }
inline bool IsCSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }
inline bool IsCPunct(wchar_t c) { return c > L' ' && c < 0x7F && !IsCAlpha(c) && !IsCDigit(c); }

}  // namespace Qorvel
