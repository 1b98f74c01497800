// qvpsreg: writes or removes the registrations of QVPSAPI for the suite's installer.
//   qvpsreg /register [path of QVPSAPI.dll]   (default: QVPSAPI.dll beside this program)
//   qvpsreg /unregister
#include "Registration.h"

#include <cstdio>
#include <cwchar>
#include <string>

namespace qvpsreg {
namespace {

// Builds the path of QVPSAPI.dll in the folder of this executable, so C:\Tools\qvpsreg.exe gives
// C:\Tools\QVPSAPI.dll. When the module path cannot be read or fills the whole MAX_PATH buffer,
// the bare file name is returned instead.
std::wstring DefaultDllPath() {
    wchar_t buffer[MAX_PATH] = {};
    DWORD length = ::GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return L"QVPSAPI.dll";
    std::wstring path(buffer, length);
    size_t slash = path.find_last_of(L"\\/");
    return (slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1)) + L"QVPSAPI.dll";
}

// Exit status 2 marks a command-line error, apart from the 1 returned when the registry work
// fails.
int Usage() {
    std::fputs("usage: qvpsreg /register [dll path] | /unregister\n", stderr);
    return 2;
}

}  // namespace
}  // namespace qvpsreg

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return qvpsreg::Usage();
    const std::wstring command = argv[1];
    if (command == L"/register" || command == L"-register") {
        // A third argument overrides the default path; any further arguments are ignored.
        const std::wstring dll = argc >= 3 ? std::wstring(argv[2]) : qvpsreg::DefaultDllPath();
        LONG rc = qvpsreg::RegisterStatisticsServer(dll);
        // The printed number is the Win32 error code returned by the registry work.
        if (rc != ERROR_SUCCESS) std::fprintf(stderr, "registration failed: %ld\n", static_cast<long>(rc));
        return rc == ERROR_SUCCESS ? 0 : 1;
    }
    if (command == L"/unregister" || command == L"-unregister") {
        LONG rc = qvpsreg::UnregisterStatisticsServer();
        if (rc != ERROR_SUCCESS) std::fprintf(stderr, "removal failed: %ld\n", static_cast<long>(rc));
        return rc == ERROR_SUCCESS ? 0 : 1;
    }
    return qvpsreg::Usage();
}
