// Catalogue construction killed at random points in a child process. Each following construction must
// succeed with the clean state's products, and both database files must open and pass SQLite's
// integrity check: a kill may cost the work in flight, never a readable database.
#include "harness/CatalogueSnapshot.h"
#include "harness/DriverStart.h"
#include "harness/FuzzHarness.h"

#include "catalogue/ProgramManager.h"
#include "statsapi/catalogue/CatalogueFolderGuard.h"
#include "support/ChildProcess.h"
#include "support/ProcessRunner.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/ScratchKey.h"
#include "support/TempFolder.h"

#include <BuildSettings.h>

#include <memory>
#include <vector>

namespace {

constexpr const wchar_t* kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const wchar_t* kFolderVariable = L"QVFUZZ_CATALOGUE_APPDATA";
// The child signals "<prefix><its process id>" when its constructions begin; the prefix comes here.
constexpr const wchar_t* kStartedVariable = L"QVFUZZ_CHILD_STARTED";

std::wstring Environment(const wchar_t* name) {
    std::wstring value;
    qvtest::ReadEnvironmentVariable(name, value);
    return value;
}

// The child: builds the catalogue over and over, from no files and from existing ones, until it is killed.
int RunChild() {
    qvtest::CatalogueFolderGuard folder(Environment(kFolderVariable));
    const std::wstring paths[2] = {qvfuzz::CatalogueDatabasePath(Environment(kFolderVariable)),
                                   qvfuzz::CacheDatabasePath(Environment(kFolderVariable))};
    qvtest::SignalReady(Environment(kStartedVariable));
    for (unsigned round = 0;; ++round) {
        if (round % 3 == 0)
            for (const std::wstring& path : paths) ::DeleteFileW(path.c_str());
        Qorvel::GetProgramManager(true);
    }
}

int Run(qvfuzz::Harness& harness) {
    qvtest::TempFolder scratch;
    const std::wstring appData = scratch.Path() + L"\\appdata";
    qvtest::ScopedEnvironmentVariable folderVariable(kFolderVariable, appData);
    // The child signals when its constructions begin, so that every kill lands among them.
    qvtest::ChildOptions childOptions;
    childOptions.readyEventPrefix = L"QvFuzzKilledChildStarted" + std::to_wstring(::GetCurrentProcessId()) + L"_";
    childOptions.readyTimeoutMs = 60000;
    childOptions.endExitCode = 9;
    childOptions.endWaitMs = 30000;
    qvtest::ScopedEnvironmentVariable startedVariable(kStartedVariable, childOptions.readyEventPrefix);
    qvtest::CatalogueFolderGuard folder(appData);
    const std::wstring pid = std::to_wstring(::GetCurrentProcessId());
    qvtest::ScratchKey product(HKEY_LOCAL_MACHINE, kUninstall + (L"QvFuzzKilled" + pid));
    product.Text(L"DisplayName", L"QvFuzz Killed Product").Text(L"InstallLocation", scratch.Path());
    // Deactivator flags 0: every construction also deletes rows, so there is writing to interrupt.
    qvtest::ScratchKey deactivator(HKEY_LOCAL_MACHINE, L"Software\\Norvane\\Velk\\ProgramDeactivator", KEY_WOW64_32KEY);
    deactivator.Dword(L"ConfigurationFlags", 0);

    std::string baseline;
    ULONGLONG cycleMs = 0;
    {
        const ULONGLONG start = ::GetTickCount64();
        std::shared_ptr<Qorvel::CProgramManager> clean = Qorvel::GetProgramManager(true);
        cycleMs = ::GetTickCount64() - start;
        if (!clean) return 2;
        baseline = qvfuzz::CatalogueSnapshot(clean->Entries());
    }
    const std::wstring paths[2] = {qvfuzz::CatalogueDatabasePath(appData), qvfuzz::CacheDatabasePath(appData)};
    const wchar_t* const passphrases[2] = {QV_CATALOGUE_PASSPHRASE_TEXT, QV_CACHE_PASSPHRASE_TEXT};
    std::printf("one construction takes %llu ms here\n", static_cast<unsigned long long>(cycleMs));
    unsigned long long killedRunning = 0;

    const int result = harness.Run([&](qvfuzz::Rng& rng, uint64_t) {
        // The kill lands at a random point of the child's first few constructions.
        const DWORD delay = static_cast<DWORD>(rng.Below(4 * cycleMs + 1));
        harness.Describe("kill after %lu ms", delay);
        qvtest::ChildProcess child;
        if (!child.Start(qvtest::ProgramPath(), L"--child", childOptions)) {
            harness.Fail("cannot start the child (%lu)", ::GetLastError());
            return;
        }
        if (!child.Ready()) harness.Fail("the child did not begin");
        if (!child.WaitExit(delay)) {
            ++killedRunning;
            child.End();
        } else {
            harness.Fail("the child ended by itself");
        }
        if (!child.WaitExit(0)) harness.Fail("the killed child did not end");

        harness.Step("construction after the kill");
        {
            std::shared_ptr<Qorvel::CProgramManager> catalogue = Qorvel::GetProgramManager(true);
            if (!catalogue) {
                harness.Fail("the construction after the kill failed");
                return;
            }
            if (!catalogue->IsCatalogueDatabaseOpen()) harness.Fail("the catalogue database did not open after the kill");
            if (qvfuzz::CatalogueSnapshot(catalogue->Entries()) != baseline) harness.Fail("the products differ from the clean state's");
        }
        harness.Step("integrity check");
        for (int file = 0; file < 2; ++file) {
            std::string problem;
            if (!qvfuzz::DatabaseReadable(paths[file], passphrases[file], problem))
                harness.Fail("%s %s", file == 0 ? "the catalogue database" : "the cache database", problem.c_str());
        }
        harness.SetExtraSummary(", " + std::to_string(killedRunning) + " kills during construction, 0 databases left unreadable");
    });
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return qvfuzz::RunDriver("killed", argc, argv, Run, RunChild); }
