/*
 * Runs the statistics writer tool as a child process and checks what it leaves behind: refusals of
 * bad command lines and bad input files with their exit statuses, an input file spread over every
 * table of an encrypted database, seeded synthetic histories, the serve mode that answers requests
 * through a named event and semaphore, the stop event, and the schema script itself. Every
 * database is read back through OpenStatisticsDatabaseIn, so a file the writer encrypted
 * differently would fail to open. Tests of the fixture share one temporary folder, in which each
 * input file gets a new numbered name.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <string>

#include "StatsWriter.h"
#include "common/TextHelpers.h"
#include "common/TimeHelpers.h"
#include "winsupport/UniqueHandle.h"
#include "db/StatisticsDatabase.h"
#include "support/ChildProcess.h"
#include "support/FileBytes.h"
#include "support/ProcessRunner.h"
#include "support/StatisticsSchema.h"
#include "support/TempFolder.h"

using namespace Qorvel;
using namespace qvtest;

namespace {

constexpr const wchar_t* kTool = L"QVStatsWriter.exe";

// Paths quoted here end without a backslash, since one before the closing quote would escape it on
// the command line.
std::wstring Quoted(const std::wstring& text) { return L"\"" + text + L"\""; }

// Opens a new connection for every call, and failures are only EXPECTs, so a failed open yields
// empty rows and the caller's size ASSERT stops the test. Statements joined by ';' return their
// rows one after another, in order, which is how the tests read several counts at once.
SqlRows QueryAll(const std::wstring& folder, const std::wstring& sql) {
    CSqlConnection connection;
    SqlRows rows;
    EXPECT_EQ(OpenStatisticsDatabaseIn(connection, folder), 0u) << connection.LastError();
    EXPECT_TRUE(connection.Query(sql, rows)) << connection.LastError();
    return rows;
}

// The writer started without waiting, ended (if still running) when the object goes.
ChildProcess StartTool(const std::wstring& arguments) {
    // These options govern how the object ends a writer that is still running when it goes: the
    // exit code given and the wait allowed.
    ChildOptions options;
    options.creationFlags = CREATE_NO_WINDOW;
    options.endExitCode = 1;
    options.endWaitMs = 10000;
    return ChildProcess(kTool, arguments, options);
}

// Waits until the service owns its event; an opened handle of it, or none.
// The named event once the program has made it, or nothing when the program ends first or 20 s pass.
qv::UniqueHandle WaitForEvent(const ChildProcess& program, const wchar_t* name) {
    // 400 tries with 50 ms sleeps give the 20 seconds. Checking the program after each failed open
    // returns at once when the writer exits without serving, instead of waiting out the whole
    // time. EVENT_MODIFY_STATE is the only right needed, since callers only set the event.
    for (int i = 0; i < 400; ++i) {
        qv::UniqueHandle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, name));
        if (event) return event;
        if (program.Wait(0) != STILL_ACTIVE) break;
        ::Sleep(50);
    }
    return {};
}

// The start event exists only while a writer serves, so opening it is the sign that the service is
// ready for requests.
qv::UniqueHandle WaitForService(const ChildProcess& program) {
    return WaitForEvent(program, statswriter::kStartAnalyzeEventName);
}

// Folder() names a subfolder the tests never create, so each run also checks that the writer makes
// the folder it writes to.
class StatsWriterToolTest : public ::testing::Test {
protected:
    std::wstring Folder() const { return temp.Path() + L"\\stats"; }
    std::wstring Database() const { return Folder() + L"\\" + kStatisticsFileName; }
    std::wstring WriteInput(const std::string& text) {
        std::wstring path = temp.Path() + L"\\input" + std::to_wstring(++inputs) + L".txt";
        EXPECT_TRUE(WriteFileBytes(path, text));
        return path;
    }
    TempFolder temp;
    int inputs = 0;
};

}  // namespace

TEST_F(StatsWriterToolTest, HelpAndCommandLineErrors) {
    ProcessResult help = RunProgram(kTool, L"--help");
    ASSERT_TRUE(help.started);
    EXPECT_EQ(help.exitCode, 0u);
    EXPECT_NE(help.output.find("Usage: QVStatsWriter.exe"), std::string::npos) << help.output;
    EXPECT_NE(help.output.find("[Products]          Date|ProductID|StartCounter|RunningTime"), std::string::npos);

    // Each faulty command line ends with exit status 1 and a message naming the fault. --plain
    // alone counts as nothing to do because it only modifies another action.
    struct Case {
        const wchar_t* arguments;
        const char* message;
    } cases[] = {
        {L"", "nothing to do"},
        {L"--bogus", "unknown option --bogus"},
        {L"--synthetic --products many", "--products needs a number"},
        {L"--synthetic --use-percent 101", "--use-percent needs a number from 0 to 100"},
        {L"--input", "--input needs a path"},
        {L"--file a --folder b --synthetic", "not both"},
        {L"--plain", "nothing to do"},
    };
    for (const Case& c : cases) {
        ProcessResult r = RunProgram(kTool, c.arguments);
        EXPECT_EQ(r.exitCode, 1u) << ToUtf8(c.arguments);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << ToUtf8(c.arguments) << ": " << r.output;
    }
}

TEST_F(StatsWriterToolTest, InputFileFillsEveryTableOfAnOpenableDatabase) {
    // The input covers a byte order mark, a comment line, spaces around '=' and '|', a value that
    // itself holds '=', a CRLF line end, and the relative dates today, now-86400 and today-1.
    std::wstring input = WriteInput(
        "\xEF\xBB\xBF# statistics of a test machine\n"
        "[Config]\n"
        "FirstRun = 2024-07-01 00:00:00\n"
        "LastAnalyseTime=now\n"
        "Marker=caf\xC3\xA9=1\n"
        "\n"
        "[Products]\n"
        "2024-07-15 00:00:00|M32:{ABC}|3|120\r\n"
        "2024-07-16 00:00:00 | M32:{ABC} | 4 | 60\n"
        "today|SYSTEM|1|180\n"
        "[ExeFiles]\n"
        "\\device\\harddiskvolume1\\program files\\abc\\abc.exe|M32:{ABC}|now-86400\n"
        "[StartMenuEntries]\n"
        "M32:{ABC}|2|today-1|0\n"
        "[SecurityProducts]\n"
        "M64:GUARD|2024-07-16 00:00:00|1\n");
    // The times before and after bracket the run, so values the writer took from "now" can be
    // checked to within a second.
    TimeValue before = CurrentTime();
    ProcessResult r = RunProgram(kTool, L"--folder " + Quoted(Folder()) + L" --input " + Quoted(input));
    TimeValue after = CurrentTime();
    ASSERT_EQ(r.exitCode, 0u) << r.output;

    std::string bytes = ReadFileBytes(Database());
    ASSERT_GT(bytes.size(), 1000u);
    EXPECT_NE(bytes.compare(0, 15, "SQLite format 3"), 0) << "encrypted under the statistics key";
    // Byte 20 of a SQLite header is the reserved space per page, so the codec's 32 bytes must show
    // there although the rest of the page is encrypted.
    EXPECT_EQ(static_cast<unsigned char>(bytes[20]), 32u) << "the page codec's reserve, readable in the clear";

    CSqlConnection connection;
    ASSERT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u) << connection.LastError();
    EXPECT_EQ(connection.GetConfigValue(L"DBVersion"), L"2020");
    EXPECT_EQ(connection.GetConfigValue(L"FirstRun"), L"2024-07-01 00:00:00");
    // Only the first '=' splits name from value, and the UTF-8 bytes come back as the wide 'é'.
    EXPECT_EQ(connection.GetConfigValue(L"Marker"), L"caf\u00e9=1");
    TimeValue analysed = ParseTime(connection.GetConfigValue(L"LastAnalyseTime"));
    EXPECT_GE(analysed, before - 1);
    EXPECT_LE(analysed, after + 1);

    SqlRows rows;
    ASSERT_TRUE(connection.Query(L"SELECT Date, ProductID, StartCounter, RunningTime, typeof(StartCounter) AS t "
                                 L"FROM Products ORDER BY Date, ProductID", rows));
    // Sorted by date, the rows are the 15th, the 16th and today; rows[1] shows that spaces around
    // the fields are trimmed and that the counter is stored as an integer, not as text.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][L"ProductID"], L"M32:{ABC}");
    EXPECT_EQ(rows[1][L"StartCounter"], L"4");
    EXPECT_EQ(rows[1][L"t"], L"integer");
    // The writer rounds a moment between before and after to its day, and the run may straddle midnight.
    const auto dayOfTheRun = [before, after](const std::wstring& text, TimeValue shift) {
        // Accepting either bound covers a run across midnight: started at 23:59:59 and ended at
        // 00:00:01, either of the two dates is right.
        if (text == FormatTime(before + shift, 86400) || text == FormatTime(after + shift, 86400))
            return testing::AssertionSuccess();
        return testing::AssertionFailure() << ToUtf8(text);
    };
    EXPECT_TRUE(dayOfTheRun(rows[2][L"Date"], 0));
    EXPECT_EQ(rows[2][L"ProductID"], L"SYSTEM");

    rows.clear();
    ASSERT_TRUE(connection.Query(L"SELECT ProductID, AnalyzeTime FROM ExeFiles WHERE "
                                 L"Exe='\\device\\harddiskvolume1\\program files\\abc\\abc.exe'", rows));
    ASSERT_EQ(rows.size(), 1u);
    // now-86400 must fall one day before the run's bracket, with one second of slack at each end.
    TimeValue mapped = ParseTime(rows[0][L"AnalyzeTime"]);
    EXPECT_GE(mapped, before - 86401);
    EXPECT_LE(mapped, after - 86399);

    rows.clear();
    ASSERT_TRUE(connection.Query(L"SELECT ProductID, NrOfEntries, AnalyzeTime FROM StartMenuEntries WHERE Outdated=0; "
                                 L"SELECT ProductID, Outdated FROM SecurityProducts", rows));
    // Two rows means exactly one current StartMenuEntries row, then exactly one SecurityProducts
    // row.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][L"NrOfEntries"], L"2");
    // today-1 is stored as yesterday's midnight, hence the shift of one day.
    EXPECT_TRUE(dayOfTheRun(rows[0][L"AnalyzeTime"], -86400));  // midnight of yesterday
    EXPECT_EQ(rows[1][L"ProductID"], L"M64:GUARD");
    EXPECT_EQ(rows[1][L"Outdated"], L"1");
}

TEST_F(StatsWriterToolTest, BadInputIsRefusedAndAddsNothing) {
    struct Case {
        const char* text;
        const char* message;
    } cases[] = {
        {"[Products]\n2024-01-01|A|1|1\n2024-01-02|A|1\n", "line 3: expected 4 fields"},
        {"2024-01-01|A|1|1\n", "line 1: a record before the first section"},
        {"[Config]\nDBVersion=2020\n[Nonsense]\n", "line 3: unknown section [Nonsense]"},
        {"[Config]\n=value\n", "line 2: expected Name=Value"},
        {"[Config\n", "line 1: unterminated section name"},
        {"[Config]\nA=\xFF\xFE\n", "not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::wstring input = WriteInput(c.text);
        ProcessResult r = RunProgram(kTool, L"--folder " + Quoted(Folder()) + L" --input " + Quoted(input));
        EXPECT_EQ(r.exitCode, 2u);
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
        SqlRows rows = QueryAll(Folder(), L"SELECT COUNT(*) AS n FROM Products; SELECT COUNT(*) AS n FROM Config");
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[0][L"n"], L"0");
        EXPECT_EQ(rows[1][L"n"], L"1") << "only the script's DBVersion";
    }
    // An input file that cannot be read is the same input fault, with status 2.
    ProcessResult missing = RunProgram(kTool, L"--folder " + Quoted(Folder()) + L" --input " + Quoted(temp.Path() + L"\\none.txt"));
    EXPECT_EQ(missing.exitCode, 2u);
    EXPECT_NE(missing.output.find("cannot read the input file"), std::string::npos) << missing.output;

    // A file that is not a database of ours is reported, not overwritten.
    std::wstring junk = temp.Path() + L"\\junk.qvdb";
    ASSERT_TRUE(WriteFileBytes(junk, std::string(4096, 'j')));
    // With --file the writer targets that exact file; junk that is not its database makes it exit
    // with 2 and leaves all 4096 bytes unchanged.
    ProcessResult r = RunProgram(kTool, L"--file " + Quoted(junk) + L" --synthetic");
    EXPECT_EQ(r.exitCode, 2u);
    EXPECT_EQ(ReadFileBytes(junk), std::string(4096, 'j'));
}

TEST_F(StatsWriterToolTest, SyntheticHistoryIsDeterministic) {
    // The arguments end with --seed so each run appends its own seed. Five products on ten days at
    // 100 percent use give 50 product rows, plus one SYSTEM row a day, 60 rows in all.
    const std::wstring args = L" --synthetic --products 5 --days 10 --use-percent 100 --end 2024-03-31 --seed ";
    ProcessResult a = RunProgram(kTool, L"--folder " + Quoted(Folder()) + args + L"7");
    ASSERT_EQ(a.exitCode, 0u) << a.output;
    EXPECT_NE(a.output.find("added 50 product rows and 10 SYSTEM rows"), std::string::npos) << a.output;
    const std::wstring other = temp.Path() + L"\\other";
    // The same seed in a second folder must reproduce the rows exactly; seed 8 must differ, and
    // --plain leaves that file with the plain SQLite header, so it is not encrypted.
    ASSERT_EQ(RunProgram(kTool, L"--folder " + Quoted(other) + args + L"7").exitCode, 0u);
    const std::wstring third = temp.Path() + L"\\third";
    ASSERT_EQ(RunProgram(kTool, L"--folder " + Quoted(third) + args + L"8 --plain").exitCode, 0u);
    EXPECT_EQ(ReadFileBytes(third + L"\\" + kStatisticsFileName).compare(0, 15, "SQLite format 3"), 0);

    const std::wstring all = L"SELECT Date, ProductID, StartCounter, RunningTime FROM Products ORDER BY Date, ProductID";
    SqlRows first = QueryAll(Folder(), all), second = QueryAll(other, all), different = QueryAll(third, all);
    ASSERT_EQ(first.size(), 60u);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, different);
    // Ten consecutive local dates up to the end day, across the change to summer time.
    EXPECT_EQ(first.front()[L"Date"], L"2024-03-22 00:00:00");
    EXPECT_EQ(first.back()[L"Date"], L"2024-03-31 00:00:00");
    // Ten distinct dates each at local midnight show the days step by calendar date, not by 86400
    // seconds, which would drift by an hour past the change.
    SqlRows dates = QueryAll(Folder(), L"SELECT DISTINCT Date FROM Products ORDER BY Date");
    ASSERT_EQ(dates.size(), 10u);
    EXPECT_EQ(dates[9][L"Date"], L"2024-03-31 00:00:00");
    EXPECT_EQ(dates[8][L"Date"], L"2024-03-30 00:00:00");

    SqlRows system = QueryAll(Folder(), L"SELECT SUM(StartCounter) AS s FROM Products WHERE ProductID='SYSTEM'; "
                                        L"SELECT COUNT(*) AS n FROM ExeFiles; SELECT COUNT(*) AS n FROM StartMenuEntries");
    EXPECT_EQ(system[0][L"s"], L"50") << "one start per product used that day";
    // One ExeFiles row and one StartMenuEntries row for each of the five products.
    EXPECT_EQ(system[1][L"n"], L"5");
    EXPECT_EQ(system[2][L"n"], L"5");
    CSqlConnection connection;
    ASSERT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u);
    // FirstRun is the first day of the synthetic window.
    EXPECT_EQ(connection.GetConfigValue(L"FirstRun"), L"2024-03-22 00:00:00");
    EXPECT_NE(ParseTime(connection.GetConfigValue(L"LastAnalyzeTime")), kNoTime);

    // The end date needs two-digit month and day; 2024-3-1 is refused with status 2.
    ProcessResult bad = RunProgram(kTool, L"--folder " + Quoted(Folder()) + L" --synthetic --end 2024-3-1");
    EXPECT_EQ(bad.exitCode, 2u);
    EXPECT_NE(bad.output.find("YYYY-MM-DD"), std::string::npos) << bad.output;
}

TEST_F(StatsWriterToolTest, ServesAnalysisRequests) {
    // --requests 2 makes the service end on its own after two answered requests; the timeout keeps
    // it from waiting forever if the test stops signalling.
    ChildProcess service = StartTool(L"--folder " + Quoted(Folder()) + L" --serve --requests 2 --timeout-ms 60000");
    ASSERT_TRUE(service.Started());
    qv::UniqueHandle start = WaitForService(service);
    ASSERT_TRUE(start) << "the service did not create its event";
    // SYNCHRONIZE suffices, since the test only waits on the semaphore.
    qv::UniqueHandle ready(::OpenSemaphoreW(SYNCHRONIZE, FALSE, statswriter::kAnalyzedDataReadySemaphoreName));
    ASSERT_TRUE(ready);

    // A second service cannot take the objects over.
    ProcessResult second = RunProgram(kTool, L"--folder " + Quoted(temp.Path() + L"\\second") + L" --serve --timeout-ms 100");
    // A second writer fails because the named objects already exist, even though it was given a
    // different folder.
    EXPECT_EQ(second.exitCode, 2u);
    EXPECT_NE(second.output.find("another process serves it"), std::string::npos) << second.output;

    EXPECT_EQ(::WaitForSingleObject(ready.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "nothing is ready unasked";
    // Each request: set the start event, wait up to 30 s for the semaphore, then the database must
    // show an analysis time no older than the request. The wait took the one release, so an
    // immediate second wait must time out.
    for (int request = 0; request < 2; ++request) {
        TimeValue before = CurrentTime();
        ASSERT_TRUE(::SetEvent(start.Get()));
        ASSERT_EQ(::WaitForSingleObject(ready.Get(), 30000), static_cast<DWORD>(WAIT_OBJECT_0));
        CSqlConnection connection;
        ASSERT_EQ(OpenStatisticsDatabaseIn(connection, Folder()), 0u) << connection.LastError();
        EXPECT_GE(ParseTime(connection.GetConfigValue(L"LastAnalyseTime")), before - 1);
        EXPECT_EQ(::WaitForSingleObject(ready.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "released once";
    }
    EXPECT_EQ(service.Wait(20000), 0u) << "ends after the requests it was asked to serve";
}

TEST_F(StatsWriterToolTest, StopsOnItsStopEvent) {
    const std::wstring stopName = L"Local\\QVStatsWriterToolTestStop";
    ChildProcess service = StartTool(L"--folder " + Quoted(Folder()) + L" --serve --stop-event " + stopName);
    ASSERT_TRUE(service.Started());
    ASSERT_TRUE(WaitForService(service));
    // The service makes its stop event after the event that says it serves.
    qv::UniqueHandle stop = WaitForEvent(service, stopName.c_str());
    ASSERT_TRUE(stop);
    ASSERT_TRUE(::SetEvent(stop.Get()));
    EXPECT_EQ(service.Wait(20000), 0u);
    // After the writer exits no handle keeps the start event alive, so opening it by name fails.
    qv::UniqueHandle gone(::OpenEventW(EVENT_MODIFY_STATE, FALSE, statswriter::kStartAnalyzeEventName));
    EXPECT_FALSE(gone) << "the objects go with the service";
}

TEST(StatsWriterScript, IsOneTabSeparatedTextThatBuildsTheSchema) {
    const std::wstring script = FromUtf8(StatisticsSchemaScript());
    // The script must begin with a tab and attach the in-memory database before creating any
    // table.
    EXPECT_EQ(script.rfind(L"\tATTACH  DATABASE ':memory:' AS MemDB; \tCREATE TABLE IF NOT EXISTS Config(", 0), 0u);
    EXPECT_NE(script.find(L"; \tINSERT OR IGNORE INTO Config Values('DBVersion', '2020'); \t"), std::wstring::npos);
    EXPECT_EQ(script.substr(script.size() - 3), L"; \t");
    // Counting every tab and every "; \t" end checks that statements are split by that exact
    // sequence and nothing else.
    size_t tabs = 0, ends = 0;
    for (size_t i = 0; i < script.size(); ++i) {
        if (script[i] == L'\t') ++tabs;
        if (script.compare(i, 3, L"; \t") == 0) ++ends;
    }
    EXPECT_EQ(tabs, 16u) << "a tab before each of the 15 statements and one at the end";
    EXPECT_EQ(ends, 15u);
    EXPECT_EQ(script.find(L"\n"), std::wstring::npos);

    TempFolder temp;
    const std::wstring path = temp.Path() + L"\\" + kStatisticsFileName;
    {
        statswriter::CStatisticsWriter writer;
        ASSERT_TRUE(writer.Open(path, false)) << writer.LastError();
        ASSERT_TRUE(writer.Open(path, false)) << "the script runs again on an existing file";
    }
    CSqlConnection connection;
    ASSERT_EQ(OpenStatisticsDatabaseIn(connection, temp.Path()), 0u) << connection.LastError();
    SqlRows rows;
    // Names of every table and index, sorted and excluding SQLite's own, joined into one string
    // for a single comparison.
    ASSERT_TRUE(connection.Query(L"SELECT group_concat(name, ',') AS names FROM "
                                 L"(SELECT name FROM sqlite_master WHERE type IN ('table','index') "
                                 L"AND name NOT LIKE 'sqlite_%' ORDER BY name)", rows));
    EXPECT_EQ(rows[0][L"names"],
              L"Applications,Config,ExeFiles,LO_Product_Date,LoExceptions,LoHistory,Product_Date,Products,"
              L"SecurityProducts,StartMenuEntries,v2_NotificationLogs");
    // DBVersion stays 2020 after the second run instead of failing or being duplicated.
    EXPECT_EQ(connection.GetConfigValue(L"DBVersion"), L"2020");
}
