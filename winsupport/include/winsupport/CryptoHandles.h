// Owners of CryptoAPI and CNG objects.
#pragma once

#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>

#include "winsupport/UniqueResource.h"

namespace qv {

// Wraps CryptReleaseContext with its flags fixed at 0, so that it matches the one-argument close
// function that NullIsNoneTraits calls for an HCRYPTPROV.
inline void ReleaseCryptProvider(HCRYPTPROV provider) noexcept { ::CryptReleaseContext(provider, 0); }
// Wraps BCryptCloseAlgorithmProvider in the same way, with flags 0, for UniqueBcryptAlg; key and
// hash handles need no wrapper because their destroy calls already take one argument.
inline void CloseBcryptAlgorithm(BCRYPT_ALG_HANDLE algorithm) noexcept {
    ::BCryptCloseAlgorithmProvider(algorithm, 0);
}

using UniqueCryptProvider = UniqueResource<NullIsNoneTraits<HCRYPTPROV, &ReleaseCryptProvider>>;
using UniqueCryptHash = UniqueResource<NullIsNoneTraits<HCRYPTHASH, &::CryptDestroyHash>>;
using UniqueBcryptAlg = UniqueResource<NullIsNoneTraits<BCRYPT_ALG_HANDLE, &CloseBcryptAlgorithm>>;
using UniqueBcryptKey = UniqueResource<NullIsNoneTraits<BCRYPT_KEY_HANDLE, &::BCryptDestroyKey>>;
using UniqueBcryptHash = UniqueResource<NullIsNoneTraits<BCRYPT_HASH_HANDLE, &::BCryptDestroyHash>>;

}  // namespace qv
