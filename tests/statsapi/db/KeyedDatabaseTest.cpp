/*
 * Exercises CKeyedDatabase on files in a temporary folder: deriving the 16-byte key from a pass
 * phrase, opening encrypted, plain and broken files, and running statements with their error text
 * and busy retries. Open takes a path, a read-only flag, the phrase and an existing-only flag. It
 * returns 0 on success or 110 on failure, and LastError and LastResult hold the detail. After
 * Close, several tests compare the file's first 15 bytes with SQLite's plain header to tell an
 * encrypted file from a plain one.
 */
#include "db/KeyedDatabase.h"

#include <gtest/gtest.h>

#include "DbTestSupport.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

using namespace Qorvel;
using namespace qvtest;

namespace {

constexpr const wchar_t* kPhrase = L"first pass phrase";
constexpr const char kSqliteHeader[] = "SQLite format 3";

class KeyedDatabaseTest : public ::testing::Test {
protected:
    std::wstring PathOf(const wchar_t* name) const { return temp.Path() + L"\\" + name; }
    TempFolder temp;
};

// Writes each byte as two lowercase digits, high half first, so a 16-byte key becomes 32
// characters that compare with the digest strings.
std::wstring Hex(const unsigned char* bytes, size_t n) {
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring text;
    for (size_t i = 0; i < n; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

}  // namespace

TEST(KeyedDatabaseKey, IsTheMd5OfTheUtf16CodeUnits) {
    struct Case {
        const wchar_t* phrase;
        const wchar_t* digest;
    } cases[] = {
        {L"", L"d41d8cd98f00b204e9800998ecf8427e"},
        {L"abc", L"ce1473cf80c6b3fda8e3dfc006adc315"},
        {L"Qorvel.ProgMan.Catalogue.10", L"e2de6c18ef8c45856656f2723b4e9390"},
    };
    for (const Case& c : cases) {
        unsigned char key[16] = {};
        // An empty phrase still yields a key. Only a null phrase makes the derivation fail, as
        // checked below.
        ASSERT_TRUE(CKeyedDatabase::DeriveKeyFromPassphrase(c.phrase, key)) << c.phrase;
        EXPECT_EQ(Hex(key, 16), c.digest) << c.phrase;
    }
    unsigned char key[16] = {};
    EXPECT_FALSE(CKeyedDatabase::DeriveKeyFromPassphrase(nullptr, key));
}

TEST_F(KeyedDatabaseTest, CreatesAnEncryptedFileThatOnlyItsPassPhraseOpens) {
    const std::wstring path = PathOf(L"catalogue.qvdb");
    {
        CKeyedDatabase db;
        // 500 ms is the object's retry budget before anything sets it; the busy test below shows
        // how a budget turns into attempts.
        EXPECT_EQ(db.BusyTimeoutMs(), 500u);
        ASSERT_EQ(db.Open(path, false, kPhrase, false), 0u) << db.LastError();
        ASSERT_TRUE(db.IsOpen());
        SqlRows rows;
        ASSERT_TRUE(db.Query(rows, L"SELECT name FROM sqlite_master WHERE type='table'"));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][L"name"], L"__QorvelDB_ConfigTable");
        ASSERT_TRUE(db.Execute(L"INSERT INTO __QorvelDB_ConfigTable VALUES('Version', 'marker-text-in-the-file')"));
    }
    std::string bytes = ReadFileBytes(path);
    ASSERT_FALSE(bytes.empty());
    // A keyed file must differ from the plain header and must not show table or value text
    // anywhere in its bytes.
    EXPECT_NE(bytes.compare(0, 15, kSqliteHeader), 0) << "the file is not encrypted";
    EXPECT_EQ(bytes.find("marker-text-in-the-file"), std::string::npos);
    EXPECT_EQ(bytes.find("__QorvelDB_ConfigTable"), std::string::npos);

    {
        CKeyedDatabase db;
        ASSERT_EQ(db.Open(path, false, kPhrase, false), 0u) << db.LastError();
        SqlRows rows;
        ASSERT_TRUE(db.Query(rows, L"SELECT Value FROM __QorvelDB_ConfigTable WHERE Name='Version'"));
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0][L"Value"], L"marker-text-in-the-file");
    }
    {
        CKeyedDatabase db;
        // A wrong phrase fails the open with 110, reports with the SQLite error prefix and leaves
        // a nonzero result code.
        EXPECT_EQ(db.Open(path, false, L"another pass phrase", false), 110u);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_TRUE(StartsWith(db.LastError(), L"SQLite Error: ")) << db.LastError();
        EXPECT_NE(db.LastResult(), 0);
    }
    EXPECT_EQ(ReadFileBytes(path), bytes) << "a wrongly keyed open must leave the file as it was";
}

