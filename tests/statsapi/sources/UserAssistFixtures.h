// Registry, file and device fixtures for the UserAssist and path tests; each is undone when it goes,
// also when a test fails.
#pragma once

#include <windows.h>
#include <cstdint>
#include <string>
#include <vector>

namespace uafixture {

constexpr const wchar_t* kWindows7Guid1 = L"{CEBFF5CD-ACE2-4F4F-9178-9926F41749EA}";
constexpr const wchar_t* kWindows7Guid2 = L"{F4E57C4B-2036-45F0-A9AB-443BCFE33D9F}";
constexpr const wchar_t* kOlderGuid1 = L"{0D6D4F41-2994-4BA0-8FEF-620E43CD2812}";
constexpr const wchar_t* kOlderGuid2 = L"{5E6AB780-7743-11CF-A12B-00AA004AE837}";
constexpr const wchar_t* kOlderGuid3 = L"{75048700-EF1F-11D0-9888-006097DEACF9}";

// A key below a root, created with every missing parent; the part that did not exist before is removed
// whole afterwards. A key that existed keeps everything but the values written through this guard.
class RegistryKeyGuard {
public:
    RegistryKeyGuard(HKEY root, const std::wstring& path);
    ~RegistryKeyGuard();
    RegistryKeyGuard(const RegistryKeyGuard&) = delete;
    RegistryKeyGuard& operator=(const RegistryKeyGuard&) = delete;

    bool Valid() const { return key_ != nullptr; }
    HKEY Key() const { return key_; }
    bool SetValue(const std::wstring& name, DWORD type, const void* data, DWORD size);
    bool SetBinary(const std::wstring& name, const std::string& bytes) {
        return SetValue(name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
    }

private:
    HKEY root_;
    HKEY key_ = nullptr;
    std::wstring createdTop_;  // empty when the whole path existed already
    std::vector<std::wstring> values_;
};

// The UserAssist "Count" key of a hive (a subkey name of HKEY_USERS) and GUID.
std::wstring CountKeyPath(const std::wstring& hive, const std::wstring& guid);

// The current user's hive name under HKEY_USERS (its SID text).
std::wstring CurrentUserHive();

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

// An environment variable of this process, restored afterwards.
class EnvironmentGuard {
public:
    EnvironmentGuard(const std::wstring& name, const std::wstring& value);
    ~EnvironmentGuard();
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

private:
    std::wstring name_, old_;
    bool hadOld_ = false;
};

// Letter rotation written independently of the code under test.
std::wstring Rot13(const std::wstring& text);

// Value data: a 72-byte record (count at 4, time at 60) or an older 16/8-byte one (stored count at 4,
// time at 8). Other sizes pad with a filler byte or cut.
std::string Windows7Data(uint32_t count, uint64_t fileTime, size_t size = 72);
std::string OlderData(uint32_t storedCount, uint64_t fileTime, size_t size = 16);

bool CreateEmptyFile(const std::wstring& path);
// Every missing folder of a path of any length.
bool CreateFolders(const std::wstring& path);
bool CreateShellLink(const std::wstring& linkPath, const std::wstring& target);
std::wstring FolderPathOf(int csidl);
std::wstring LowerAscii(std::wstring text);

// A drive letter with no DOS device yet, from the end of the alphabet; empty when none is free.
std::wstring FreeDriveLetter(const std::vector<std::wstring>& taken = {});

}  // namespace uafixture
