#include "common/TextHelpers.h"

#include <windows.h>

#include <climits>
#include <cstring>
#include <cwchar>

namespace Qorvel {

// Both conversions stop at the text's first null and make the result in one conversion where they can:
// they sit on every statement's way in and every column's way out.
std::string ToUtf8(const std::wstring& text) {
    const size_t length = std::wcslen(text.c_str());
    if (length == 0 || length > static_cast<size_t>(INT_MAX)) return {};
    const int units = static_cast<int>(length);
    char onStack[768];  // three bytes at most for each UTF-16 unit
    if (length <= sizeof onStack / 3) {
        const int written = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), units, onStack, sizeof onStack, nullptr, nullptr);
        return written > 0 ? std::string(onStack, static_cast<size_t>(written)) : std::string();
    }
    const int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), units, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string result(static_cast<size_t>(size), '\0');
    if (::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), units, result.data(), size, nullptr, nullptr) != size) return {};
    return result;
}

std::wstring FromUtf8(const char* text) {
    if (!text) return {};
    const size_t length = std::strlen(text);
    if (length == 0 || length > static_cast<size_t>(INT_MAX)) return {};
    // No UTF-8 byte makes more than one UTF-16 unit (a four-byte sequence makes two).
    std::wstring result(length, L'\0');
    const int written = ::MultiByteToWideChar(CP_UTF8, 0, text, static_cast<int>(length), result.data(),
                                              static_cast<int>(length));
    if (written <= 0) return {};
    result.resize(static_cast<size_t>(written));
    return result;
}

wchar_t ToLowerAsciiChar(wchar_t c) { return (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

void ToLowerAscii(std::wstring& text) {
    for (wchar_t& c : text) c = ToLowerAsciiChar(c);
}

std::wstring IntToText(int32_t value) { return std::to_wstring(value); }

void ReplaceAll(std::wstring& text, const std::wstring& search, const std::wstring& replacement) {
    if (search.empty()) return;
    size_t pos = 0;
    while ((pos = text.find(search, pos)) != std::wstring::npos) {
        text.replace(pos, search.size(), replacement);
        pos += replacement.size();
    }
}

std::wstring EscapeSqlQuotes(const std::wstring& text) {
    std::wstring copy = text;
    ReplaceAll(copy, L"'", L"''");
    return copy;
}

}  // namespace Qorvel