TEST_F(KeyedDatabaseTest, OpenOnAnOpenObjectDoesNothing) {
    CKeyedDatabase db;
    ASSERT_EQ(db.Open(PathOf(L"a.qvdb"), false, kPhrase, false), 0u);
    // A second Open on an open object returns 0 but neither switches files nor creates the new
    // path. Close may then be called twice.
    EXPECT_EQ(db.Open(PathOf(L"b.qvdb"), false, kPhrase, false), 0u);
    EXPECT_FALSE(FileExists(PathOf(L"b.qvdb")));
    db.Close();
    EXPECT_FALSE(db.IsOpen());
    db.Close();
}

TEST_F(KeyedDatabaseTest, MissingFileWithoutCreationFails) {
    struct Case {
        bool readOnly, existingOnly;
    } cases[] = {{false, true}, {true, false}, {true, true}};
    for (const Case& c : cases) {
        CKeyedDatabase db;
        EXPECT_EQ(db.Open(PathOf(L"missing.qvdb"), c.readOnly, kPhrase, c.existingOnly), 110u);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_TRUE(StartsWith(db.LastError(), L"SQLite Error: ")) << db.LastError();
        EXPECT_FALSE(FileExists(PathOf(L"missing.qvdb")));
    }
}

TEST_F(KeyedDatabaseTest, UnencryptedFileOpensThroughTheFallbackWithItsBusyTimeout) {
    const std::wstring path = PathOf(L"plain.qvdb");
    ASSERT_TRUE(MakeDatabase(path,
                             "CREATE TABLE __QorvelDB_ConfigTable(Name TEXT UNIQUE PRIMARY KEY, Value TEXT);"
                             "INSERT INTO __QorvelDB_ConfigTable VALUES('Version','7');"));
    CKeyedDatabase db;
    ASSERT_EQ(db.Open(path, false, kPhrase, false), 0u) << db.LastError();
    SqlRows rows;
    ASSERT_TRUE(db.Query(rows, L"PRAGMA busy_timeout; SELECT Value FROM __QorvelDB_ConfigTable"));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0][L"timeout"], L"200");
    EXPECT_EQ(rows[1][L"Value"], L"7");
    db.Close();
    EXPECT_EQ(ReadFileBytes(path).compare(0, 15, kSqliteHeader), 0) << "the fallback must not encrypt the file";

    // A keyed connection keeps SQLite's default (no busy wait of its own).
    CKeyedDatabase keyed;
    ASSERT_EQ(keyed.Open(PathOf(L"keyed.qvdb"), false, kPhrase, false), 0u);
    rows.clear();
    ASSERT_TRUE(keyed.Query(rows, L"PRAGMA busy_timeout"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][L"timeout"], L"0");
}

TEST_F(KeyedDatabaseTest, EmptyPassPhraseOpensWithoutKey) {
    // An empty phrase and a null phrase both skip the key, so each file keeps SQLite's plain
    // header.
    for (const wchar_t* phrase : {static_cast<const wchar_t*>(L""), static_cast<const wchar_t*>(nullptr)}) {
        const std::wstring path = PathOf(phrase ? L"empty.qvdb" : L"null.qvdb");
        {
            CKeyedDatabase db;
            ASSERT_EQ(db.Open(path, false, phrase, false), 0u) << db.LastError();
        }
        EXPECT_EQ(ReadFileBytes(path).compare(0, 15, kSqliteHeader), 0);
    }
}

TEST_F(KeyedDatabaseTest, UnreadableFilesFailAndStayInPlace) {
    std::string random(8192, '\0');
    unsigned value = 12345;
    for (char& c : random) {
        // A fixed linear congruential sequence, keeping only the top byte of each step, gives the
        // same 8192 bytes on every run.
        value = value * 1103515245u + 12345u;
        c = static_cast<char>(value >> 24);
    }
    ASSERT_TRUE(WriteFileBytes(PathOf(L"random.qvdb"), random));
    CKeyedDatabase db;
    EXPECT_EQ(db.Open(PathOf(L"random.qvdb"), false, kPhrase, false), 110u);
    EXPECT_FALSE(db.IsOpen());
    // The failed open must not rewrite or truncate the file it could not read.
    EXPECT_EQ(ReadFileBytes(PathOf(L"random.qvdb")), random);

    // A plain database without the settings table fails the fallback's probe.
    ASSERT_TRUE(MakeDatabase(PathOf(L"other.qvdb"), "CREATE TABLE t(x);"));
    EXPECT_EQ(db.Open(PathOf(L"other.qvdb"), false, kPhrase, false), 110u);
    EXPECT_TRUE(StartsWith(db.LastError(), L"SQLite Error: ")) << db.LastError();

    // A directory where the file should be.
    ASSERT_TRUE(::CreateDirectoryW(PathOf(L"folder.qvdb").c_str(), nullptr));
    EXPECT_EQ(db.Open(PathOf(L"folder.qvdb"), false, kPhrase, false), 110u);
    EXPECT_FALSE(db.IsOpen());
}

