#include "support/ScratchKey.h"

#include <algorithm>

namespace qvtest {

void DeleteTreeInView(HKEY parent, const std::wstring& name, REGSAM view) {
    {
        qv::RegKey key;
        if (key.Open(parent, name.c_str(), KEY_READ | KEY_WRITE | view) != ERROR_SUCCESS) return;
        // Room for the longest name the key holds: Wine takes 256 characters where Windows stops at 255,
        // and an enumeration that stopped at a name it could not hold left the rest of the tree.
        DWORD longest = 0;
        if (::RegQueryInfoKeyW(key.Get(), nullptr, nullptr, nullptr, nullptr, &longest, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            longest = 0;
        std::vector<wchar_t> child(std::max<DWORD>(longest, 2048) + 1);
        std::vector<std::wstring> children;
        // A name that still does not fit is skipped, and the others go all the same; a key that keeps
        // failing ends the walk.
        for (DWORD i = 0, failures = 0; failures < 64; ++i) {
            DWORD chars = static_cast<DWORD>(child.size());
            const LONG rc = ::RegEnumKeyExW(key.Get(), i, child.data(), &chars, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS) break;
            if (rc != ERROR_SUCCESS) {
                ++failures;
                continue;
            }
            failures = 0;
            children.emplace_back(child.data(), chars);
        }
        for (const auto& c : children) DeleteTreeInView(key.Get(), c, view);
    }
    ::RegDeleteKeyExW(parent, name.c_str(), view, 0);
}

ScratchKey::ScratchKey(HKEY root, const std::wstring& path, REGSAM view, Existing existing)
    : root_(root), path_(path), view_(view) {
    // The first component that does not exist yet: that one (and its tree) is ours to remove.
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
    if (existing == Existing::Refuse && created_.empty()) return;
    DWORD disposition = 0;
    if (key_.Create(root, path.c_str(), KEY_ALL_ACCESS | view, &disposition) != ERROR_SUCCESS) return;
    // Made meanwhile by somebody else: not ours to change.
    if (existing == Existing::Refuse && disposition != REG_CREATED_NEW_KEY) {
        key_.Reset();
        created_.clear();
    }
}

ScratchKey::~ScratchKey() {
    if (key_ && created_.empty()) {
        for (const EarlierValue& value : earlier_) {
            if (value.existed)
                ::RegSetValueExW(key_.Get(), value.name.c_str(), 0, value.type, value.data.data(),
                                 static_cast<DWORD>(value.data.size()));
            else
                ::RegDeleteValueW(key_.Get(), value.name.c_str());
        }
    }
    key_.Reset();
    if (created_.empty()) return;
    size_t slash = created_.rfind(L'\\');
    qv::RegKey parent;
    std::wstring parentPath = slash == std::wstring::npos ? std::wstring() : created_.substr(0, slash);
    std::wstring child = slash == std::wstring::npos ? created_ : created_.substr(slash + 1);
    if (parent.Open(root_, parentPath.empty() ? nullptr : parentPath.c_str(), KEY_ALL_ACCESS | view_) == ERROR_SUCCESS)
        DeleteTreeInView(parent.Get(), child, view_);
}

void ScratchKey::Remember(const std::wstring& name) {
    if (!created_.empty()) return;  // the whole tree goes anyway
    for (const EarlierValue& value : earlier_)
        if (value.name == name) return;  // the first write holds the earlier data
    EarlierValue value;
    value.name = name;
    DWORD size = 0;
    if (::RegQueryValueExW(key_.Get(), name.c_str(), nullptr, &value.type, nullptr, &size) == ERROR_SUCCESS) {
        value.data.resize(size);
        value.existed = ::RegQueryValueExW(key_.Get(), name.c_str(), nullptr, &value.type, value.data.data(), &size) ==
                        ERROR_SUCCESS;
        value.data.resize(size);
    }
    earlier_.push_back(std::move(value));
}

bool ScratchKey::SetValue(const wchar_t* name, DWORD type, const void* data, DWORD bytes) {
    if (!key_) return false;
    Remember(name ? name : L"");
    return ::RegSetValueExW(key_.Get(), name, 0, type, static_cast<const BYTE*>(data), bytes) == ERROR_SUCCESS;
}

}  // namespace qvtest
