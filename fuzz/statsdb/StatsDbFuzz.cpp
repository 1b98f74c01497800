// Statistics database files damaged or written by a careless writer, opened through the flat API and the
// statistics COM object with every question asked. The library only reads the file: it stays byte for
// byte as it was, unless the file is unreadable with and without the key, and then it is set aside whole.
#include "harness/AskStatistics.h"
#include "harness/DatabaseMutator.h"
#include "harness/DriverStart.h"
#include "harness/FuzzHarness.h"
#include "harness/StatisticsFiles.h"

#include "statsapi/engine/EngineFixtures.h"
#include "support/TempFolder.h"

#include "codec/PageCodec.h"
#include "db/SqliteHandle.h"
#include "db/StatisticsDatabase.h"

#include <sqlite3.h>

namespace {

// The open step's probe on a copy of the bytes, with the statistics key or without any: SQLITE_NOTADB both
// ways is the one reason to set a file aside.
bool UnreadableBothWays(const std::wstring& copy) {
    unsigned char key[16];
    Qorvel::BuildStatisticsKey(key);
    for (bool keyed : {true, false}) {
        Qorvel::SqliteHandle db;
        if (Qorvel::OpenSqlite(copy, SQLITE_OPEN_READONLY, db) != SQLITE_OK || !db) return false;
        if (keyed && (!Qorvel::codec::EnsurePageCodecRegistered() || ::sqlite3_key(db.get(), key, 16) != SQLITE_OK)) return false;
        if (::sqlite3_exec(db.get(), "SELECT Value FROM Config WHERE Name='Version'", nullptr, nullptr, nullptr) != SQLITE_NOTADB)
            return false;
    }
    return true;
}

int Run(qvfuzz::Harness& harness) {
    qvtest::TempFolder scratch;
    size_t keyedPage = 0, plainPage = 0;
    const std::string keyed = qvfuzz::MakeCleanStatisticsFile(scratch.Path(), true, keyedPage);
    const std::string plain = qvfuzz::MakeCleanStatisticsFile(scratch.Path(), false, plainPage);
    if (keyed.empty() || plain.empty()) {
        std::printf("cannot write the clean statistics files\n");
        return 2;
    }
    std::printf("clean files: keyed %u bytes, plain %u bytes\n", static_cast<unsigned>(keyed.size()), static_cast<unsigned>(plain.size()));

    qvtest::MachineStatisticsDatabase slot;  // the machine's file is set aside for the run and put back after
    const std::wstring current = slot.Folder() + Qorvel::kStatisticsFileName;
    const std::wstring hostilePath = scratch.Path() + L"\\hostile.qvdb";
    unsigned long long setAside = 0;

    const int result = harness.Run([&](qvfuzz::Rng& rng, uint64_t) {
        qvfuzz::QueryPlan plan;
        for (const wchar_t* id : qvfuzz::kFixtureIds) plan.ids.push_back(id);
        std::string bytes, description;
        const uint64_t kind = rng.Below(10);
        if (kind < 4) {
            bytes = qvfuzz::MutateDatabase(keyed, keyedPage, rng, description);
            description = "keyed file, " + description;
        } else if (kind < 7) {
            bytes = qvfuzz::MutateDatabase(plain, plainPage, rng, description);
            description = "plain file, " + description;
        } else {
            plan.ids.clear();
            if (!qvfuzz::MakeHostileStatisticsFile(hostilePath, rng, description, plan.ids)) {
                harness.Fail("cannot write a hostile file");
                return;
            }
            bytes = qvtest::ReadFileBytes(hostilePath);
        }
        harness.Describe("%s", description.c_str());
        plan.days = {0, 1, 30, 400};
        plan.installedPrograms = rng.Chance(20);
        if (!qvtest::WriteFileBytes(current, bytes)) {
            harness.Fail("cannot write the statistics file");
            return;
        }
        std::string digest;
        qvfuzz::AskFlat(harness, plan, digest);
        qvfuzz::AskCom(harness, plan, digest);
        if (qvfuzz::CheckUnchangedOrSetAside(harness, current, bytes)) {
            ++setAside;
            const std::wstring copy = scratch.Path() + L"\\set-aside-copy.qvdb";
            if (qvtest::WriteFileBytes(copy, bytes) && !UnreadableBothWays(copy)) harness.Fail("a file that SQLite reads was set aside");
            ::DeleteFileW(copy.c_str());
        }
        ::DeleteFileW(current.c_str());
        harness.SetExtraSummary(", " + std::to_string(setAside) + " files set aside whole");
    });
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return qvfuzz::RunDriver("statsdb", argc, argv, Run); }
