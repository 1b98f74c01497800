// Where a program's icon can be found besides its own registration, and the uniform "path,index" form.
#pragma once

#include "catalogue/ProgramEntry.h"
#include "common/FileHelpers.h"
#include "sources/LocalPathGate.h"
#include "winsupport/RegKey.h"

#include <string>

namespace Qorvel {

// The suite's table of icon paths, one subkey per executable file name (HKLM, 32-bit view).
constexpr const wchar_t* kSuiteIconPathsKey = L"Software\\Norvane\\Velk2014\\IconPaths\\";

// The App Paths registration of an executable named after the program, as "path,0"; else empty.
std::wstring FindAppPathsIcon(const ProgramEntry& entry);

// The icon location the suite registered for the executable's file name; else empty.
std::wstring FindSuiteIconPath(const std::wstring& fileName);

// The two registry tables above, opened once for a pass over many entries (HKLM, 32-bit view); a table
// that does not exist gives no icon.
class CIconTables {
public:
    CIconTables();
    std::wstring AppPathsIcon(const ProgramEntry& entry) const;
    std::wstring SuiteIconPath(const std::wstring& fileName) const;

private:
    qv::RegKey appPaths_;
    qv::RegKey suiteIconPaths_;
};

// Rewrites an icon location naming an existing file (possibly without its ".exe" or ".dll") as "path,index".
// Existence is asked through the query with critical-error boxes off (QuietFileAttributes), and only of
// paths the gate admits: the locations come from every user's registrations, and a look at a network path
// would offer this process's credentials to that machine. Any other location stays as it is.
void NormalizeIconLocation(std::wstring& location, CLocalPathGate& gate, FileAttributesQuery query = ::GetFileAttributesW);
// The same with a gate of its own that asks the system for drive types.
void NormalizeIconLocation(std::wstring& location, FileAttributesQuery query = ::GetFileAttributesW);

}  // namespace Qorvel
