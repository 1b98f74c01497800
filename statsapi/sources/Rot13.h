#pragma once

#include <string>

namespace Qorvel {

// Undoes (and applies: it is its own inverse) the letter rotation of UserAssist value names.
// Only the ASCII letters move; digits, punctuation and other letters stay.
std::wstring DecodeRot13(const wchar_t* text);  // null gives the empty text
inline std::wstring DecodeRot13(const std::wstring& text) { return DecodeRot13(text.c_str()); }
std::wstring DecodeRot13(const wchar_t* text, size_t length);

}  // namespace Qorvel
