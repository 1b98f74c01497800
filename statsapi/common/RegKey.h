// Owning wrapper for an open registry key.
#pragma once

#include <windows.h>
#include <utility>

namespace qv {

class RegKey {
public:
    RegKey() noexcept = default;
    // Takes ownership of the handle; the destructor closes it.
    explicit RegKey(HKEY key) noexcept : key_(key) {}
    RegKey(const RegKey&) = delete;
    RegKey& operator=(const RegKey&) = delete;
    RegKey(RegKey&& other) noexcept : key_(other.Release()) {}
    // The self-move check keeps Reset from closing the key it is about to take back.
    RegKey& operator=(RegKey&& other) noexcept {
        if (this != &other) Reset(other.Release());
        return *this;
    }
    ~RegKey() { Reset(); }

    // RegOpenKeyExW; the result is the Win32 code of the call.
    LONG Open(HKEY parent, const wchar_t* subkey, REGSAM access) noexcept {
        // Any key already held is closed before the call, so reopening never leaks the earlier
        // handle.
        Reset();
        return ::RegOpenKeyExW(parent, subkey, 0, access, &key_);
    }
    // RegCreateKeyExW with default options.
    LONG Create(HKEY parent, const wchar_t* subkey, REGSAM access, DWORD* disposition = nullptr) noexcept {
        Reset();
        // A non-null disposition lets the caller tell a newly made key from an existing one.
        return ::RegCreateKeyExW(parent, subkey, 0, nullptr, 0, access, nullptr, &key_, disposition);
    }

    HKEY Get() const noexcept { return key_; }
    explicit operator bool() const noexcept { return key_ != nullptr; }
    // Hands the handle to the caller without closing it, leaving this wrapper empty.
    HKEY Release() noexcept { return std::exchange(key_, nullptr); }
    void Reset(HKEY key = nullptr) noexcept {
        HKEY old = std::exchange(key_, key);
        if (old) ::RegCloseKey(old);
    }
    // Closes any held key first, so an API writing through the pointer leaks nothing.
    HKEY* Receive() noexcept {
        Reset();
        return &key_;
    }

private:
    HKEY key_ = nullptr;
};

}  // namespace qv
