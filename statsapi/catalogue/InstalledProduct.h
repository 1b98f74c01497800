// An installed program as the executable resolution knows it.
#pragma once

#include <string>

namespace Qorvel {

struct InstalledProduct {
    std::wstring productId;        // as the shell's enumerator reports it
    std::wstring displayName;
    std::wstring publisher;
    std::wstring installLocation;  // empty when it is a drive root or a Program Files folder
    std::wstring installSource;
    std::wstring uninstallString;
    std::wstring identifier;       // "M32:", "U32:" or "M64:" + Uninstall subkey name, case kept
};

}  // namespace Qorvel
