#include "common/TextHelpers.h"

#include <windows.h>
#include <vector>

namespace Qorvel {

std::string ToUtf8(const std::wstring& text) {
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    if (::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, buffer.data(), size, nullptr, nullptr) <= 0) return {};
    return std::string(buffer.data());
}

std::wstring FromUtf8(const char* text) {
    if (!text) return {};
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
    if (size <= 0) return {};
    std::vector<wchar_t> buffer(static_cast<size_t>(size), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer.data(), size) <= 0) return {};
    return std::wstring(buffer.data());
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
