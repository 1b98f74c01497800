// The parts of qvps that need no library: its command line, text forms and JSON.
#include "Console.h"
#include "Format.h"
#include "Options.h"
#include "MiniJson.h"
#include "winsupport/UniqueHandle.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace qvps;

namespace {

// Splits on single spaces and drops empty pieces, so "a  b" gives {"a", "b"}; there is no quoting,
// so no case has a space inside an argument.
std::vector<std::wstring> Split(const std::wstring& line) {
    std::vector<std::wstring> args;
    size_t start = 0;
    while (start < line.size()) {
        size_t blank = line.find(L' ', start);
        if (blank == std::wstring::npos) blank = line.size();
        if (blank > start) args.push_back(line.substr(start, blank - start));
        start = blank + 1;
    }
    return args;
}

TEST(QvpsOptions, ValidCommandLines) {
    // Each case lists every field ParseOptions must set; where a line says nothing, the expected
    // values are source Manager, days 30, step 1 and an empty product.
    struct Case {
        const wchar_t* line;
        Command command;
        bool json;
        Source source;
        long days;
        long step;
        const wchar_t* product;
    } cases[] = {
        {L"programs", Command::Programs, false, Source::Manager, 30, 1, L""},
        {L"--json programs --source both", Command::Programs, true, Source::Both, 30, 1, L""},
        {L"programs --source database", Command::Programs, false, Source::Database, 30, 1, L""},
        {L"programs --source userassist --json", Command::Programs, true, Source::UserAssist, 30, 1, L""},
        {L"idle --days 0", Command::Idle, false, Source::Manager, 0, 1, L""},
        {L"idle", Command::Idle, false, Source::Manager, 30, 1, L""},
        {L"usage M32:X --days 7 --step 7 --json", Command::Usage, true, Source::Manager, 7, 7, L"M32:X"},
        {L"usage --days 14 U[S-1-5-21-1]:{AB}", Command::Usage, false, Source::Manager, 14, 1, L"U[S-1-5-21-1]:{AB}"},
        {L"system --json", Command::System, true, Source::Manager, 30, 1, L""},
        {L"help", Command::Help, false, Source::Manager, 30, 1, L""},
        {L"programs --help", Command::Help, false, Source::Manager, 30, 1, L""},
    };
    for (const Case& c : cases) {
        // A fresh Options for each case keeps fields from one line from carrying into the next.
        Options o;
        std::wstring error;
        // If a line fails to parse, its field checks would mean nothing, so ASSERT stops the test
        // there; ToUtf8Text turns wide text into gtest's narrow messages.
        ASSERT_TRUE(ParseOptions(Split(c.line), o, error)) << ToUtf8Text(c.line) << ": " << ToUtf8Text(error);
        EXPECT_EQ(o.command, c.command) << ToUtf8Text(c.line);
        EXPECT_EQ(o.json, c.json) << ToUtf8Text(c.line);
        EXPECT_EQ(o.source, c.source) << ToUtf8Text(c.line);
        EXPECT_EQ(o.days, c.days) << ToUtf8Text(c.line);
        EXPECT_EQ(o.step, c.step) << ToUtf8Text(c.line);
        EXPECT_EQ(o.product, c.product) << ToUtf8Text(c.line);
    }
}

// Each fault text only has to appear somewhere in the error message, so the message may say more
// than the part checked.
TEST(QvpsOptions, FaultsAreNamed) {
    struct Case {
        const wchar_t* line;
        const wchar_t* fault;
    } cases[] = {
        {L"", L"no command"},
        {L"--json", L"no command"},
        {L"launch", L"unknown command 'launch'"},
        {L"programs --source registry", L"--source takes"},
        {L"programs --source", L"--source needs a value"},
        {L"idle --days", L"--days needs a value"},
        {L"idle --days -3", L"--days needs a whole number"},
        {L"idle --days 3x", L"--days needs a whole number"},
        {L"idle --days 99999999999", L"--days needs a whole number"},
        {L"usage", L"usage needs a product identifier"},
        {L"usage A --step 0", L"--step needs a whole number"},
        {L"usage A B", L"unexpected argument 'B'"},
        {L"system extra", L"unexpected argument 'extra'"},
        {L"system --days 3", L"--days belongs"},
        {L"idle --source database", L"--source belongs"},
        {L"idle --step 2", L"--step belongs"},
        {L"programs --verbose", L"unknown option --verbose"},
    };
    for (const Case& c : cases) {
        Options o;
        std::wstring error;
        EXPECT_FALSE(ParseOptions(Split(c.line), o, error)) << ToUtf8Text(c.line);
        // find returns npos when the expected fault text is absent from the message; the full
        // message is printed on failure.
        EXPECT_NE(error.find(c.fault), std::wstring::npos) << ToUtf8Text(c.line) << " -> " << ToUtf8Text(error);
    }
}

TEST(QvpsOptions, QueryFlagsOfTheSources) {
    // Database and UserAssist set separate bits (1 and 4), Both sets the two of them (5), and
    // Manager sets none.
    EXPECT_EQ(QueryFlags(Source::Manager), 0u);
    EXPECT_EQ(QueryFlags(Source::Database), 1u);
    EXPECT_EQ(QueryFlags(Source::UserAssist), 4u);
    EXPECT_EQ(QueryFlags(Source::Both), 5u);
}

TEST(QvpsJson, EscapesAndNestsIntoValidJson) {
    // The writer's text is parsed back by the program's own JSON reader, so the test checks both
    // that the output is valid JSON and that each value round-trips.
    JsonWriter json;
    json.BeginObject();
    json.Key(L"name");
    // Quotes, backslashes and control characters must be escaped, and the wide character U+00E4
    // must come back as the two UTF-8 bytes checked below.
    json.String(L"quote \" backslash \\ tab \t line\n ctl \x01 \x00e4");
    json.Key(L"empty");
    // An empty array and an empty object test the separators when there are no members.
    json.BeginArray();
    json.EndArray();
    json.Key(L"list");
    json.BeginArray();
    json.Number(-5);
    json.Null();
    json.Bool(true);
    json.BeginObject();
    json.EndObject();
    json.EndArray();
    json.Key(L"date");
    // A default LocalReading is written as null, as the last check expects.
    json.Date(LocalReading());
    json.EndObject();

    qvjson::JsonValue value;
    ASSERT_TRUE(qvjson::JsonReader::Parse(json.Text(), value)) << json.Text();
    EXPECT_EQ(value["name"].text, "quote \" backslash \\ tab \t line\n ctl \x01 \xc3\xa4");
    EXPECT_EQ(value["empty"].type, qvjson::JsonValue::Array);
    EXPECT_TRUE(value["empty"].items.empty());
    ASSERT_EQ(value["list"].items.size(), 4u);
    EXPECT_EQ(value["list"].items[0].Int(), -5);
    EXPECT_EQ(value["list"].items[1].type, qvjson::JsonValue::Null);
    EXPECT_TRUE(value["list"].items[2].boolean);
    EXPECT_EQ(value["list"].items[3].type, qvjson::JsonValue::Object);
    EXPECT_EQ(value["date"].type, qvjson::JsonValue::Null);
}

TEST(QvpsText, TableColumnsLineUp) {
    // The second list marks right-aligned columns. Each column is as wide as its widest cell or
    // header: Program takes 16 characters from "Brightleaf Notes", Starts takes 8 from "12345678".
    // Two spaces separate the columns, and the dashes span each column's width.
    Table table({L"Program", L"Starts"}, {false, true});
    table.Add({L"Brightleaf Notes", L"7"});
    table.Add({L"X", L"12345678"});
    EXPECT_EQ(ToUtf8Text(table.Text()),
              "Program             Starts\n"
              "----------------  --------\n"
              "Brightleaf Notes         7\n"
              "X                 12345678\n");
}

TEST(QvpsText, DatesAndDurations) {
    // A zero FILETIME, and dates of 0 or below, are invalid readings.
    FILETIME zero{0, 0};
    EXPECT_FALSE(FromLocalFileTime(zero).valid);
    EXPECT_FALSE(FromUtcFileTime(zero).valid);
    EXPECT_FALSE(FromDate(-1.0).valid);
    EXPECT_FALSE(FromDate(0.0).valid);

    SYSTEMTIME st{};
    st.wYear = 2024;
    st.wMonth = 2;
    st.wDay = 28;
    st.wHour = 23;
    st.wMinute = 59;
    st.wSecond = 7;
    FILETIME ft;
    // SystemTimeToFileTime does no zone conversion, so ft carries the local clock time that
    // FromLocalFileTime expects.
    ASSERT_TRUE(::SystemTimeToFileTime(&st, &ft));
    const LocalReading reading = FromLocalFileTime(ft);
    EXPECT_EQ(ToUtf8Text(DateTimeText(reading)), "2024-02-28 23:59:07");
    // 2024 is a leap year, so two days after 28 February pass 29 February and land on 1 March.
    EXPECT_EQ(ToUtf8Text(DayText(AddDays(reading, 2))), "2024-03-01");  // through the leap day
    // Going back 59 days is 28 days to 31 January and 31 more to 31 December.
    EXPECT_EQ(ToUtf8Text(DayText(AddDays(reading, -59))), "2023-12-31");
    EXPECT_EQ(DaysBetween(reading, AddDays(reading, 366)), 366);
    // An invalid reading on either side gives -1.
    EXPECT_EQ(DaysBetween(LocalReading(), reading), -1);
    // DateOf and FromDate must round-trip to the second.
    EXPECT_EQ(ToUtf8Text(DateTimeText(FromDate(DateOf(reading)))), "2024-02-28 23:59:07");

    EXPECT_EQ(ToUtf8Text(DurationText(0)), "0:00:00");
    // 3725 s is 1 h, 2 min and 5 s.
    EXPECT_EQ(ToUtf8Text(DurationText(3725)), "1:02:05");
    // 1892711 s is 525 h (1,890,000 s), 45 min (2,700 s) and 11 s; hours are not folded into days.
    EXPECT_EQ(ToUtf8Text(DurationText(1892711)), "525:45:11");
}

TEST(QvpsText, HistoryTexts) {
    std::vector<long long> counts;
    // An empty text is valid and yields no counts.
    EXPECT_TRUE(ParseHistory(L"", counts));
    EXPECT_TRUE(counts.empty());
    ASSERT_TRUE(ParseHistory(L"3,0,12", counts));
    EXPECT_EQ(counts, (std::vector<long long>{3, 0, 12}));
    // Each bad text has an empty element, a wrong separator, a non-digit or a lone sign.
    for (const wchar_t* bad : {L"3,", L",3", L"3,,4", L"3;4", L"x", L"-", L"1 2"}) {
        EXPECT_FALSE(ParseHistory(bad, counts)) << ToUtf8Text(bad);
    }
}

TEST(QvpsText, ErrorTextsNameTheCode) {
    // rfind with position 0 checks that the text starts with the prefix; the system's description
    // may follow it.
    EXPECT_EQ(ToUtf8Text(Win32ErrorText(2)).rfind("Win32 error 2", 0), 0u);
    EXPECT_EQ(ToUtf8Text(HresultText(static_cast<long>(0x80040154))).rfind("HRESULT 0x80040154", 0), 0u);
}

}  // namespace

