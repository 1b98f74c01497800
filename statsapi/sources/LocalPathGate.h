// Which recorded paths the reader may hand to the file system at all.
#pragma once

#include "common/FileHelpers.h"

#include <windows.h>

#include <string>
#include <unordered_map>

namespace Qorvel {

// UserAssist data of every user reaches the reader, so its paths are another user's text. Opening a path
// on another machine makes the system log on to it with this process's credentials, and a shortcut from
// there goes to the shell's parser. Only a full path on a drive letter whose drive is not a network drive
// may be opened or loaded: never a UNC path (in either slash form), a "\\?\" or "\\.\" path, a path on a
// mapped or substituted network drive, nor a path relative to a current folder or drive, which may itself
// lie on a share. Each drive letter's type is asked once per gate.
class CLocalPathGate {
public:
    explicit CLocalPathGate(DriveTypeQuery driveType = ::GetDriveTypeW) : driveType_(driveType) {}

    bool Admits(const std::wstring& path);

private:
    DriveTypeQuery driveType_;
    std::unordered_map<wchar_t, bool> local_;  // upper-case drive letter -> not a network drive
};

}  // namespace Qorvel
