// File, device and environment fixtures for the UserAssist and path tests; each is undone when it goes,
// also when a test fails. The GUIDs and the letter rotation are written here again, independently of the
// code under test.
#pragma once

#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

#include "support/UserAssistRecord.h"

namespace qvtest {

constexpr const wchar_t* kWindows7Guid1 = L"{CEBFF5CD-ACE2-4F4F-9178-9926F41749EA}";
constexpr const wchar_t* kWindows7Guid2 = L"{F4E57C4B-2036-45F0-A9AB-443BCFE33D9F}";
constexpr const wchar_t* kOlderGuid1 = L"{0D6D4F41-2994-4BA0-8FEF-620E43CD2812}";
constexpr const wchar_t* kOlderGuid2 = L"{5E6AB780-7743-11CF-A12B-00AA004AE837}";
constexpr const wchar_t* kOlderGuid3 = L"{75048700-EF1F-11D0-9888-006097DEACF9}";

// A raw DOS device definition for a drive letter ("Q:"), removed afterwards.
class DosDeviceGuard {
public:
    DosDeviceGuard(const std::wstring& drive, const std::wstring& target);
    ~DosDeviceGuard();
    DosDeviceGuard(const DosDeviceGuard&) = delete;
    DosDeviceGuard& operator=(const DosDeviceGuard&) = delete;
    bool Valid() const { return defined_; }

private:
    std::wstring drive_, target_;
    bool defined_ = false;
};

// A folder tree created for the test and removed with all it holds.
class FolderGuard {
public:
    explicit FolderGuard(const std::wstring& path);
    ~FolderGuard();
    FolderGuard(const FolderGuard&) = delete;
    FolderGuard& operator=(const FolderGuard&) = delete;
    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};


// Letter rotation written independently of the code under test.
std::wstring Rot13(const std::wstring& text);

// Value data whose bytes outside the fields are a filler, so that a field read from elsewhere shows.
// Other sizes than the record's pad with the filler or cut.
inline std::string Windows7Data(uint32_t count, uint64_t fileTime, size_t size = Qorvel::kUserAssistWindows7Size) {
    UserAssistRecord record;
    record.runCount = count;
    record.lastRun = fileTime;
    return Windows7UserAssistData(record, size, '\x5A');
}
inline std::string OlderData(uint32_t storedCount, uint64_t fileTime, size_t size = Qorvel::kUserAssistOlderSize) {
    return OlderUserAssistData(storedCount, fileTime, size, '\x5A');
}

bool CreateEmptyFile(const std::wstring& path);
// Every missing folder of a path of any length.
bool CreateFolders(const std::wstring& path);
bool CreateShellLink(const std::wstring& linkPath, const std::wstring& target);
std::wstring FolderPathOf(int csidl);
std::wstring LowerAscii(std::wstring text);

// A drive letter with no DOS device yet, from the end of the alphabet; empty when none is free.
std::wstring FreeDriveLetter(const std::vector<std::wstring>& taken = {});

}  // namespace qvtest
