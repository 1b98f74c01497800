/*
 * Rewrites a path taken from UserAssist data into a file path. It expands environment variables,
 * lower-cases ASCII letters, replaces a "%csidlN%" placeholder with that folder's path and a
 * leading GUID with its known folder, then follows a ".lnk" shortcut on a local drive to its
 * target. The order matters: the placeholder is searched for in lower case, so lower-casing must
 * come first. A KnownFolderSource, built once, holds the shell lookup and, in a WOW64 process, the
 * native Program Files folders read from the environment.
 */
#include "sources/PathResolution.h"

#include "common/EnvironmentValue.h"
#include "common/TextHelpers.h"

#include <objbase.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <cwchar>
#include <memory>

namespace Qorvel {

namespace {

constexpr DWORD kPathRoom = MAX_PATH;  // 260 characters with the terminating null
constexpr size_t kGuidTextLength = 38;  // "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}"

struct CoTaskMemDeleter {
    void operator()(wchar_t* text) const noexcept { ::CoTaskMemFree(text); }
};

void ExpandEnvironment(std::wstring& path) {
    // Without a percent sign there is nothing to expand.
    if (path.find(L'%') == std::wstring::npos) return;
    wchar_t expanded[kPathRoom + 1] = {};
    DWORD needed = ::ExpandEnvironmentStringsW(path.c_str(), expanded, kPathRoom);
    // The returned count includes the terminating null, so a count above the room means the
    // expansion was cut short.
    if (needed == 0 || needed > kPathRoom) return;  // failed or did not fit: keep the path
    path.assign(expanded, wcsnlen(expanded, kPathRoom));
}

void ReplaceFolderPlaceholder(std::wstring& path) {
    size_t start = path.find(L"%csidl");
    if (start == std::wstring::npos) return;
    // start + 6 skips "%csidl"; the digits run up to the next percent sign.
    size_t end = path.find(L'%', start + 6);
    if (end == std::wstring::npos) return;
    // Leading decimal digits; none read as 0. Large numbers are held at a value no folder has.
    int folder = 0;
    for (size_t i = start + 6; i < end && path[i] >= L'0' && path[i] <= L'9'; ++i) {
        folder = folder * 10 + (path[i] - L'0');
        // The clamp keeps the running value from overflowing int on a long run of digits.
        if (folder > 0xFFFFF) folder = 0xFFFFF;
    }
    wchar_t folderPath[kPathRoom + 1] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_DEFAULT, folderPath))) return;
    // Replaces everything from the opening "%" through the closing one, so "%csidlN%\app.exe"
    // becomes the folder's path followed by "\app.exe".
    path.replace(start, end - start + 1, folderPath, wcsnlen(folderPath, kPathRoom));
}

// The folder the source gives for the GUID; empty when it gives none.
std::wstring KnownFolderPath(const KnownFolderSource& source, const GUID& folderId) {
    wchar_t* rawFolder = nullptr;
    const HRESULT hr = source.shell(folderId, 0, nullptr, &rawFolder);
    // Taken over at once, so the buffer is freed whether or not the call succeeded.
    std::unique_ptr<wchar_t, CoTaskMemDeleter> folder(rawFolder);
    if (SUCCEEDED(hr) && folder) return folder.get();
    // When the shell gives no path for these two folders, the environment values are used; they
    // are empty outside a WOW64 process, and then nothing is replaced.
    if (folderId == FOLDERID_ProgramFilesX64) return source.nativeProgramFiles;
    if (folderId == FOLDERID_ProgramFilesCommonX64) return source.nativeCommonProgramFiles;
    return {};
}

void ReplaceKnownFolder(const KnownFolderSource& source, std::wstring& path) {
    // Only a brace opens a GUID; any other text would be looked up as a ProgID in the registry.
    if (!source.shell || path.size() <= kGuidTextLength || path[0] != L'{') return;
    wchar_t guidText[kGuidTextLength + 1] = {};
    path.copy(guidText, kGuidTextLength);
    GUID folderId{};
    if (FAILED(::CLSIDFromString(guidText, &folderId))) return;
    const std::wstring folder = KnownFolderPath(source, folderId);
    // Only the GUID text is replaced and what follows is kept: "{GUID}\app\run.exe" becomes the
    // folder's path followed by "\app\run.exe".
    if (!folder.empty()) path.replace(0, kGuidTextLength, folder);
}

bool EndsWithLinkExtension(const std::wstring& path) {
    if (path.size() < 4) return false;
    const wchar_t* tail = path.c_str() + path.size() - 4;
    return tail[0] == L'.' && ToLowerAsciiChar(tail[1]) == L'l' && ToLowerAsciiChar(tail[2]) == L'n' &&
           ToLowerAsciiChar(tail[3]) == L'k';
}

void ResolveShellLink(IShellLinkW* shellLink, CLocalPathGate& gate, std::wstring& path) {
    // The gate is consulted before Load, so a shortcut on a network drive or a non-drive path is
    // never opened.
    if (!shellLink || !EndsWithLinkExtension(path) || !gate.Admits(path)) return;
    Microsoft::WRL::ComPtr<IPersistFile> file;
    if (FAILED(shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file.GetAddressOf())))) return;
    if (FAILED(file->Load(path.c_str(), STGM_READ))) return;
    wchar_t target[kPathRoom + 1] = {};
    if (FAILED(shellLink->GetPath(target, kPathRoom, nullptr, 0))) return;
    path.assign(target, wcsnlen(target, kPathRoom));
    // The target is lower-cased like the rest of the path.
    ToLowerAscii(path);
}

}  // namespace

KnownFolderSource MakeKnownFolderSource(KnownFolderPathFn shell, const ProcessPlatform& platform) {
    KnownFolderSource source;
    source.shell = shell;
    if (platform.wow64Process) {
        EnvironmentValue(L"ProgramW6432", source.nativeProgramFiles);
        EnvironmentValue(L"CommonProgramW6432", source.nativeCommonProgramFiles);
    }
    return source;
}

void ResolveUserAssistPath(IShellLinkW* shellLink, const KnownFolderSource& knownFolders, CLocalPathGate& gate,
                           std::wstring& path) {
    ExpandEnvironment(path);
    ToLowerAscii(path);
    ReplaceFolderPlaceholder(path);
    ReplaceKnownFolder(knownFolders, path);
    ResolveShellLink(shellLink, gate, path);
}

void ResolveUserAssistPath(IShellLinkW* shellLink, const KnownFolderSource& knownFolders, std::wstring& path) {
    // A fresh gate is made for each call, so drive types are asked about again each time; the
    // overload that takes a gate shares its cache across many paths.
    CLocalPathGate gate;
    ResolveUserAssistPath(shellLink, knownFolders, gate, path);
}

}  // namespace Qorvel
