/*
 * Test helpers for the path and UserAssist tests: two guards that set up a DOS device mapping or a
 * fresh folder and undo it on destruction, plus ROT13 encoding, file, folder and shell-link
 * creation, CSIDL folder lookup, ASCII lower-casing and a search for an unmapped drive letter. The
 * guards hold their own paths, so their destructors need no other state.
 */
#include "UserAssistFixtures.h"

#include "common/FileHelpers.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <objbase.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>


namespace qvtest {

DosDeviceGuard::DosDeviceGuard(const std::wstring& drive, const std::wstring& target) : drive_(drive), target_(target) {
    // defined_ records success, so the destructor removes only a mapping this guard made.
    defined_ = ::DefineDosDeviceW(DDD_RAW_TARGET_PATH, drive_.c_str(), target_.c_str()) != FALSE;
}

DosDeviceGuard::~DosDeviceGuard() {
    // The exact-match flag removes only the definition with this target, not another mapping of
    // the same drive.
    if (defined_)
        ::DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE | DDD_RAW_TARGET_PATH, drive_.c_str(),
                           target_.c_str());
}

FolderGuard::FolderGuard(const std::wstring& path) : path_(path) {
    // Clearing first means leftovers from an earlier run never show through.
    RemoveTree(path_);
    Qorvel::CreateDirectoryPath(path_);
}

FolderGuard::~FolderGuard() { RemoveTree(path_); }

std::wstring Rot13(const std::wstring& text) {
    std::wstring out = text;
    for (wchar_t& c : out) {
        // Only ASCII letters rotate, for example 'n' (13) gives (13+13)%26 = 0, 'a'; applying it
        // twice restores the text.
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(L'a' + (c - L'a' + 13) % 26);
        else if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(L'A' + (c - L'A' + 13) % 26);
    }
    return out;
}

bool CreateEmptyFile(const std::wstring& path) { return WriteFileBytes(path, "MZ"); }

bool CreateFolders(const std::wstring& path) {
    // The search starts at index 3 to skip a root such as "c:\"; failures for folders that already
    // exist are ignored, and only the final attribute check decides the result.
    for (size_t pos = path.find(L'\\', 3); pos != std::wstring::npos; pos = path.find(L'\\', pos + 1))
        ::CreateDirectoryW(path.substr(0, pos).c_str(), nullptr);
    ::CreateDirectoryW(path.c_str(), nullptr);
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateShellLink(const std::wstring& linkPath, const std::wstring& target) {
    Microsoft::WRL::ComPtr<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(link.GetAddressOf()))))
        return false;
    if (FAILED(link->SetPath(target.c_str()))) return false;
    Microsoft::WRL::ComPtr<IPersistFile> file;
    if (FAILED(link.As(&file))) return false;
    return SUCCEEDED(file->Save(linkPath.c_str(), TRUE));
}

std::wstring FolderPathOf(int csidl) {
    wchar_t path[MAX_PATH + 1] = {};
    // On failure the empty string is returned.
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_DEFAULT, path))) return {};
    return path;
}

std::wstring LowerAscii(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

std::wstring FreeDriveLetter(const std::vector<std::wstring>& taken) {
    // Letters from Y down to D are tried; a letter is free when it is not in taken and
    // QueryDosDeviceW finds no mapping. The empty string means none is free.
    for (wchar_t letter = L'Y'; letter >= L'D'; --letter) {
        std::wstring drive{letter, L':'};
        bool used = false;
        for (const std::wstring& t : taken) used = used || t == drive;
        if (used) continue;
        wchar_t target[1024];
        if (::QueryDosDeviceW(drive.c_str(), target, 1024) == 0) return drive;
    }
    return {};
}

}  // namespace qvtest
