// Registry keys made for one test and removed with everything below them when the guard goes, also when
// the test fails. Only the part of the path that did not exist before is removed.
#pragma once

#include "winsupport/RegKey.h"

#include <windows.h>
#include <string>
#include <vector>

namespace qvtest {

// Removes parent\name and everything below it, every key opened in the given view: RegDeleteTreeW would
// open the subkeys without the view flag, which a 32-bit process on 64-bit Windows has redirected to
// the 32-bit view (a 64-bit view key would stay, or its 32-bit twin go).
inline void DeleteTreeInView(HKEY parent, const std::wstring& name, REGSAM view) {
    {
        qv::RegKey key;
        if (key.Open(parent, name.c_str(), KEY_READ | KEY_WRITE | view) != ERROR_SUCCESS) return;
        std::vector<std::wstring> children;
        wchar_t child[256];
        for (DWORD i = 0;; ++i) {
            DWORD chars = 256;
            if (::RegEnumKeyExW(key.Get(), i, child, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            children.emplace_back(child, chars);
        }
        for (const auto& c : children) DeleteTreeInView(key.Get(), c, view);
    }
    ::RegDeleteKeyExW(parent, name.c_str(), view, 0);
}

class TestKey {
public:
    TestKey(HKEY root, const std::wstring& path, REGSAM view = 0) : root_(root), view_(view) {
        // Find the first component that does not exist yet: that one (and its tree) is ours to remove.
        size_t pos = 0;
        for (;;) {
            size_t slash = path.find(L'\\', pos);
            std::wstring prefix = path.substr(0, slash);
            qv::RegKey probe;
            if (probe.Open(root, prefix.c_str(), KEY_READ | view) != ERROR_SUCCESS) {
                created_ = prefix;
                break;
            }
            if (slash == std::wstring::npos) break;
            pos = slash + 1;
        }
        static_cast<void>(key_.Create(root, path.c_str(), KEY_ALL_ACCESS | view));
    }
    ~TestKey() {
        key_.Reset();
        if (created_.empty()) return;
        size_t slash = created_.rfind(L'\\');
        qv::RegKey parent;
        std::wstring parentPath = slash == std::wstring::npos ? std::wstring() : created_.substr(0, slash);
        std::wstring child = slash == std::wstring::npos ? created_ : created_.substr(slash + 1);
        if (parent.Open(root_, parentPath.empty() ? nullptr : parentPath.c_str(), KEY_ALL_ACCESS | view_) == ERROR_SUCCESS)
            DeleteTreeInView(parent.Get(), child, view_);
    }
    TestKey(const TestKey&) = delete;
    TestKey& operator=(const TestKey&) = delete;

    HKEY Get() const { return key_.Get(); }
    bool Valid() const { return static_cast<bool>(key_); }

    TestKey& Text(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
        ::RegSetValueExW(key_.Get(), name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        return *this;
    }
    TestKey& Dword(const wchar_t* name, DWORD value) {
        ::RegSetValueExW(key_.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
        return *this;
    }
    TestKey& Raw(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
        ::RegSetValueExW(key_.Get(), name, 0, type, static_cast<const BYTE*>(data), bytes);
        return *this;
    }

private:
    HKEY root_;
    REGSAM view_;
    std::wstring created_;
    qv::RegKey key_;
};

// Creates (without a guard of its own) a subkey below a guarded key, with its values set by the caller.
class SubKey {
public:
    SubKey(HKEY parent, const std::wstring& name, REGSAM view = 0) {
        static_cast<void>(key_.Create(parent, name.c_str(), KEY_ALL_ACCESS | view));
    }
    HKEY Get() const { return key_.Get(); }
    SubKey& Text(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
        ::RegSetValueExW(key_.Get(), name, 0, type, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        return *this;
    }
    SubKey& Dword(const wchar_t* name, DWORD value) {
        ::RegSetValueExW(key_.Get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
        return *this;
    }
    SubKey& Raw(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
        ::RegSetValueExW(key_.Get(), name, 0, type, static_cast<const BYTE*>(data), bytes);
        return *this;
    }

private:
    qv::RegKey key_;
};

}  // namespace qvtest
