// The installed programs registered under the Uninstall keys of the machine (both views) and of every user.
#pragma once

#include "catalogue/ProgramList.h"
#include "common/RegistryView.h"
#include "common/TimeHelpers.h"

#include <windows.h>
#include <string>

namespace Qorvel {

constexpr const wchar_t* kUninstallKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// Empties the list, then appends the programs of HKLM (32-bit view, then 64-bit view on a 64-bit system)
// and of every HKEY_USERS subkey.
void EnumerateUninstallKeys(ProgramList& list);
// The same walk for a system of the given kind: a 32-bit system has no 64-bit view to walk.
void EnumerateUninstallKeys(ProgramList& list, bool nativeSystemIs64Bit);

// Appends the programs of one open Uninstall key; Windows Installer registrations that share their display
// name with a setup registration of the same key are folded under it as children. Each program's subkey
// is opened in the view the key was opened in.
void ReadUninstallKey(const std::wstring& prefix, HKEY key, ProgramList& list,
                      const Qorvel::CRegistryView& view = Qorvel::CRegistryView());

// Local midnight of the "yyyymmdd..." value InstallDate; the current time when it is missing or shorter.
TimeValue ReadInstallDate(HKEY key);

// Whether the machine runs a 64-bit Windows (AMD64 or IA64).
bool IsNative64BitSystem();

}  // namespace Qorvel