namespace {

// Wine 8 gives a test no console screen buffer to read back: the text of the line is checked here,
// and that nothing is written where standard error is not a console.
TEST(QvpsProgress, TheLineCoversItsPredecessorAndIsBlankedAtTheEnd) {
    // 12999 ms shows as 12 s, because the seconds are cut, not rounded.
    EXPECT_EQ(ProgressText(L"loading", 0, 0), L"\rqvps: loading... 0 s");
    EXPECT_EQ(ProgressText(L"loading", 12999, 0), L"\rqvps: loading... 12 s");
    // A shorter line than the one before is padded over it.
    EXPECT_EQ(ProgressText(L"x", 1000, 20), L"\rqvps: x... 1 s" + std::wstring(6, L' '));
    // Clearing writes as many spaces as the last line was long, between two carriage returns.
    EXPECT_EQ(ClearedProgressText(3), L"\r   \r");
}

TEST(QvpsProgress, NothingGoesToAFile) {
    qvtest::TempFolder folder;
    const std::wstring path = folder.Path() + L"\\err.txt";
    // The progress line's output handle here is a plain file, not a console.
    qv::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
    ASSERT_TRUE(file.Valid());
    { ProgressLine progress(L"loading", file.Get()); }
    LARGE_INTEGER size{};
    ::GetFileSizeEx(file.Get(), &size);
    // Any text written at the start or the end of the progress line would leave the file longer
    // than zero bytes.
    EXPECT_EQ(size.QuadPart, 0);
}

}  // namespace
