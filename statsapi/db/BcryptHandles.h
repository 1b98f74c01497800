// Owning wrappers for CNG objects.
#pragma once

#include <windows.h>
#include <bcrypt.h>

#include "common/UniqueHandle.h"

namespace qv {

// Null means none for every CNG wrapper here; providers are closed with flags 0.
struct BcryptAlgTraits {
    using Type = BCRYPT_ALG_HANDLE;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type h) noexcept { return h != nullptr; }
    static void Close(Type h) noexcept { ::BCryptCloseAlgorithmProvider(h, 0); }
};

// Keys are released with BCryptDestroyKey.
struct BcryptKeyTraits {
    using Type = BCRYPT_KEY_HANDLE;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type h) noexcept { return h != nullptr; }
    static void Close(Type h) noexcept { ::BCryptDestroyKey(h); }
};

// Hash objects are released with BCryptDestroyHash.
struct BcryptHashTraits {
    using Type = BCRYPT_HASH_HANDLE;
    static Type Invalid() noexcept { return nullptr; }
    static bool IsValid(Type h) noexcept { return h != nullptr; }
    static void Close(Type h) noexcept { ::BCryptDestroyHash(h); }
};

using UniqueBcryptAlg = UniqueResource<BcryptAlgTraits>;
using UniqueBcryptKey = UniqueResource<BcryptKeyTraits>;
using UniqueBcryptHash = UniqueResource<BcryptHashTraits>;

}  // namespace qv
