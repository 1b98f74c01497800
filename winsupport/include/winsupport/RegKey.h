// Owner of an open registry key. Open and Create leave the object as it was when they fail, so a key
// that was open stays open and usable.
#pragma once

#include <windows.h>

#include "winsupport/UniqueResource.h"

namespace qv {

using RegKeyTraits = NullIsNoneTraits<HKEY, &::RegCloseKey>;

class RegKey : public UniqueResource<RegKeyTraits> {
public:
    RegKey() noexcept = default;
    explicit RegKey(HKEY key) noexcept : UniqueResource(key) {}

    // RegOpenKeyExW; the result is the Win32 code of the call.
    [[nodiscard]] LONG Open(HKEY parent, const wchar_t* subkey, REGSAM access) noexcept;
    // RegCreateKeyExW with default options.
    [[nodiscard]] LONG Create(HKEY parent, const wchar_t* subkey, REGSAM access,
                              DWORD* disposition = nullptr) noexcept;
};

}  // namespace qv
