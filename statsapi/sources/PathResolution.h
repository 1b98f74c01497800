#pragma once

#include <windows.h>
#include <shobjidl.h>
#include <string>

namespace Qorvel {

// The shell's SHGetKnownFolderPath, looked up at run time (absent before Vista).
using KnownFolderPathFn = HRESULT(WINAPI*)(REFGUID folderId, DWORD flags, HANDLE token, PWSTR* path);

// Turns a program path as UserAssist records it into a plain file path, in place: environment variables,
// lower-casing, the "%csidlN%" folder placeholder, a leading known-folder GUID, then a shell link's target.
// Parts that cannot be resolved stay as they are. Either helper may be null.
void ResolveUserAssistPath(IShellLinkW* shellLink, KnownFolderPathFn knownFolderPath, std::wstring& path);

}  // namespace Qorvel
