#pragma once

#include "sources/LocalPathGate.h"

#include <windows.h>
#include <shobjidl.h>
#include <string>

namespace Qorvel {

// The shell's SHGetKnownFolderPath, looked up at run time (absent before Vista).
using KnownFolderPathFn = HRESULT(WINAPI*)(REFGUID folderId, DWORD flags, HANDLE token, PWSTR* path);

// Turns a program path as UserAssist records it into a plain file path, in place: environment variables,
// lower-casing, the "%csidlN%" folder placeholder, a leading known-folder GUID, then a shell link's target.
// Parts that cannot be resolved stay as they are. Either helper may be null. A shell link is loaded only from
// a path the gate admits; any other stays as it is, unopened.
void ResolveUserAssistPath(IShellLinkW* shellLink, KnownFolderPathFn knownFolderPath, CLocalPathGate& gate,
                           std::wstring& path);
// The same with a gate of its own that asks the system for drive types.
void ResolveUserAssistPath(IShellLinkW* shellLink, KnownFolderPathFn knownFolderPath, std::wstring& path);

}  // namespace Qorvel
