// Owner of memory that a system call allocated with LocalAlloc (CommandLineToArgvW, FormatMessage,
// ConvertStringSidToSid, security descriptors).
#pragma once

#include <windows.h>

#include "winsupport/UniqueResource.h"

namespace qv {

template <typename T>
struct LocalMemoryTraits {
    using Type = T;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type p) noexcept { return p != nullptr; }
    static void Close(Type p) noexcept { ::LocalFree(reinterpret_cast<HLOCAL>(p)); }
};

template <typename T>
using UniqueLocal = UniqueResource<LocalMemoryTraits<T>>;

}  // namespace qv
