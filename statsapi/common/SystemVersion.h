#pragma once

namespace Qorvel {

// True on Windows 7 (6.1) and later, as the process's reported version says.
bool IsWindows7OrLater();

}  // namespace Qorvel
