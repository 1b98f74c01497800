// A registry view chosen for a walk. The key opened in the view and every key opened below it name the
// same view: on 64-bit Windows the redirector of a 32-bit process takes a subkey opened without the flag
// from the 32-bit view, whatever view its parent handle was opened in.
#pragma once

#include "winsupport/RegKey.h"

#include <windows.h>

namespace Qorvel {

class CRegistryView {
public:
    // RegOpenKeyExW's signature, so that a test can watch what a walk asks for.
    using OpenFunction = LONG(WINAPI*)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);

    // flag: 0 (the process's own view), KEY_WOW64_32KEY or KEY_WOW64_64KEY.
    explicit CRegistryView(REGSAM flag = 0, OpenFunction open = ::RegOpenKeyExW) noexcept : flag_(flag), open_(open) {}

    // Opens parent\subkey in this view with the given access; the result is the Win32 code of the call.
    LONG Open(qv::RegKey& key, HKEY parent, const wchar_t* subkey, REGSAM access) const noexcept {
        HKEY opened = nullptr;
        const LONG rc = open_(parent, subkey, 0, access | flag_, &opened);
        key.Reset(rc == ERROR_SUCCESS ? opened : nullptr);
        return rc;
    }

    REGSAM Flag() const noexcept { return flag_; }

private:
    REGSAM flag_;
    OpenFunction open_;
};

}  // namespace Qorvel
