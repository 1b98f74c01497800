// Registry keys made for one test and removed with everything below them when the guard goes.
#pragma once

#include <windows.h>
#include <string>

#include "winsupport/RegKey.h"

namespace qvtest {

class ScratchKey {
public:
    // Creates parent\subkey, which must not exist yet (a leftover of somebody else is never taken over).
    ScratchKey(HKEY parent, std::wstring subkey) : parent_(parent), subkey_(std::move(subkey)) {
        DWORD disposition = 0;
        if (key_.Create(parent_, subkey_.c_str(), KEY_ALL_ACCESS, &disposition) != ERROR_SUCCESS) return;
        if (disposition != REG_CREATED_NEW_KEY) {
            key_.Reset();  // not ours: leave it alone
            return;
        }
        owned_ = true;
    }
    ~ScratchKey() {
        key_.Reset();
        if (owned_) ::RegDeleteTreeW(parent_, subkey_.c_str());
    }
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;

    bool Ok() const { return owned_; }
    HKEY Get() const { return key_.Get(); }
    const std::wstring& Name() const { return subkey_; }

private:
    HKEY parent_;
    std::wstring subkey_;
    qv::RegKey key_;
    bool owned_ = false;
};

// A name no other run uses at the same time.
inline std::wstring UniqueName(const wchar_t* stem) {
    return std::wstring(stem) + L"-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(::GetTickCount());
}

}  // namespace qvtest