TEST_F(KeyedDatabaseTest, SettingsTableThatCannotBeMadeFailsTheOpen) {
    // An index under the settings table's name: the file opens, but the table cannot be created.
    for (const wchar_t* phrase : {kPhrase, L""}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(phrase)));
        const std::wstring path = PathOf(*phrase ? L"keyed-index.qvdb" : L"plain-index.qvdb");
        unsigned char key[16] = {};
        // The key is derived for both phrases but passed to MakeDatabase only for the non-empty
        // one, so the keyed path and the plain path meet the same blocking index.
        ASSERT_TRUE(CKeyedDatabase::DeriveKeyFromPassphrase(phrase, key));
        ASSERT_TRUE(MakeDatabase(path, "CREATE TABLE t(x); CREATE INDEX __QorvelDB_ConfigTable ON t(x);",
                                 *phrase ? key : nullptr));
        CKeyedDatabase db;
        ::SetLastError(0);  // nothing on the way sets it: the failure must not read as success
        EXPECT_EQ(db.Open(path, false, phrase, false), 110u);
        EXPECT_FALSE(db.IsOpen());
        // A failure to create the table is reported with the statement prefix "SQL Error: ", not
        // the open's "SQLite Error: ", and the message names the table.
        EXPECT_TRUE(StartsWith(db.LastError(), L"SQL Error: ")) << db.LastError();
        EXPECT_NE(db.LastError().find(L"__QorvelDB_ConfigTable"), std::wstring::npos) << db.LastError();
    }
}

TEST_F(KeyedDatabaseTest, ZeroLengthFileBecomesAnEncryptedDatabase) {
    const std::wstring path = PathOf(L"zero.qvdb");
    ASSERT_TRUE(WriteFileBytes(path, std::string()));
    CKeyedDatabase db;
    // An empty file counts as a new database: it is keyed, gets the settings table and ends up
    // with encrypted bytes.
    ASSERT_EQ(db.Open(path, false, kPhrase, false), 0u) << db.LastError();
    SqlRows rows;
    EXPECT_TRUE(db.Query(rows, L"SELECT * FROM __QorvelDB_ConfigTable"));
    db.Close();
    std::string bytes = ReadFileBytes(path);
    ASSERT_FALSE(bytes.empty());
    EXPECT_NE(bytes.compare(0, 15, kSqliteHeader), 0);
}

TEST_F(KeyedDatabaseTest, StatementsOnAClosedObjectFail) {
    CKeyedDatabase db;
    SqlRows rows(1);
    EXPECT_FALSE(db.Execute(L"SELECT 1"));
    EXPECT_EQ(db.LastError(), L"Database not opened");
    EXPECT_FALSE(db.Query(rows, L"SELECT 1"));
    // A closed object leaves the caller's rows untouched instead of clearing them.
    EXPECT_EQ(rows.size(), 1u);
    EXPECT_FALSE(db.QueryFormat(rows, L"SELECT %d", 1));
    EXPECT_EQ(db.LastError(), L"Database not opened");
}

TEST_F(KeyedDatabaseTest, RowsFollowTheCollectorRules) {
    CKeyedDatabase db;
    ASSERT_EQ(db.Open(PathOf(L"rows.qvdb"), false, kPhrase, false), 0u);
    SqlRows rows;
    // The first row has two columns because the repeated name b keeps its last value, 'x'. NULL
    // reads as empty text, non-ASCII names and values come back as the same wide text, and a
    // column the row lacks reads as empty.
    ASSERT_TRUE(db.Query(rows, L"SELECT NULL AS a, 1 AS b, 'x' AS b; SELECT 'caf\u00e9' AS \"N\u00e4me\""));
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].size(), 2u);
    EXPECT_EQ(rows[0][L"a"], L"");
    EXPECT_EQ(rows[0][L"b"], L"x");
    EXPECT_EQ(rows[1][L"N\u00e4me"], L"caf\u00e9");
    EXPECT_EQ(rows[1][L"missing"], L"");
}

