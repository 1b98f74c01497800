// A string that the RPC runtime allocated, released with the runtime's own function.
#pragma once

#include <windows.h>
#include <rpc.h>
#include <string>

namespace qvrpc {

class RpcString {
public:
    RpcString() = default;
    RpcString(const RpcString&) = delete;
    RpcString& operator=(const RpcString&) = delete;
    ~RpcString() {
        if (value_) ::RpcStringFreeW(&value_);
    }
    RPC_WSTR* Receive() { return &value_; }
    const wchar_t* Get() const { return reinterpret_cast<const wchar_t*>(value_); }
    std::wstring Text() const { return value_ ? std::wstring(Get()) : std::wstring(); }

private:
    RPC_WSTR value_ = nullptr;
};

}  // namespace qvrpc
