/*
 * Text helpers for folder paths: ASCII-only case mapping, trailing-backslash normalisation, and a
 * shell folder lookup that writes into a std::wstring.
 */
#include "catalogue/FolderText.h"

#include "common/TextHelpers.h"

#include <windows.h>
#include <shlobj.h>

namespace Qorvel {

std::wstring NormalizeFolder(const std::wstring& folder) {
    std::wstring text = folder;
    ToLowerAscii(text);
    // For example "C:\Data" becomes "c:\data\", and an empty text becomes "\".
    if (text.empty() || text.back() != L'\\') text.push_back(L'\\');
    return text;
}

std::wstring ToUpperAsciiCopy(const std::wstring& text) {
    std::wstring copy = text;
    for (wchar_t& c : copy)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    return copy;
}

bool ShellFolder(int csidl, std::wstring& out) {
    wchar_t buffer[MAX_PATH + 1] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, buffer))) return false;
    // The last element is set to a terminator so the copy into out stops inside the buffer.
    buffer[MAX_PATH] = L'\0';
    out = buffer;
    return true;
}

}  // namespace Qorvel
