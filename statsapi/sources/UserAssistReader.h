#pragma once

#include "winsupport/UniqueHandle.h"
#include "winsupport/ComApartment.h"
#include "common/FileHelpers.h"
#include "sources/LocalPathGate.h"
#include "sources/LongPathNames.h"
#include "sources/PathResolution.h"
#include "sources/UserAssistEntry.h"
#include "sources/UserAssistLayout.h"

#include <windows.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <string>
#include <vector>

namespace Qorvel {

// The context of one UserAssist run. It initialises COM on the constructing thread (and ends that only when
// its own call succeeded), and holds the shell link object and the known-folder source that path
// resolution uses; the link object and the shell's entry may be missing. Use it on the thread that made it.
class CUserAssistReader {
public:
    CUserAssistReader();
    // The same with the given link object (may be null) and drive and file queries in place of the
    // system's: tests see through them what a run asks of the file system.
    CUserAssistReader(Microsoft::WRL::ComPtr<IShellLinkW> shellLink, DriveTypeQuery driveType,
                      FileAttributesQuery fileAttributes);
    CUserAssistReader(const CUserAssistReader&) = delete;
    CUserAssistReader& operator=(const CUserAssistReader&) = delete;

    bool ComInitialized() const noexcept { return com_.Succeeded(); }
    IShellLinkW* ShellLink() const noexcept { return shellLink_.Get(); }
    const KnownFolderSource& KnownFolders() const noexcept { return knownFolders_; }
    DriveTypeQuery DriveType() const noexcept { return driveType_; }
    FileAttributesQuery FileAttributes() const noexcept { return fileAttributes_; }

private:
    // Destroyed in reverse: the link object first, then the library, COM last.
    qv::ComApartment com_;
    qv::UniqueModule shell_;
    KnownFolderSource knownFolders_;
    Microsoft::WRL::ComPtr<IShellLinkW> shellLink_;
    DriveTypeQuery driveType_ = ::GetDriveTypeW;
    FileAttributesQuery fileAttributes_ = ::GetFileAttributesW;
};

// Every program file named in the UserAssist data of all hives under HKEY_USERS, merged by path.
// Pass `entries` in empty. Always true: what cannot be read only gives fewer entries.
bool ReadUserAssist(CUserAssistReader& reader, std::vector<UserAssistEntry>& entries);

// The same over the given hive names (subkeys of HKEY_USERS) with the given layout.
bool ReadUserAssist(CUserAssistReader& reader, UserAssistLayout layout, const std::vector<std::wstring>& hives,
                    std::vector<UserAssistEntry>& entries);

// Steps after resolution: only a path the gate admits, an existing file (not a folder), its long form in
// ASCII lower case. False when the path names no program file, and then a path the gate refuses was not
// handed to the file system. A path too long for the usual room is kept whole, never cut.
bool FinishUserAssistPath(std::wstring& path, CLocalPathGate& gate, CLongPathNames& longNames);

}  // namespace Qorvel
