#pragma once

#include <windows.h>

#include <string>
#include <unordered_map>

// The long form of existing paths for one run over many paths. It gives what GetLongPathNameW gives (every
// component must exist; one that could be a short name is replaced by the long name the folder lists for
// it, any other stays as written), but lists each folder once and
// answers from that listing: asking the file system per component costs a folder scan per call on some
// systems. Paths it cannot answer from listings (relative, network, wildcards, "." or "..", a name the
// listing lacks) go to GetLongPathNameW itself.
//
// Only folders of local fixed drives are listed: on a network, removable or optical drive a listing would
// read whole folders (over the network, or wake a drive) for one name, so those paths go to the system.
class CLongPathNames {
public:
    // The type of a drive from its root ("c:\"), as GetDriveTypeW answers.
    using DriveTypeQuery = UINT(WINAPI*)(LPCWSTR root);
    explicit CLongPathNames(DriveTypeQuery driveType = ::GetDriveTypeW) : driveType_(driveType) {}

    // False when no long form is known; `path` is then left as it was.
    bool ToLongPath(std::wstring& path);

    // How many folders were listed so far.
    size_t FoldersListed() const { return folders_.size(); }

private:
    using Listing = std::unordered_map<std::wstring, std::wstring>;  // folded name -> long name
    const Listing& ListFolder(const std::wstring& folder, const std::wstring& foldedFolder);
    bool IsLocalFixedDrive(wchar_t letter);

    DriveTypeQuery driveType_;
    std::unordered_map<wchar_t, bool> fixedDrives_;  // upper-case drive letter -> local fixed drive
    std::unordered_map<std::wstring, Listing> folders_;  // keyed by folded long folder path
};

// The long form by GetLongPathNameW alone. A path too long for the usual 260-character room is not given to
// it (some implementations overrun their own fixed buffers on such input) and stays as it is; a long form
// that needs more room than usual is fetched whole.
bool SystemLongPath(std::wstring& path);
