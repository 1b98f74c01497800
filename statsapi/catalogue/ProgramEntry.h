// One installed program of the catalogue, as read from its Uninstall registration.
#pragma once

#include "common/TimeHelpers.h"

#include <string>
#include <vector>

namespace Qorvel {

struct ProgramEntry {
    std::wstring identifier;  // upper-case: key prefix + Uninstall subkey name
    std::wstring displayName;
    bool windowsInstaller = false;
    bool hidden = false;
    std::wstring productCode;   // Windows Installer products only
    std::wstring localPackage;  // cached installer package
    std::vector<ProgramEntry> children;  // registrations folded under this one
    std::wstring installLocation;  // empty when missing or a bare Program Files folder
    std::wstring publisher;
    std::wstring uninstallString;
    std::wstring iconLocation;
    std::wstring displayVersion;
    TimeValue installDate = kNoTime;
    std::wstring parentDisplayName;
};

// The one entry with nothing in it, shared by the whole process; searches return it for "not found".
const ProgramEntry& EmptyProgramEntry();

}  // namespace Qorvel