TEST_F(KeyedDatabaseTest, FailedStatementIsTriedOnceAndReported) {
    CKeyedDatabase db;
    ASSERT_EQ(db.Open(PathOf(L"fail.qvdb"), false, kPhrase, false), 0u);
    RetryCounter counter;
    SqlRows rows;
    const std::wstring sql = L"SELECT 1 AS one; SELECT * FROM NoSuchTable";
    EXPECT_FALSE(db.Query(rows, sql));
    EXPECT_EQ(counter.attempts, 1);
    EXPECT_EQ(counter.pauses, 0);
    // A plain SQL error is not retried: one attempt and no pause. The message is SQLite's text
    // followed by the whole SQL as given, and rows from statements that ran before the failing one
    // are kept.
    EXPECT_EQ(db.LastResult(), SQLITE_ERROR);
    EXPECT_EQ(db.LastError(), L"SQL Error: no such table: NoSuchTable; when executing SQL: " + sql);
    EXPECT_EQ(rows.size(), 1u) << "rows delivered before the failure stay";
    // Success leaves the last error as it was.
    EXPECT_TRUE(db.Execute(L"SELECT 1"));
    // Success resets LastResult to 0 but keeps LastError, so LastError alone does not tell whether
    // the last call failed.
    EXPECT_EQ(db.LastResult(), 0);
    EXPECT_TRUE(StartsWith(db.LastError(), L"SQL Error: no such table"));
}

TEST_F(KeyedDatabaseTest, BusyStatementIsRetriedWithinItsBudget) {
    const std::wstring path = PathOf(L"busy.qvdb");
    CKeyedDatabase holder, db;
    ASSERT_EQ(holder.Open(path, false, kPhrase, false), 0u);
    ASSERT_EQ(db.Open(path, false, kPhrase, false), 0u);
    // The holder's exclusive transaction stays open, so every read by db meets SQLITE_BUSY until
    // the COMMIT below. The keyed connection has no busy wait of its own, so each attempt fails at
    // once.
    ASSERT_TRUE(holder.Execute(L"BEGIN EXCLUSIVE; INSERT INTO __QorvelDB_ConfigTable VALUES('k','v')"));

    struct Case {
        DWORD budgetMs;
        int attempts;
    } cases[] = {{500, 5}, {150, 1}, {200, 2}, {0, 1}, {99, 1}};
    const std::wstring sql = L"SELECT * FROM __QorvelDB_ConfigTable";
    for (const Case& c : cases) {
        db.SetBusyTimeoutMs(c.budgetMs);
        RetryCounter counter;
        SqlRows rows;
        EXPECT_FALSE(db.Query(rows, sql)) << c.budgetMs;
        EXPECT_EQ(counter.attempts, c.attempts) << c.budgetMs;
        EXPECT_EQ(counter.pauses, c.attempts - 1) << c.budgetMs;
        EXPECT_EQ(counter.pausedMs, 100u * static_cast<unsigned>(c.attempts - 1)) << c.budgetMs;
        EXPECT_EQ(db.LastResult(), SQLITE_BUSY) << c.budgetMs;
        EXPECT_TRUE(StartsWith(db.LastError(), L"SQL Error: ")) << db.LastError();
        EXPECT_TRUE(EndsWith(db.LastError(), L"; when executing SQL: " + sql)) << db.LastError();
    }

    ASSERT_TRUE(holder.Execute(L"COMMIT"));
    db.SetBusyTimeoutMs(500);
    RetryCounter counter;
    SqlRows rows;
    EXPECT_TRUE(db.Query(rows, sql));
    EXPECT_EQ(counter.attempts, 1);
    // With the lock gone, the first attempt succeeds and sees the committed row.
    EXPECT_EQ(rows.size(), 1u);
}

TEST_F(KeyedDatabaseTest, FormatVariantsRunTheFormattedText) {
    CKeyedDatabase db;
    ASSERT_EQ(db.Open(PathOf(L"format.qvdb"), false, kPhrase, false), 0u);
    const std::wstring outside = L"it's \u00fcber";
    ASSERT_TRUE(db.ExecuteFormat(L"INSERT INTO __QorvelDB_ConfigTable VALUES('%s', '%d')",
                                 EscapeSqlQuotes(outside).c_str(), 42));
    SqlRows rows;
    ASSERT_TRUE(db.QueryFormat(rows, L"SELECT Value FROM __QorvelDB_ConfigTable WHERE Name='%s'",
                               EscapeSqlQuotes(outside).c_str()));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][L"Value"], L"42");

    rows.clear();
    // A format with no conversions runs as it is.
    ASSERT_TRUE(db.QueryFormat(rows, L"SELECT 'no conversion' AS t"));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][L"t"], L"no conversion");

    // A long argument: the buffer is sized from the formatted length.
    std::wstring longText(5000, L'x');
    rows.clear();
    ASSERT_TRUE(db.QueryFormat(rows, L"SELECT length('%s') AS n", longText.c_str()));
    EXPECT_EQ(rows[0][L"n"], L"5000");

    EXPECT_FALSE(db.ExecuteFormat(L"SELECT * FROM %s", L"Missing"));
    // The error text carries the formatted SQL, not the format string.
    EXPECT_EQ(db.LastError(), L"SQL Error: no such table: Missing; when executing SQL: SELECT * FROM Missing");
}
