/*
 * Runs SQLite databases through the page codec and checks what reaches the disk, and also drives
 * CPageCipher directly. The KeyedDatabase tests run once per kernel set: SetUp skips the kernels
 * this processor lacks and holds a PathGuard, so every Db opened in a test keys its cipher on
 * those kernels. The tests write a sample database through a keyed Db, close it, and then read the
 * file bytes, tamper with them, or reopen them under another key, path or thread. The PageCodec
 * tests call Encrypt and Decrypt on single pages to pin down counter freshness, page binding,
 * pass-through and unkeyed behaviour.
 */
#include <gtest/gtest.h>

#include <windows.h>
#include <sqlite3.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "CodecTestSupport.h"
#include "winsupport/UniqueHandle.h"
#include "codec/PageCipher.h"
#include "codec/PageCodec.h"
#include "codec/PageCodecLayout.h"
#include "support/FileBytes.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/StatisticsSchema.h"
#include "support/TempFolder.h"

using namespace Qorvel::codec;

namespace {

// Differs from kKey in its last byte only, so a near-identical key must still be rejected.
const uint8_t kKey[16] = {0x3a, 0x91, 0x07, 0xc4, 0x5e, 0x22, 0xb8, 0x6d, 0x10, 0xfe, 0x47, 0x83, 0x29, 0xd5, 0x6c, 0x01};
const uint8_t kOtherKey[16] = {0x3a, 0x91, 0x07, 0xc4, 0x5e, 0x22, 0xb8, 0x6d, 0x10, 0xfe, 0x47, 0x83, 0x29, 0xd5, 0x6c, 0x02};
// Matches the page size the sample files get; the header check and every tamper offset below
// depend on it.
constexpr size_t kPageSize = 4096;
// Repeated literally in the SQL of WriteSample and other tests; change all copies together.
const char kMarker[] = "plaintext-marker-7c1e";

std::string Utf8(const std::wstring& text) {
    // With length -1 the first call returns the size including the terminator, so the string holds
    // n - 1 bytes; a failed call (n <= 0) or an empty input (n == 1) yields an empty string.
    int n = ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

// Owns one connection; a null key leaves it unkeyed, which the wrong-key and plain-file tests rely
// on.
class Db {
public:
    Db(const std::wstring& path, const uint8_t* key, int keyLen = 16) {
        EXPECT_TRUE(EnsurePageCodecRegistered());
        openResult_ = sqlite3_open_v2(Utf8(path).c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        // The key is applied only when the open succeeded, before any statement reads page 1;
        // OpenResult then reports the keying result.
        if (openResult_ == SQLITE_OK && key != nullptr) openResult_ = sqlite3_key(db_, key, keyLen);
    }
    ~Db() { sqlite3_close_v2(db_); }
    Db(const Db&) = delete;
    Db& operator=(const Db&) = delete;

    int OpenResult() const { return openResult_; }
    sqlite3* Get() const { return db_; }
    int Exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    // First column of the first row as integer; the statement's result code in rc.
    long long Scalar(const char* sql, int* rc = nullptr) {
        sqlite3_stmt* stmt = nullptr;
        int r = sqlite3_prepare_v2(db_, sql, -1, &stmt, nullptr);
        // -1 stands for no value: a failed prepare, an empty result (rc SQLITE_DONE) or a failing
        // step such as SQLITE_NOTADB.
        long long value = -1;
        if (r == SQLITE_OK) {
            r = sqlite3_step(stmt);
            if (r == SQLITE_ROW) {
                value = sqlite3_column_int64(stmt, 0);
                // A row counts as success, so callers compare rc with SQLITE_OK rather than
                // SQLITE_ROW.
                r = SQLITE_OK;
            }
        }
        sqlite3_finalize(stmt);
        if (rc) *rc = r;
        return value;
    }

private:
    sqlite3* db_ = nullptr;
    int openResult_ = SQLITE_ERROR;
};

using qvtest::ReadFileBytes;

// Searches raw file bytes held in a std::string, so embedded zeros do not end the search.
bool Contains(const std::string& bytes, const char* text) { return bytes.find(text) != std::string::npos; }

// A database of two tables, each over many pages: `a` (ids 1..3000, text with the marker) and `b`.
void WriteSample(const std::wstring& path, const uint8_t* key) {
    // The connection closes when this function returns, so the caller reads a finished file; an
    // ASSERT failure returns from this function only.
    Db db(path, key);
    ASSERT_EQ(SQLITE_OK, db.OpenResult());
    ASSERT_EQ(SQLITE_OK, db.Exec("CREATE TABLE a(id INTEGER PRIMARY KEY, v INTEGER, t TEXT);"
                                 "CREATE TABLE b(id INTEGER PRIMARY KEY, v INTEGER);"
                                 "BEGIN;"
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000)"
                                 " INSERT INTO a SELECT i, i*3, printf('%s-%06d', 'plaintext-marker-7c1e', i) FROM n;"
                                 "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<3000)"
                                 " INSERT INTO b SELECT i, i FROM n;"
                                 "COMMIT;"));
}

// Sum of v = 3i for i in 1..3000: 3 * 3000 * 3001 / 2 = 13504500; kSumB is the plain sum, 4501500.
const long long kSumA = 3LL * 3000 * 3001 / 2;
const long long kSumB = 3000LL * 3001 / 2;

class KeyedDatabase : public ::testing::TestWithParam<qvtest::Kernels> {
protected:
    void SetUp() override {
        if (const std::string why = qvtest::Unavailable(GetParam()); !why.empty()) GTEST_SKIP() << why;
        guard_ = std::make_unique<qvtest::PathGuard>(GetParam());
        // Each test gets a database in its own temporary folder.
        path_ = folder_.Path() + L"\\sample.db";
    }
    void TearDown() override { guard_.reset(); }

    qvtest::TempFolder folder_;
    std::wstring path_;
    std::unique_ptr<qvtest::PathGuard> guard_;
};

TEST_P(KeyedDatabase, WrittenAndReadBackWithoutPlaintextInTheFile) {
    WriteSample(path_, kKey);
    {
        Db db(path_, kKey);
        EXPECT_EQ(kSumA, db.Scalar("SELECT SUM(v) FROM a"));
        EXPECT_EQ(kSumB, db.Scalar("SELECT SUM(v) FROM b"));
        EXPECT_EQ(1, db.Scalar("SELECT COUNT(*) FROM a WHERE t = 'plaintext-marker-7c1e-001234'"));
    }
    const auto bytes = ReadFileBytes(path_);
    // More than 20 pages, so both tables span many encrypted pages.
    ASSERT_GT(bytes.size(), 20 * kPageSize);
    EXPECT_FALSE(Contains(bytes, kMarker));
    EXPECT_FALSE(Contains(bytes, "CREATE TABLE"));
    // Bytes 0..15 of page 1 are encrypted, unlike the clear bytes 16..23.
    EXPECT_NE(0, std::memcmp(bytes.data(), "SQLite format 3", 16));
    // Bytes 16..23 stay readable: page size 4096, format versions 1/1, reserve 32, fractions 64/32/32.
    const std::vector<uint8_t> header(bytes.begin() + 16, bytes.begin() + 24);
    // 0x10 0x00 is 4096 big-endian, and the reserve byte 32 gives the codec room on every page.
    EXPECT_EQ((std::vector<uint8_t>{0x10, 0x00, 1, 1, 32, 64, 32, 32}), header);
}

TEST_P(KeyedDatabase, ReadableOnTheOtherPath) {
    WriteSample(path_, kKey);
    // Written on the fallback, read on the processor's best kernels; written on hardware, read on the fallback.
    const bool fallback = GetParam() == qvtest::Kernels::Fallback;
    // Without AES-NI a fallback-written file could only be read on the fallback again, so the test
    // would prove nothing.
    if (fallback && !qvtest::HardwareAvailable()) GTEST_SKIP() << "no AES-NI/PCLMULQDQ on this processor";
    // Switches kernels after writing; clearing the narrow flag lets the non-fallback read use the
    // best kernels, Wide where available.
    Qorvel::codec::ForceFallbackPath(!fallback);  // the fixture's guard restores it
    Qorvel::codec::ForceNarrowPath(false);
    Db db(path_, kKey);
    EXPECT_EQ(kSumA, db.Scalar("SELECT SUM(v) FROM a"));
    // The update writes a page on the other path as well, not just reads one.
    ASSERT_EQ(SQLITE_OK, db.Exec("UPDATE b SET v = v + 1 WHERE id = 1"));
}

TEST_P(KeyedDatabase, WrongOrMissingKeyIsNotADatabase) {
    WriteSample(path_, kKey);
    for (const uint8_t* key : {kOtherKey, static_cast<const uint8_t*>(nullptr)}) {
        Db db(path_, key);
        // Opening with a wrong key or none still succeeds; the failure shows only when page 1 is
        // first read.
        ASSERT_EQ(SQLITE_OK, db.OpenResult());
        int rc = SQLITE_OK;
        db.Scalar("SELECT COUNT(*) FROM a", &rc);
        EXPECT_EQ(SQLITE_NOTADB, rc) << (key ? "other key" : "no key");
    }
}

TEST_P(KeyedDatabase, KeyOfAnotherLengthNeverWritesPlaintext) {
    // A 5-byte key; the test does not require the open or keying to fail, only that no plaintext
    // reaches the file.
    Db db(path_, reinterpret_cast<const uint8_t*>("short"), 5);
    EXPECT_NE(SQLITE_OK, db.Exec("CREATE TABLE t(x TEXT); INSERT INTO t VALUES('plaintext-marker-7c1e');"));
    EXPECT_FALSE(Contains(ReadFileBytes(path_), kMarker));
}

struct Tamper {
    const char* name;
    size_t offset;   // byte in the file
    bool swapPages;  // swap pages 3 and 4 instead of flipping a bit
    // SQLITE_NOTADB for damage to page 1, SQLITE_CORRUPT for any later page.
    int expected;    // result of the first statement that reads the page
};

TEST_P(KeyedDatabase, TamperedPagesAreRejected) {
    const Tamper cases[] = {
        {"page 1 content", 200, false, SQLITE_NOTADB},
        {"page 1 clear header", 21, false, SQLITE_NOTADB},
        {"page 3 content", 2 * kPageSize + 1000, false, SQLITE_CORRUPT},
        {"page 3 counter block", 3 * kPageSize - 20, false, SQLITE_CORRUPT},
        {"page 3 tag", 3 * kPageSize - 1, false, SQLITE_CORRUPT},
        {"pages 3 and 4 swapped", 0, true, SQLITE_CORRUPT},
    };
    WriteSample(path_, kKey);
    const auto original = ReadFileBytes(path_);
    for (const Tamper& t : cases) {
        // Each case starts from the untouched copy, so only one change is present at a time.
        auto bytes = original;
        if (t.swapPages)
            std::swap_ranges(bytes.begin() + 2 * kPageSize, bytes.begin() + 3 * kPageSize, bytes.begin() + 3 * kPageSize);
        else
            bytes[t.offset] ^= 0x10;
        ASSERT_TRUE(qvtest::WriteFileBytes(path_, bytes));
        Db db(path_, kKey);
        int rcA = SQLITE_OK, rcB = SQLITE_OK;
        const long long sumA = db.Scalar("SELECT SUM(v) FROM a", &rcA);
        const long long sumB = db.Scalar("SELECT SUM(v) FROM b", &rcB);
        // The damaged page never yields data: either the read fails or the whole table is intact.
        if (rcA == SQLITE_OK) {
            EXPECT_EQ(kSumA, sumA) << t.name;
        }
        if (rcB == SQLITE_OK) {
            EXPECT_EQ(kSumB, sumB) << t.name;
        }
        // At least one table holds the damaged page, so at least one query must report the
        // expected code.
        EXPECT_TRUE(rcA == t.expected || rcB == t.expected) << t.name << ": " << rcA << " / " << rcB;
    }
}

TEST_P(KeyedDatabase, RollbackJournalHoldsNoPlaintextAndRestoresPages) {
    WriteSample(path_, kKey);
    Db db(path_, kKey);
    // A tiny cache makes the pager write changed pages into the file before the end of the
    // transaction, so that the rollback has to read the original pages back from the journal.
    ASSERT_EQ(SQLITE_OK, db.Exec("PRAGMA cache_size=5; BEGIN; UPDATE a SET v = -1, t = 'changed'; UPDATE b SET v = 0;"));
    const auto journal = ReadFileBytes(path_ + L"-journal");
    // More than 10 pages, proving the spill actually filled the journal.
    EXPECT_GT(journal.size(), 10 * kPageSize);
    EXPECT_FALSE(Contains(journal, kMarker));
    ASSERT_EQ(SQLITE_OK, db.Exec("ROLLBACK"));
    EXPECT_EQ(kSumA, db.Scalar("SELECT SUM(v) FROM a"));
    EXPECT_EQ(kSumB, db.Scalar("SELECT SUM(v) FROM b"));
    EXPECT_EQ(1, db.Scalar("SELECT COUNT(*) FROM a WHERE t = 'plaintext-marker-7c1e-002999'"));
}

TEST_P(KeyedDatabase, ConnectionsOnSeveralThreadsReadAndWriteAlike) {
    WriteSample(path_, kKey);
    std::vector<long long> sums(4, 0);
    std::vector<int> results(4, SQLITE_ERROR);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < sums.size(); ++i) {
        // Each thread writes only its own slot of sums and results, and its own file path_.i, so
        // the threads need no locking.
        threads.emplace_back([this, i, &sums, &results] {
            const std::wstring own = path_ + L"." + std::to_wstring(i);
            {
                Db writer(own, kKey);
                results[i] = writer.Exec("CREATE TABLE c(v INTEGER); WITH RECURSIVE n(k) AS (SELECT 1 UNION ALL"
                                         " SELECT k+1 FROM n WHERE k<2000) INSERT INTO c SELECT k FROM n;");
            }
            // Every thread reads the shared file at the same time as the others, each over a
            // connection of its own.
            Db shared(path_, kKey), mine(own, kKey);
            sums[i] = shared.Scalar("SELECT SUM(v) FROM a") + mine.Scalar("SELECT SUM(v) FROM c");
        });
    }
    for (std::thread& t : threads) t.join();
    for (size_t i = 0; i < sums.size(); ++i) {
        EXPECT_EQ(SQLITE_OK, results[i]) << i;
        // 13504500 from table a plus 1 + ... + 2000 = 2001000 from the thread's own table c.
        EXPECT_EQ(kSumA + 2000LL * 2001 / 2, sums[i]) << i;
    }
}

TEST_P(KeyedDatabase, PlainFileUnderTheKeyIsNotADatabase) {
    // The framework applies the cipher's reserve to every page, so a plain file fails page 1's
    // check: the open procedure then falls back to an unkeyed connection, which reads it.
    {
        Db db(path_, nullptr);
        ASSERT_EQ(SQLITE_OK, db.Exec("CREATE TABLE p(x TEXT); INSERT INTO p VALUES('plaintext-marker-7c1e');"));
    }
    const auto before = ReadFileBytes(path_);
    {
        Db db(path_, kKey);
        int rc = SQLITE_OK;
        db.Scalar("SELECT COUNT(*) FROM p", &rc);
        EXPECT_EQ(SQLITE_NOTADB, rc);
    }
    // The failed keyed open must leave the plain file byte for byte as it was.
    EXPECT_EQ(before, ReadFileBytes(path_));
    Db db(path_, nullptr);
    EXPECT_EQ(1, db.Scalar("SELECT COUNT(*) FROM p"));
}

INSTANTIATE_TEST_SUITE_P(Paths, KeyedDatabase,
                         ::testing::Values(qvtest::Kernels::Hardware, qvtest::Kernels::Fallback, qvtest::Kernels::Wide),
                         [](const ::testing::TestParamInfo<qvtest::Kernels>& info) { return qvtest::PathName(info.param); });

TEST(PageCodec, RegisteredAsTheDefaultCipher) {
    ASSERT_TRUE(EnsurePageCodecRegistered());
    // A second registration must also succeed.
    ASSERT_TRUE(EnsurePageCodecRegistered());
    const int index = sqlite3mc_cipher_index(kCipherName);
    EXPECT_GT(index, 0);
    // The query of the default cipher must return this codec's index.
    EXPECT_EQ(index, sqlite3mc_config(nullptr, "default:cipher", -1));
}

std::vector<uint8_t> SamplePage(size_t size) {
    std::vector<uint8_t> page(size);
    // Byte i is 13i + 5 mod 256, so the reserve holds data too and pass-through would show.
    for (size_t i = 0; i < size; ++i) page[i] = static_cast<uint8_t>(i * 13 + 5);
    return page;
}

TEST(PageCodec, EveryWriteOfAPageGetsAFreshCounterBlock) {
    CPageCipher cipher;
    ASSERT_TRUE(cipher.SetKey(kKey));
    const auto plain = SamplePage(kPageSize);
    auto first = plain, second = plain;
    ASSERT_EQ(SQLITE_OK, cipher.Encrypt(5, first.data(), kPageSize, 32));
    ASSERT_EQ(SQLITE_OK, cipher.Encrypt(5, second.data(), kPageSize, 32));
    // The first 16 reserve bytes hold the counter block, which must differ between the two writes
    // of page 5.
    EXPECT_NE(0, std::memcmp(first.data() + kPageSize - 32, second.data() + kPageSize - 32, 16));
    EXPECT_NE(0, std::memcmp(first.data(), second.data(), kPageSize - 32));
    for (auto* page : {&first, &second}) {
        ASSERT_EQ(SQLITE_OK, cipher.Decrypt(5, page->data(), kPageSize, 32));
        EXPECT_EQ(0, std::memcmp(plain.data(), page->data(), kPageSize - 32));
    }
}

TEST(PageCodec, PageNumberIsBoundIntoTheTag) {
    CPageCipher cipher;
    ASSERT_TRUE(cipher.SetKey(kKey));
    auto page = SamplePage(kPageSize);
    ASSERT_EQ(SQLITE_OK, cipher.Encrypt(1, page.data(), kPageSize, 32));
    auto moved = page;
    // A page moved to another number fails its tag as corruption.
    EXPECT_EQ(SQLITE_CORRUPT, cipher.Decrypt(2, moved.data(), kPageSize, 32));
    auto other = SamplePage(kPageSize);
    ASSERT_EQ(SQLITE_OK, cipher.Encrypt(9, other.data(), kPageSize, 32));
    // A failure on page 1 is reported as not a database, not as corruption.
    EXPECT_EQ(SQLITE_NOTADB, cipher.Decrypt(1, other.data(), kPageSize, 32));
    // The failed decryptions worked on copies, so the original still decrypts as page 1.
    EXPECT_EQ(SQLITE_OK, cipher.Decrypt(1, page.data(), kPageSize, 32));
}

TEST(PageCodec, PagesTheCodecCannotHoldPassThrough) {
    CPageCipher cipher;
    ASSERT_TRUE(cipher.SetKey(kKey));
    // Reserve below 32, or a usable size that is no multiple of 16.
    for (int reserve : {0, 16, 31, 33, 40}) {
        const auto plain = SamplePage(kPageSize);
        auto page = plain;
        EXPECT_EQ(SQLITE_OK, cipher.Encrypt(3, page.data(), kPageSize, reserve));
        EXPECT_EQ(plain, page) << reserve;
        EXPECT_EQ(SQLITE_OK, cipher.Decrypt(3, page.data(), kPageSize, reserve));
        EXPECT_EQ(plain, page) << reserve;
    }
    EXPECT_FALSE(PageIsEncrypted(4096, 31));
    EXPECT_TRUE(PageIsEncrypted(4096, 32));
    EXPECT_TRUE(PageIsEncrypted(4096, 48));
}

TEST(PageCodec, UnkeyedCipherRefusesPages) {
    CPageCipher cipher;
    auto page = SamplePage(kPageSize);
    // Without SetKey both directions fail with an I/O error instead of passing pages through.
    EXPECT_EQ(SQLITE_IOERR, cipher.Encrypt(2, page.data(), kPageSize, 32));
    EXPECT_EQ(SQLITE_IOERR, cipher.Decrypt(2, page.data(), kPageSize, 32));
}

std::set<std::wstring> ListFolder(const std::wstring& folder) {
    std::set<std::wstring> names;
    WIN32_FIND_DATAW entry;
    // If the search fails the set stays empty, which the callers read as no files.
    qv::UniqueFind search(::FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (search) {
        do {
            std::wstring name = entry.cFileName;
            if (name != L"." && name != L"..") names.insert(name);
        } while (::FindNextFileW(search.Get(), &entry));
    }
    return names;
}

TEST(PageCodec, AggregatingQueryLeavesNoTemporaryFile) {
    qvtest::TempFolder dbFolder;
    qvtest::TempFolder tempFolder;
    const std::wstring path = dbFolder.Path() + L"\\stats.db";
    Db db(path, kKey);
    ASSERT_EQ(SQLITE_OK, db.OpenResult());
    ASSERT_EQ(SQLITE_OK,
              db.Exec((qvtest::StatisticsSchemaOf({"Products"}) +
                       "BEGIN;"
                       "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i+1 FROM n WHERE i<319999)"
                       " INSERT INTO Products SELECT date('2020-01-01', '+' || (i / 1000) || ' days'),"
                       " printf('{%08X-0000-4000-8000-%012d}', i % 1000 + (i / 1000) * 7919, i % 1000), i % 5, i % 3600,"
                       " 0, 0, 0, 0 FROM n;"
                       "COMMIT;")
                          .c_str()));
    ASSERT_EQ(320000, db.Scalar("SELECT COUNT(*) FROM Products"));
    // Any temporary file created next to the database would show up as a change to this list.
    const auto dbFilesBefore = ListFolder(dbFolder.Path());

    // TMP and TEMP of this process point at a folder of its own.
    qvtest::ScopedEnvironmentVariable tmp(L"TMP", tempFolder.Path()), temp(L"TEMP", tempFolder.Path());
    // Many groups and a sort by another key: a query that spills to disk when temporary storage may.
    sqlite3_stmt* stmt = nullptr;
    ASSERT_EQ(SQLITE_OK,
              sqlite3_prepare_v2(db.Get(),
                                 "SELECT UPPER(ProductID) AS ProductID, SUM(StartCounter) as StartCounter,"
                                 " SUM(RunningTime) as RunningTime, MAX(Date) as Date FROM Products"
                                 " WHERE Date<='2099-01-01 00:00:00' GROUP BY ProductID ORDER BY RunningTime",
                                 -1, &stmt, nullptr));
    int rows = 0;
    // The first step completes the grouping and the sort before it returns the first row.
    int rc = sqlite3_step(stmt);
    // Temporary files would exist now, while the sorted result is being read.
    EXPECT_TRUE(ListFolder(tempFolder.Path()).empty());
    EXPECT_EQ(dbFilesBefore, ListFolder(dbFolder.Path()));
    while (rc == SQLITE_ROW) {
        ++rows;
        rc = sqlite3_step(stmt);
    }
    EXPECT_EQ(SQLITE_DONE, rc);
    sqlite3_finalize(stmt);
    // One row per distinct ProductID, so the grouped result is as large as the table.
    EXPECT_EQ(320000, rows);
    EXPECT_TRUE(ListFolder(tempFolder.Path()).empty());
    EXPECT_EQ(dbFilesBefore, ListFolder(dbFolder.Path()));
}

}  // namespace
