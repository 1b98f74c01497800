#include "UserAssistFixtures.h"

#include "common/FileHelpers.h"
#include "winsupport/UniqueHandle.h"
#include "support/TempFolder.h"

#include <objbase.h>
#include <sddl.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <cstring>

namespace uafixture {

RegistryKeyGuard::RegistryKeyGuard(HKEY root, const std::wstring& path) : root_(root) {
    // Find the first part of the path that is missing: that part and everything below go afterwards.
    size_t pos = 0;
    for (;;) {
        size_t next = path.find(L'\\', pos);
        std::wstring prefix = path.substr(0, next);
        HKEY probe = nullptr;
        if (::RegOpenKeyExW(root, prefix.c_str(), 0, KEY_READ, &probe) == ERROR_SUCCESS) {
            ::RegCloseKey(probe);
        } else {
            createdTop_ = prefix;
            break;
        }
        if (next == std::wstring::npos) break;
        pos = next + 1;
    }
    if (::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr) != ERROR_SUCCESS)
        key_ = nullptr;
}

RegistryKeyGuard::~RegistryKeyGuard() {
    if (key_) {
        if (createdTop_.empty())
            for (const std::wstring& name : values_) ::RegDeleteValueW(key_, name.c_str());
        ::RegCloseKey(key_);
    }
    if (!createdTop_.empty()) ::RegDeleteTreeW(root_, createdTop_.c_str());
}

bool RegistryKeyGuard::SetValue(const std::wstring& name, DWORD type, const void* data, DWORD size) {
    if (!key_) return false;
    values_.push_back(name);
    return ::RegSetValueExW(key_, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
}

std::wstring CountKeyPath(const std::wstring& hive, const std::wstring& guid) {
    return hive + L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist\\" + guid + L"\\Count";
}

std::wstring CurrentUserHive() {
    qv::UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return {};
    std::vector<BYTE> buffer(512);
    DWORD size = 0;
    if (!::GetTokenInformation(token.Get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size))
        return {};
    wchar_t* text = nullptr;
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

DosDeviceGuard::DosDeviceGuard(const std::wstring& drive, const std::wstring& target) : drive_(drive), target_(target) {
    defined_ = ::DefineDosDeviceW(DDD_RAW_TARGET_PATH, drive_.c_str(), target_.c_str()) != FALSE;
}

DosDeviceGuard::~DosDeviceGuard() {
    if (defined_)
        ::DefineDosDeviceW(DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE | DDD_RAW_TARGET_PATH, drive_.c_str(),
                           target_.c_str());
}

FolderGuard::FolderGuard(const std::wstring& path) : path_(path) {
    qvtest::RemoveTree(path_);
    CreateDirectoryPath(path_);
}

FolderGuard::~FolderGuard() { qvtest::RemoveTree(path_); }

EnvironmentGuard::EnvironmentGuard(const std::wstring& name, const std::wstring& value) : name_(name) {
    std::vector<wchar_t> buffer(32768);
    DWORD n = ::GetEnvironmentVariableW(name_.c_str(), buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n > 0 && n < buffer.size()) {
        hadOld_ = true;
        old_.assign(buffer.data(), n);
    }
    ::SetEnvironmentVariableW(name_.c_str(), value.c_str());
}

EnvironmentGuard::~EnvironmentGuard() { ::SetEnvironmentVariableW(name_.c_str(), hadOld_ ? old_.c_str() : nullptr); }

std::wstring Rot13(const std::wstring& text) {
    std::wstring out = text;
    for (wchar_t& c : out) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(L'a' + (c - L'a' + 13) % 26);
        else if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(L'A' + (c - L'A' + 13) % 26);
    }
    return out;
}

namespace {

void Put32(std::string& data, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        if (offset + i < data.size()) data[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void Put64(std::string& data, size_t offset, uint64_t value) {
    Put32(data, offset, static_cast<uint32_t>(value));
    Put32(data, offset + 4, static_cast<uint32_t>(value >> 32));
}

}  // namespace

std::string Windows7Data(uint32_t count, uint64_t fileTime, size_t size) {
    std::string data(size, '\x5A');  // filler: no field may be read from elsewhere
    Put32(data, 4, count);
    Put64(data, 60, fileTime);
    return data;
}

std::string OlderData(uint32_t storedCount, uint64_t fileTime, size_t size) {
    std::string data(size, '\x5A');
    Put32(data, 4, storedCount);
    Put64(data, 8, fileTime);
    return data;
}

bool CreateEmptyFile(const std::wstring& path) { return qvtest::WriteFileBytes(path, "MZ"); }

bool CreateFolders(const std::wstring& path) {
    for (size_t pos = path.find(L'\\', 3); pos != std::wstring::npos; pos = path.find(L'\\', pos + 1))
        ::CreateDirectoryW(path.substr(0, pos).c_str(), nullptr);
    ::CreateDirectoryW(path.c_str(), nullptr);
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool CreateShellLink(const std::wstring& linkPath, const std::wstring& target) {
    Microsoft::WRL::ComPtr<IShellLinkW> link;
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                  reinterpret_cast<void**>(link.GetAddressOf()))))
        return false;
    if (FAILED(link->SetPath(target.c_str()))) return false;
    Microsoft::WRL::ComPtr<IPersistFile> file;
    if (FAILED(link.As(&file))) return false;
    return SUCCEEDED(file->Save(linkPath.c_str(), TRUE));
}

std::wstring FolderPathOf(int csidl) {
    wchar_t path[MAX_PATH + 1] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_DEFAULT, path))) return {};
    return path;
}

std::wstring LowerAscii(std::wstring text) {
    for (wchar_t& c : text)
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    return text;
}

std::wstring FreeDriveLetter(const std::vector<std::wstring>& taken) {
    for (wchar_t letter = L'Y'; letter >= L'D'; --letter) {
        std::wstring drive{letter, L':'};
        bool used = false;
        for (const std::wstring& t : taken) used = used || t == drive;
        if (used) continue;
        wchar_t target[1024];
        if (::QueryDosDeviceW(drive.c_str(), target, 1024) == 0) return drive;
    }
    return {};
}

}  // namespace uafixture
