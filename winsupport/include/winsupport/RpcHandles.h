// Owners of what the RPC runtime hands out: strings and binding handles.
#pragma once

#include <windows.h>
#include <rpc.h>

#include <string>

#include "winsupport/UniqueResource.h"

namespace qv {

struct RpcStringTraits {
    using Type = RPC_WSTR;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type s) noexcept { return s != nullptr; }
    static void Close(Type s) noexcept { ::RpcStringFreeW(&s); }
};

struct RpcBindingTraits {
    using Type = RPC_BINDING_HANDLE;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type b) noexcept { return b != nullptr; }
    static void Close(Type b) noexcept { ::RpcBindingFree(&b); }
};

using UniqueRpcBinding = UniqueResource<RpcBindingTraits>;

// A string that the RPC runtime allocated.
class RpcString : public UniqueResource<RpcStringTraits> {
public:
    const wchar_t* Chars() const noexcept { return reinterpret_cast<const wchar_t*>(Get()); }
    std::wstring Text() const { return Get() ? std::wstring(Chars()) : std::wstring(); }
};

}  // namespace qv
