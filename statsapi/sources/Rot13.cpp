/*
 * Rotates ASCII letters by 13 places, with a length-bounded core and a null-terminated wrapper
 * that measures with wcslen.
 */
#include "sources/Rot13.h"

#include <cwchar>

namespace Qorvel {

std::wstring DecodeRot13(const wchar_t* text, size_t length) {
    std::wstring decoded;
    if (!text) return decoded;
    decoded.resize(length);
    for (size_t i = 0; i < length; ++i) {
        wchar_t c = text[i];
        // Folding to upper case picks the half once for both cases: 'c' becomes 'C', which lies in
        // A–M, so 'c' turns into 'p'.
        wchar_t upper = (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
        if (upper >= L'A' && upper <= L'M')
            c = static_cast<wchar_t>(c + 13);
        else if (upper >= L'N' && upper <= L'Z')
            c = static_cast<wchar_t>(c - 13);
        decoded[i] = c;
    }
    return decoded;
}

std::wstring DecodeRot13(const wchar_t* text) { return text ? DecodeRot13(text, wcslen(text)) : std::wstring(); }

}  // namespace Qorvel
