// Text conversions shared by the library: UTF-16 inside, UTF-8 across the SQLite boundary.
#pragma once

#include <cstdint>
#include <string>

namespace Qorvel {

std::string ToUtf8(const std::wstring& text);
std::wstring FromUtf8(const char* text);  // null gives the empty text
inline std::wstring FromUtf8(const std::string& text) { return FromUtf8(text.c_str()); }

// Changes only the ASCII letters A-Z; every other code unit stays.
void ToLowerAscii(std::wstring& text);
wchar_t ToLowerAsciiChar(wchar_t c);

std::wstring IntToText(int32_t value);

// Replaces every occurrence left to right; the inserted text is never searched again.
void ReplaceAll(std::wstring& text, const std::wstring& search, const std::wstring& replacement);

// The body of an SQL string literal: every single quote doubled.
std::wstring EscapeSqlQuotes(const std::wstring& text);

}  // namespace Qorvel
