// Owning wrapper for a BSTR; Detach hands ownership to a COM caller.
#pragma once

#include <windows.h>
#include <oleauto.h>
#include <string>
#include <utility>

namespace qv {

// Copy and assignment are deleted, so each BSTR has exactly one owner; moves pass it along through
// Detach.
class BStr {
public:
    BStr() noexcept = default;
    // Copies exactly text.size() units, so embedded nulls survive.
    explicit BStr(const std::wstring& text) : value_(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    explicit BStr(const wchar_t* text) : value_(text ? ::SysAllocString(text) : nullptr) {}
    BStr(const BStr&) = delete;
    BStr& operator=(const BStr&) = delete;
    BStr(BStr&& other) noexcept : value_(other.Detach()) {}
    // The self-move check keeps Reset from freeing the string it is about to take back.
    BStr& operator=(BStr&& other) noexcept {
        if (this != &other) Reset(other.Detach());
        return *this;
    }
    ~BStr() { Reset(); }

    BSTR Get() const noexcept { return value_; }
    BSTR Detach() noexcept { return std::exchange(value_, nullptr); }
    void Reset(BSTR value = nullptr) noexcept {
        BSTR old = std::exchange(value_, value);
        if (old) ::SysFreeString(old);
    }
    // Frees any held string first, so an out-parameter call writing into the slot leaks nothing.
    BSTR* Receive() noexcept {
        Reset();
        return &value_;
    }
    // Uses SysStringLen rather than a null scan, so embedded nulls are kept; an empty wrapper
    // gives an empty string.
    std::wstring Text() const { return value_ ? std::wstring(value_, ::SysStringLen(value_)) : std::wstring(); }

private:
    BSTR value_ = nullptr;
};

}  // namespace qv
