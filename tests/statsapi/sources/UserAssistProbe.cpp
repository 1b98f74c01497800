// Runs ReadUserAssist in a process of its own, so that the system version it sees can be set for it alone.
// Prints the version, then one line per entry whose path begins with one of the arguments:
// "entry<TAB>count<TAB>lastRun (hex)<TAB>path (UTF-8)".
#include "common/SystemVersion.h"
#include "common/TextHelpers.h"
#include "common/TimeHelpers.h"
#include "sources/UserAssistReader.h"

#include <windows.h>
#include <cstdio>
#include <string>
#include <vector>

using namespace Qorvel;

int wmain(int argc, wchar_t** argv) {
    OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    ::GetVersionExW(&info);
#pragma GCC diagnostic pop
    std::printf("version %lu.%lu windows7 %d\n", info.dwMajorVersion, info.dwMinorVersion, IsWindows7OrLater() ? 1 : 0);

    std::vector<UserAssistEntry> entries;
    {
        CUserAssistReader reader;
        if (!ReadUserAssist(reader, entries)) return 2;
    }
    for (const UserAssistEntry& entry : entries) {
        bool wanted = false;
        for (int i = 1; i < argc; ++i) wanted = wanted || entry.path.compare(0, wcslen(argv[i]), argv[i]) == 0;
        if (!wanted) continue;
        std::printf("entry\t%ld\t%016llx\t%s\n", static_cast<long>(entry.runCount),
                    static_cast<unsigned long long>(FileTimeBits(entry.lastRun)), ToUtf8(entry.path).c_str());
    }
    std::fflush(stdout);
    return 0;
}
