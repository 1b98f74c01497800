// The installer's registrations of QVPSAPI: the statistics class (InprocServer32 with its threading
// model) and the proxy/stub of its seven interfaces, written under HKEY_LOCAL_MACHINE\Software\Classes.
#pragma once

#include <windows.h>
#include <string>

namespace qvpsreg {

// 0 or the Win32 error of the first registry write that failed.
LONG RegisterStatisticsServer(const std::wstring& dllPath);
// Removes every key that RegisterStatisticsServer writes; keys already gone are no error.
LONG UnregisterStatisticsServer();

}  // namespace qvpsreg
