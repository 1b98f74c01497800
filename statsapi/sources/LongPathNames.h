#pragma once

#include "common/FileHelpers.h"

#include <windows.h>

#include <string>
#include <unordered_map>

namespace Qorvel {

// The long form of existing paths for one run over many paths. It gives what GetLongPathNameW gives (every
// component must exist; one that could be a short name is replaced by the long name the folder lists for
// it, any other stays as written), but lists each folder once and
// answers from that listing: asking the file system per component costs a folder scan per call on some
// systems. Only folders that hold a component which could be a short name are listed: any other component
// stays as written, and the existence of the whole path is asked once instead. Paths it cannot answer from
// listings (relative, network, wildcards, "." or "..", a name the listing lacks) go to GetLongPathNameW
// itself, once the path is known to exist.
//
// Only folders of local fixed drives are listed: on a network, removable or optical drive a listing would
// read whole folders (over the network, or wake a drive) for one name, so those paths go to the system.
// Every lookup runs with critical-error boxes off for the calling thread ("no disk in the drive").
class CLongPathNames {
public:
    explicit CLongPathNames(DriveTypeQuery driveType = ::GetDriveTypeW,
                           FileAttributesQuery fileAttributes = ::GetFileAttributesW)
        : driveType_(driveType), fileAttributes_(fileAttributes) {}

    // False when no long form is known; `path` is then left as it was.
    bool ToLongPath(std::wstring& path);
    // The same for a caller that needs the path to exist, also giving the attributes of what it names (from
    // the listing where it was answered there): INVALID_FILE_ATTRIBUTES, and false without asking further,
    // when it does not exist. A path that exists but has no long form here (one too long for the usual
    // room) gives false with its attributes.
    bool ToLongPath(std::wstring& path, DWORD& attributes);

    // How many folders were listed so far.
    size_t FoldersListed() const { return folders_.size(); }

private:
    struct ListedName {
        std::wstring name;
        DWORD attributes;
    };
    using Listing = std::unordered_map<std::wstring, ListedName>;  // folded name -> long name
    const Listing& ListFolder(const std::wstring& folder, const std::wstring& foldedFolder);
    bool IsLocalFixedDrive(wchar_t letter);
    bool FromSystem(std::wstring& path, DWORD& attributes);

    DriveTypeQuery driveType_;
    FileAttributesQuery fileAttributes_;
    std::unordered_map<wchar_t, bool> fixedDrives_;  // upper-case drive letter -> local fixed drive
    std::unordered_map<std::wstring, Listing> folders_;  // keyed by folded long folder path
};

// The long form by GetLongPathNameW alone. A path too long for the usual 260-character room is not given to
// it (some implementations overrun their own fixed buffers on such input) and stays as it is; a long form
// that needs more room than usual is fetched whole.
bool SystemLongPath(std::wstring& path);

}  // namespace Qorvel
