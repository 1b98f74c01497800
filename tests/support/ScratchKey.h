// Registry keys made for one test and undone when the guard goes, also when the test fails.
#pragma once

#include <windows.h>
#include <string>
#include <vector>

#include "winsupport/RegKey.h"

namespace qvtest {

// Value setters shared by the guarded key and its unguarded subkeys; each returns the key for chaining.
template <typename Key>
class ValueSetters {
public:
    Key& Text(const wchar_t* name, const std::wstring& value, DWORD type = REG_SZ) {
        Self().SetValue(name, type, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
        return Self();
    }
    Key& Dword(const wchar_t* name, DWORD value) {
        Self().SetValue(name, REG_DWORD, &value, sizeof(value));
        return Self();
    }
    Key& Raw(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
        Self().SetValue(name, type, data, bytes);
        return Self();
    }
    Key& Binary(const std::wstring& name, const std::string& bytes) {
        Self().SetValue(name.c_str(), REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
        return Self();
    }

private:
    Key& Self() { return static_cast<Key&>(*this); }
};

// Removes parent\name and everything below it, every key opened in the given view: RegDeleteTreeW would
// open the subkeys without the view flag, which a 32-bit process on 64-bit Windows has redirected to
// the 32-bit view (a 64-bit view key would stay, or its 32-bit twin go).
void DeleteTreeInView(HKEY parent, const std::wstring& name, REGSAM view);

// A key below a root, created with every missing parent. The part of the path that did not exist before
// goes whole afterwards; in a key that existed, the values written through the guard get their earlier
// data back (or go, when they were new).
class ScratchKey : public ValueSetters<ScratchKey> {
public:
    enum class Existing { Use, Refuse };  // Refuse: a key that exists already (somebody else's) is left alone

    ScratchKey(HKEY root, const std::wstring& path, REGSAM view = 0, Existing existing = Existing::Use);
    ~ScratchKey();
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;

    bool Valid() const { return static_cast<bool>(key_); }
    HKEY Get() const { return key_.Get(); }
    const std::wstring& Path() const { return path_; }

    bool SetValue(const wchar_t* name, DWORD type, const void* data, DWORD bytes);
    bool SetValue(const std::wstring& name, DWORD type, const void* data, DWORD bytes) {
        return SetValue(name.c_str(), type, data, bytes);
    }

private:
    struct EarlierValue {
        std::wstring name;
        bool existed = false;
        DWORD type = REG_NONE;
        std::vector<BYTE> data;
    };
    void Remember(const std::wstring& name);

    HKEY root_;
    std::wstring path_;
    REGSAM view_;
    std::wstring created_;  // the first part of the path that was missing; empty when all of it existed
    std::vector<EarlierValue> earlier_;
    qv::RegKey key_;
};

// A subkey created below a guarded key (which removes it), with its values set by the caller.
class SubKey : public ValueSetters<SubKey> {
public:
    // A key that could not be made stays empty; the setters then fail and say so.
    SubKey(HKEY parent, const std::wstring& name, REGSAM view = 0) {
        static_cast<void>(key_.Create(parent, name.c_str(), KEY_ALL_ACCESS | view));
    }
    HKEY Get() const { return key_.Get(); }
    bool SetValue(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
        return ::RegSetValueExW(key_.Get(), name, 0, type, static_cast<const BYTE*>(data), bytes) == ERROR_SUCCESS;
    }

private:
    qv::RegKey key_;
};

}  // namespace qvtest
