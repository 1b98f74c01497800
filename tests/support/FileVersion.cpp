/*
 * Reads a file's version resource into FileVersion in steps: the block's size, the whole block,
 * and then the fixed part at "\". Next comes the first language and code page pair of the
 * translation table, which names the StringFileInfo table that every string is looked up in. A
 * missing string is left empty and does not fail the read, but each earlier step that fails
 * returns false with the reason in error.
 */
#include "support/FileVersion.h"

#include <cwchar>
#include <vector>

namespace qvtest {
namespace {

std::wstring QueryString(const std::vector<BYTE>& block, WORD language, WORD codePage, const wchar_t* name) {
    wchar_t query[96];
    // The table key is the language and code page as eight lowercase hex digits; 0x0c0a and 0x04e4
    // give "0c0a04e4".
    swprintf(query, sizeof query / sizeof query[0], L"\\StringFileInfo\\%04x%04x\\%ls", language, codePage, name);
    void* value = nullptr;
    UINT length = 0;
    if (!::VerQueryValueW(block.data(), query, &value, &length) || !value || length == 0) return std::wstring();
    const auto* text = static_cast<const wchar_t*>(value);
    // wcsnlen stops at the first null within length, so a terminating null that length counts is
    // not kept in the string.
    return std::wstring(text, wcsnlen(text, length));
}

}  // namespace

bool ReadFileVersion(const std::wstring& path, FileVersion& version, std::wstring& error) {
    DWORD ignored = 0;
    const DWORD size = ::GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        error = L"no version resource (error " + std::to_wstring(::GetLastError()) + L")";
        return false;
    }
    std::vector<BYTE> block(size);
    if (!::GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
        error = L"GetFileVersionInfoW failed (error " + std::to_wstring(::GetLastError()) + L")";
        return false;
    }
    void* value = nullptr;
    UINT length = 0;
    // Checking the length keeps the copy below from reading past a fixed part shorter than
    // VS_FIXEDFILEINFO.
    if (!::VerQueryValueW(block.data(), L"\\", &value, &length) || length < sizeof(VS_FIXEDFILEINFO)) {
        error = L"no fixed version part";
        return false;
    }
    version.fixed = *static_cast<const VS_FIXEDFILEINFO*>(value);
    // Four bytes hold one pair of WORDs; only the first pair is used, even when the table lists
    // more.
    if (!::VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < 4) {
        error = L"no translation";
        return false;
    }
    version.language = static_cast<const WORD*>(value)[0];
    version.codePage = static_cast<const WORD*>(value)[1];
    const WORD lang = version.language, cp = version.codePage;
    version.companyName = QueryString(block, lang, cp, L"CompanyName");
    version.productName = QueryString(block, lang, cp, L"ProductName");
    version.fileDescription = QueryString(block, lang, cp, L"FileDescription");
    version.fileVersion = QueryString(block, lang, cp, L"FileVersion");
    version.productVersion = QueryString(block, lang, cp, L"ProductVersion");
    version.originalFilename = QueryString(block, lang, cp, L"OriginalFilename");
    return true;
}

std::wstring FixedFileVersionText(const VS_FIXEDFILEINFO& fixed) {
    return std::to_wstring(HIWORD(fixed.dwFileVersionMS)) + L"." + std::to_wstring(LOWORD(fixed.dwFileVersionMS)) +
           L"." + std::to_wstring(HIWORD(fixed.dwFileVersionLS)) + L"." + std::to_wstring(LOWORD(fixed.dwFileVersionLS));
}

}  // namespace qvtest
