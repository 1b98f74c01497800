// qvps: command-line host of QVPSAPI for people and scripts. It reaches the library only through its
// public surfaces: the flat exports of the DLL beside it and the registered COM class.
#include "Commands.h"
#include "Console.h"
#include "Format.h"
#include "Options.h"
#include "StatsClient.h"

#include <windows.h>
#include <objbase.h>

#include <cstdlib>
#include <ctime>
#include <exception>
#include <string>
#include <vector>

#include "winsupport/ComApartment.h"

namespace qvps {
namespace {

int Run(int argc, wchar_t** argv) {
    std::vector<std::wstring> args(argv + 1, argv + argc);
    qvps::Options options;
    std::wstring error;
    if (!qvps::ParseOptions(args, options, error)) {
        qvps::WriteErr(L"qvps: " + error + L"\n");
        qvps::WriteErr(L"Run qvps help for the commands and options.\n");
        return qvps::kExitUsage;
    }
    if (options.command == qvps::Command::Help) {
        qvps::WriteOut(qvps::Utf16(qvps::kUsageText));
        return qvps::kExitOk;
    }
    qv::ComApartment apartment;
    qvps::Check(apartment.Result(), L"CoInitializeEx");
    qvps::StatsLibrary library;
    Microsoft::WRL::ComPtr<IQorvelProgramStatistics> statistics = library.CreateStatisticsObject();
    switch (options.command) {
    case qvps::Command::Programs: return qvps::RunPrograms(options, library, statistics.Get());
    case qvps::Command::Idle: return qvps::RunIdle(options, library, statistics.Get());
    case qvps::Command::Usage: return qvps::RunUsage(options, library, statistics.Get());
    case qvps::Command::System: return qvps::RunSystem(options, library, statistics.Get());
    case qvps::Command::Help: break;
    }
    return qvps::kExitOk;
}

}  // namespace
}  // namespace qvps

int wmain(int argc, wchar_t** argv) {
    // A Unix-style TZ inherited from the environment would be misread by the C runtime: follow the
    // system's zone instead, here and in the library.
    _putenv("TZ=");
    ::SetEnvironmentVariableW(L"TZ", nullptr);
    _tzset();
    try {
        return qvps::Run(argc, argv);
    } catch (const qvps::CommandError& e) {
        qvps::WriteErr(L"qvps: " + e.Message() + L"\n");
        return e.ExitCode();
    } catch (const std::exception& e) {
        qvps::WriteErr(L"qvps: unexpected failure: " + qvps::Utf16(e.what()) + L"\n");
    } catch (...) {
        qvps::WriteErr(L"qvps: unexpected failure\n");
    }
    return qvps::kExitFailure;
}
