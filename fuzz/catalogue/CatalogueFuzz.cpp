// The catalogue's own database files damaged as a disk or a crash damages them. The next construction must
// work and give the same products as a construction from a clean state.
#include "harness/CatalogueSnapshot.h"
#include "harness/DatabaseMutator.h"
#include "harness/DriverStart.h"
#include "harness/FuzzHarness.h"
#include "harness/StatisticsFiles.h"

#include "catalogue/ProgramManager.h"
#include "catalogue/UninstallKeys.h"
#include "statsapi/catalogue/CatalogueFolderGuard.h"
#include "support/ScratchKey.h"
#include "support/TempFolder.h"

#include <memory>

namespace {

// Root of the per-product uninstall registrations; each scratch key below is created under it with
// the process id in its name.
constexpr const wchar_t* kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Reads the SQLite header's big-endian page size at offsets 16 and 17, so that mutations can
// follow page borders. A value of 1 means 65536, and bytes 0x10 0x00 give 4096. A file under 18
// bytes, or a value below 512 other than 1, falls back to 4096.
size_t PageSizeOf(const std::string& bytes) {
    if (bytes.size() < 18) return 4096;
    const size_t size = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    return size == 1 ? 65536 : (size >= 512 ? size : 4096);
}

int Run(qvfuzz::Harness& harness) {
    qvtest::TempFolder scratch;
    const std::wstring appData = scratch.Path() + L"\\appdata";
    qvtest::CatalogueFolderGuard folder(appData);
    const std::wstring program = scratch.Path() + L"\\QvFuzzCat";
    ::CreateDirectoryW(program.c_str(), nullptr);
    const std::wstring pid = std::to_wstring(::GetCurrentProcessId());
    // In the machine's native view: "M64:" on a 64-bit system, also from a 32-bit process.
    const std::wstring setupId = (Qorvel::IsNative64BitSystem() ? L"M64:QVFUZZCATALOGUE" : L"M32:QVFUZZCATALOGUE") + pid;
    // A setup-style registration in the 64-bit view whose install location is the program folder;
    // it is the product that must own that folder.
    qvtest::ScratchKey setup(HKEY_LOCAL_MACHINE, kUninstall + (L"QvFuzzCatalogue" + pid), KEY_WOW64_64KEY);
    setup.Text(L"DisplayName", L"QvFuzz Catalogue Product").Text(L"InstallLocation", program).Text(L"InstallDate", L"20240102");
    // A Windows Installer registration with the same display name in the 32-bit view and no
    // install location, so it must never be reported as an owner of the folder.
    qvtest::ScratchKey msi(HKEY_LOCAL_MACHINE, kUninstall + (L"{11111111-2222-3333-4444-" + pid + L"}"), KEY_WOW64_32KEY);
    msi.Text(L"DisplayName", L"QvFuzz Catalogue Product").Dword(L"WindowsInstaller", 1);

    // The clean state: the first construction creates both files.
    std::string baseline;
    {
        // The manager's pointer ends with this block, before the two files it created are read as
        // the clean bytes.
        std::shared_ptr<Qorvel::CProgramManager> clean = Qorvel::GetProgramManager(true);
        if (!clean || !clean->IsCatalogueDatabaseOpen()) {
            std::printf("the clean construction failed\n");
            return 2;
        }
        baseline = qvfuzz::CatalogueSnapshot(clean->Entries());
    }
    const std::wstring paths[2] = {qvfuzz::CatalogueDatabasePath(appData), qvfuzz::CacheDatabasePath(appData)};
    // These clean bytes are both the source of every mutation and what each input restores
    // afterwards.
    const std::string clean[2] = {qvtest::ReadFileBytes(paths[0]), qvtest::ReadFileBytes(paths[1])};
    std::printf("clean files: catalogue %u bytes, cache %u bytes, %u catalogue entries\n", static_cast<unsigned>(clean[0].size()),
                static_cast<unsigned>(clean[1].size()), static_cast<unsigned>(std::count(baseline.begin(), baseline.end(), '\n')));
    unsigned long long leftClosed = 0;

    const int result = harness.Run([&](qvfuzz::Rng& rng, uint64_t) {
        std::string what;
        for (int file = 0; file < 2; ++file) {
            std::string description, bytes;
            // The catalogue draws from 8 cases and the cache from 10, so five of the catalogue's
            // cases and seven of the cache's are structural mutations of the clean file. Case 0
            // writes an empty file, and case 2 leaves no file at all.
            switch (rng.Below(file == 0 ? 8 : 10)) {
            case 0: bytes.clear(), description = "empty"; break;
            case 1: bytes = rng.Bytes(static_cast<size_t>(rng.Range(1, 3 * 4096))), description = "random bytes"; break;
            case 2: ::DeleteFileW(paths[file].c_str()), description = "missing"; break;
            default: bytes = qvfuzz::MutateDatabase(clean[file], PageSizeOf(clean[file]), rng, description); break;
            }
            // A deleted file must stay missing; every other case writes its bytes, including an
            // empty string.
            if (description != "missing") qvtest::WriteFileBytes(paths[file], bytes);
            what += (file == 0 ? "catalogue " : "; cache ") + description;
        }
        harness.Describe("%s", what.c_str());
        harness.Step("construction over the damaged files");
        {
            std::shared_ptr<Qorvel::CProgramManager> catalogue = Qorvel::GetProgramManager(true);
            if (!catalogue) {
                harness.Fail("the construction failed");
                return;
            }
            // Damaged files must not change what is read from the registrations: the snapshot has
            // to match the clean one exactly.
            if (qvfuzz::CatalogueSnapshot(catalogue->Entries()) != baseline) harness.Fail("the products differ from the clean state's");
            const std::vector<std::wstring> owners = catalogue->FindProgramsByExecutable(program + L"\\app.exe");
            if (owners.size() != 1 || owners[0] != setupId)
                harness.Fail("the product no longer owns its folder");
            // A closed catalogue database is allowed and only counted, provided the products still
            // match.
            if (!catalogue->IsCatalogueDatabaseOpen()) ++leftClosed;
        }
        harness.Step("a second construction");
        // The second construction runs over whatever files the first one left behind.
        if (!Qorvel::GetProgramManager(true)) harness.Fail("the second construction failed");
        // Back to the clean files for the next input.
        for (int file = 0; file < 2; ++file) qvtest::WriteFileBytes(paths[file], clean[file]);
        harness.SetExtraSummary(", " + std::to_string(leftClosed) + " constructions ran with the catalogue database closed");
    });
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return qvfuzz::RunDriver("catalogue", argc, argv, Run); }
