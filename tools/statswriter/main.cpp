// QVStatsWriter: plays the statistics service's part for tests, benchmarks and demonstrations.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <string>
#include <vector>

#include "StatsWriter.h"
#include "common/TextHelpers.h"
#include "winsupport/LocalMemory.h"
#include "winsupport/UniqueHandle.h"
#include "db/StatisticsDatabase.h"
#include "support/SystemTimeZone.h"

namespace statswriter {
namespace {

// Printed on --help, followed by kInputFormatHelp.
const char kUsage[] =
    "Usage: QVStatsWriter.exe [options]\n"
    "Creates or extends the program statistics database, fills it, and can answer analysis requests.\n"
    "\n"
    "Where:\n"
    "  --file PATH          the database file (default: the common application-data folder\n"
    "                       + Norvane\\Velk\\Program Statistics\\ProgramStatistics.2013.qvdb)\n"
    "  --folder PATH        the folder of ProgramStatistics.2013.qvdb instead of the default one\n"
    "  --plain              write without encryption (default: encrypted under the statistics key)\n"
    "  --overwrite          delete an existing file first (default: add to it)\n"
    "What:\n"
    "  --input PATH         add the records of an input file (format below)\n"
    "  --synthetic          add a synthetic usage history:\n"
    "      --products N     products (default 20)        --days N         days up to the end day (default 30)\n"
    "      --seed N         random seed (default 1)      --use-percent N  chance of use per product and day (default 60)\n"
    "      --end YYYY-MM-DD last day (default today)     --security       every tenth product is a security product\n"
    "  --serve              own Global\\QVProgStSvc_StartAnalyze and Global\\QVProgStSvc_AnalyzedDataReady;\n"
    "                       on each request refresh LastAnalyseTime and release the semaphore once; stops on:\n"
    "      --timeout-ms N   after N milliseconds          --requests N     after N requests\n"
    "      --stop-event NAME when the named event is set  (or Ctrl+C)\n"
    "      --delay-ms N     wait N milliseconds before reporting the data ready\n"
    "  --help               this text\n"
    "\n"
    "Exit code: 0 on success, 1 for a wrong command line, 2 when the work failed.\n"
    "\n";

// The event that the console handler sets; it is non-null only while ServeAnalysis runs, so a
// control event at any other time only swallows the signal.
HANDLE g_ctrlStop = nullptr;

// Returning TRUE for every control event keeps the default handler from ending the process, so
// Ctrl+C or a closed console turns into the stop event and the service gets to finish and report.
BOOL WINAPI OnConsoleControl(DWORD) {
    if (g_ctrlStop) ::SetEvent(g_ctrlStop);
    return TRUE;
}

// Flushing after each line keeps stdout and stderr lines in the order they were written when both
// go to the same place.
void Print(FILE* stream, const std::wstring& text) {
    std::string utf8 = Qorvel::ToUtf8(text);
    std::fputs(utf8.c_str(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

// Command-line mistakes end the program with exit code 1, work failures with 2 (see Failure).
int UsageError(const std::wstring& message) {
    Print(stderr, L"QVStatsWriter: " + message);
    Print(stderr, L"Run QVStatsWriter.exe --help for the options.");
    return 1;
}

int Failure(const std::wstring& message) {
    Print(stderr, L"QVStatsWriter: " + message);
    return 2;
}

// Accepts only plain decimal digits (no sign, spaces or hex), and on failure leaves value
// untouched. The 10-digit cap keeps n far below the range of unsigned long long, so the only
// overflow check needed is against 32 bits: "4294967295" passes, while "4294967296" passes the
// length test but is rejected at the range check.
bool ParseNumber(const std::wstring& text, uint32_t& value) {
    if (text.empty() || text.size() > 10) return false;
    unsigned long long n = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        n = n * 10 + static_cast<unsigned>(c - L'0');
    }
    if (n > 0xFFFFFFFFull) return false;
    value = static_cast<uint32_t>(n);
    return true;
}

int Run() {
    int argc = 0;
    // CommandLineToArgvW allocates with LocalAlloc; UniqueLocal frees the array on every return.
    // argv[0] is the program itself and is skipped below.
    const qv::UniqueLocal<LPWSTR*> argv(::CommandLineToArgvW(::GetCommandLineW(), &argc));
    if (!argv) return Failure(L"cannot read the command line");
    std::vector<std::wstring> args(argv.Get() + 1, argv.Get() + argc);

    std::wstring file, folder, input;
    bool plain = false, overwrite = false, synthetic = false, serve = false;
    statswriter::SyntheticHistory history;
    statswriter::AnalysisService service;
    if (args.empty()) return UsageError(L"nothing to do");
    // Options are read left to right; a repeated option overwrites the earlier value.
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& a = args[i];
        // Takes the next argument as this option's value by advancing the loop index, so the value
        // is not read again as an option; it fails when the option is the last argument.
        auto value = [&](std::wstring& out) {
            if (i + 1 >= args.size()) return false;
            out = args[++i];
            return true;
        };
        auto number = [&](uint32_t& out) {
            std::wstring text;
            if (!value(text)) return false;
            return ParseNumber(text, out);
        };
        // Holds parsed numbers for the options whose service fields are filled by assignment
        // rather than parsed into directly.
        uint32_t n = 0;
        // Help ends the run at once: later arguments are not checked and nothing is written.
        if (a == L"--help" || a == L"-h" || a == L"/?") {
            std::fputs(kUsage, stdout);
            std::fputs(statswriter::kInputFormatHelp, stdout);
            std::fflush(stdout);
            return 0;
        } else if (a == L"--file") {
            if (!value(file)) return UsageError(L"--file needs a path");
        } else if (a == L"--folder") {
            if (!value(folder)) return UsageError(L"--folder needs a path");
        } else if (a == L"--input") {
            if (!value(input)) return UsageError(L"--input needs a path");
        } else if (a == L"--plain") {
            plain = true;
        } else if (a == L"--overwrite") {
            overwrite = true;
        } else if (a == L"--synthetic") {
            synthetic = true;
        } else if (a == L"--products") {
            if (!number(history.products)) return UsageError(L"--products needs a number");
        } else if (a == L"--days") {
            if (!number(history.days)) return UsageError(L"--days needs a number");
        } else if (a == L"--seed") {
            if (!number(history.seed)) return UsageError(L"--seed needs a number");
        } else if (a == L"--use-percent") {
            // The number is stored before the range check, but the program then exits, so 101
            // never reaches the history.
            if (!number(history.usePercent) || history.usePercent > 100)
                return UsageError(L"--use-percent needs a number from 0 to 100");
        } else if (a == L"--end") {
            if (!value(history.endDay)) return UsageError(L"--end needs a day YYYY-MM-DD");
        } else if (a == L"--security") {
            history.securityProducts = true;
        } else if (a == L"--serve") {
            serve = true;
        } else if (a == L"--timeout-ms") {
            if (!number(n)) return UsageError(L"--timeout-ms needs a number");
            service.timeoutMs = n;
        } else if (a == L"--requests") {
            if (!number(service.maxRequests)) return UsageError(L"--requests needs a number");
        } else if (a == L"--delay-ms") {
            if (!number(n)) return UsageError(L"--delay-ms needs a number");
            service.delayMs = n;
        } else if (a == L"--stop-event") {
            // An empty name, such as --stop-event "", counts as missing.
            if (!value(service.stopEventName) || service.stopEventName.empty())
                return UsageError(L"--stop-event needs a name");
        } else {
            return UsageError(L"unknown option " + a);
        }
    }
    if (!file.empty() && !folder.empty()) return UsageError(L"give --file or --folder, not both");
    // The synthetic-history and serving options are accepted without --synthetic or --serve, but
    // they then have no effect.
    if (!synthetic && input.empty() && !serve) return UsageError(L"nothing to do: give --input, --synthetic or --serve");

    std::wstring path;
    if (!file.empty()) {
        path = file;
    } else if (!folder.empty()) {
        path = folder;
        // A separator is added only when the folder does not already end in one, so "C:\data" and
        // "C:\data\" both give "C:\data\" plus the statistics file name; back() is safe because
        // the folder is known to be non-empty here.
        if (path.back() != L'\\' && path.back() != L'/') path += L'\\';
        path += Qorvel::kStatisticsFileName;
    } else if (!statswriter::DefaultDatabasePath(path)) {
        return Failure(L"the common application-data folder is unknown");
    }

    // Deletes the file only when it exists, so --overwrite on a new path is not an error.
    if (overwrite && ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (!::DeleteFileW(path.c_str()))
            return Failure(L"cannot delete " + path + L" (error " + std::to_wstring(::GetLastError()) + L")");
    }
    {
        // The writer lives only inside this block, so it is destroyed before the path is printed
        // and before the service starts.
        statswriter::CStatisticsWriter writer;
        if (!writer.Open(path, !plain)) return Failure(path + L": " + writer.LastError());
        std::wstring error;
        // Input records are added before the synthetic history when both are given.
        if (!input.empty()) {
            if (!statswriter::LoadInputFile(writer, input, error)) return Failure(input + L": " + error);
            Print(stdout, L"added the records of " + input);
        }
        if (synthetic) {
            statswriter::SyntheticCounts counts;
            if (!statswriter::WriteSyntheticHistory(writer, history, counts, error)) return Failure(error);
            Print(stdout, L"added " + std::to_wstring(counts.productRows) + L" product rows and " +
                              std::to_wstring(counts.systemRows) + L" SYSTEM rows");
        }
    }
    Print(stdout, L"database: " + path);

    if (serve) {
        // A manual-reset event stays set once signalled, so a stop request is not lost if it
        // arrives while the service is busy.
        qv::UniqueHandle ctrlStop(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        // The handle is published before the handler is installed, so the handler never sees a
        // stale value.
        g_ctrlStop = ctrlStop.Get();
        ::SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
        service.databasePath = path;
        service.encrypted = !plain;
        service.stopEvent = ctrlStop.Get();
        uint32_t served = 0;
        std::wstring error;
        bool ok = statswriter::ServeAnalysis(service, served, error);
        ::SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
        // Cleared only after the handler is removed; the event itself is closed when ctrlStop
        // leaves scope.
        g_ctrlStop = nullptr;
        if (!ok) return Failure(error);
        Print(stdout, L"served " + std::to_wstring(served) + L" analysis requests");
    }
    return 0;
}

}  // namespace
}  // namespace statswriter

int main() {
    // msvcrt misreads a Unix-style TZ (such as Europe/Berlin) from the environment: without it the C
    // runtime follows the system's zone, as the library and its hosts do.
    qvtest::FollowSystemTimeZone();
    // Any exception escaping Run is reported and turned into exit code 2, the same code as a
    // failed step.
    try {
        return statswriter::Run();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "QVStatsWriter: %s\n", e.what());
    } catch (...) {
        std::fputs("QVStatsWriter: unexpected failure\n", stderr);
    }
    return 2;
}
