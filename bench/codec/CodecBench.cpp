// Cost of the page codec on the statistics database: 1,000,000 Products rows (2,000 products x
// 500 days) written and queried plaintext, under our codec and under two built-in schemes of the
// codec framework, side by side in one run; where the processor has the 256-bit AES kernels, our codec
// also held to its 128-bit ones, on the same file. Last line: our codec / plaintext for the aggregation.
// --scale K keeps K x 500 days; above 1 the framework's schemes and the 128-bit run stay out, and the
// rounds are fewer.
#include <windows.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "winsupport/UniqueHandle.h"
#include "codec/CpuFeatures.h"
#include "codec/PageCipher.h"
#include "codec/PageCodec.h"
#include "support/StatisticsSchema.h"
#include "support/TempFolder.h"
#include "BenchClock.h"
#include "BenchScale.h"

namespace {

constexpr int kProducts = 2000;
constexpr int kDaysPerScale = 500;
constexpr double kAggregateGoal = 1.05;
constexpr double kCountGoal = 1.10;
int g_days = kDaysPerScale;  // set from --scale
// Rounds of the aggregation; the count is short and its per-page share of the codec the largest: it
// gets three times as many. Even, so that plaintext and ours go first equally often.
int g_runs = 12;
constexpr int kPageSize = 4096;  // SQLite's default page size, which these files keep
const unsigned char kKey[16] = {0x5c, 0x13, 0xa8, 0x6e, 0x02, 0xf7, 0x91, 0x3d, 0xc4, 0x28, 0x7b, 0xe0, 0x46, 0x9a, 0x1f, 0xb5};

const char kAggregate[] =
    "SELECT UPPER(ProductID) AS ProductID, SUM(StartCounter) as StartCounter, SUM(RunningTime) as RunningTime,"
    " MAX(Date) as Date FROM Products WHERE Date<='2026-12-14 12:00:00' GROUP BY ProductID";
const char kCount[] = "SELECT COUNT(*) FROM Products";

struct Scheme {
    const char* label;
    const char* cipher;  // framework cipher name; null: plaintext
    std::string path;
    bool narrowKernels = false;  // our codec held to its 128-bit kernels
    const Scheme* sameFileAs = nullptr;  // reads the file another scheme wrote
    double insertSeconds = 0;
    double fileBytes = 0;
    std::vector<double> aggregate;
    std::vector<double> count;
};

Scheme NewScheme(const char* label, const char* cipher, std::string path) {
    Scheme s;
    s.label = label;
    s.cipher = cipher;
    s.path = std::move(path);
    return s;
}

struct Connection {
    sqlite3* db = nullptr;
    Connection() = default;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { sqlite3_close_v2(db); }
};

struct Statement {
    sqlite3_stmt* stmt = nullptr;
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(stmt); }
};

bool Open(const Scheme& s, Connection& c, bool create) {
    const int flags = create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    if (sqlite3_open_v2(s.path.c_str(), &c.db, flags, nullptr) != SQLITE_OK) return false;
    if (s.cipher == nullptr) return true;
    if (sqlite3mc_config(c.db, "cipher", sqlite3mc_cipher_index(s.cipher)) < 0) return false;
    Qorvel::codec::ForceNarrowPath(s.narrowKernels);  // the kernels are chosen as the key is set
    const bool keyed = sqlite3_key(c.db, kKey, sizeof(kKey)) == SQLITE_OK;
    Qorvel::codec::ForceNarrowPath(false);
    return keyed;
}

std::string ProductId(int p) {
    char id[40];
    std::snprintf(id, sizeof(id), "{%08X-%04X-4%03X-8%03X-%012X}", 0x3C000000u + static_cast<unsigned>(p) * 2654435761u % 0xFFFFFFu,
                  p * 37 % 0xFFFF, p % 0xFFF, (p * 7) % 0xFFF, static_cast<unsigned>(p) * 40503u);
    return id;
}

bool Fill(Scheme& s, const std::vector<std::string>& ids, const std::vector<std::string>& dates) {
    Connection c;
    if (!Open(s, c, true)) return false;
    const double start = NowSeconds();
    if (sqlite3_exec(c.db, qvtest::StatisticsSchemaOf({"Config", "Products"}).c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
        return false;
    if (sqlite3_exec(c.db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    Statement insert;
    if (sqlite3_prepare_v2(c.db, "INSERT INTO Products VALUES (?, ?, ?, ?, ?, ?, ?, ?)", -1, &insert.stmt, nullptr) !=
        SQLITE_OK)
        return false;
    unsigned seed = 12345;
    for (int d = 0; d < g_days; ++d) {
        for (int p = 0; p < kProducts; ++p) {
            seed = seed * 1103515245u + 12345u;
            sqlite3_bind_text(insert.stmt, 1, dates[d].c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_text(insert.stmt, 2, ids[p].c_str(), -1, SQLITE_STATIC);
            sqlite3_bind_int(insert.stmt, 3, static_cast<int>((seed >> 16) % 12));
            sqlite3_bind_int(insert.stmt, 4, static_cast<int>((seed >> 8) % 86400));
            for (int k = 5; k <= 8; ++k) sqlite3_bind_int(insert.stmt, k, static_cast<int>((seed >> k) % 1000));
            if (sqlite3_step(insert.stmt) != SQLITE_DONE) return false;
            sqlite3_reset(insert.stmt);
        }
    }
    if (sqlite3_exec(c.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    s.insertSeconds = NowSeconds() - start;
    Statement size;
    if (sqlite3_prepare_v2(c.db, "SELECT page_count * page_size FROM pragma_page_count, pragma_page_size", -1,
                           &size.stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(size.stmt) == SQLITE_ROW)
        s.fileBytes = static_cast<double>(sqlite3_column_int64(size.stmt, 0));
    return true;
}

// Seconds for one run of the statement on a fresh read-only connection, or -1.
double Time(const Scheme& s, const char* sql, long long& rows) {
    Connection c;
    if (!Open(s, c, false)) return -1;
    // Key setup (the built-in schemes' key stretching) happens before the clock starts.
    if (sqlite3_exec(c.db, "SELECT COUNT(*) FROM sqlite_master", nullptr, nullptr, nullptr) != SQLITE_OK) return -1;
    const double start = NowSeconds();
    Statement q;
    if (sqlite3_prepare_v2(c.db, sql, -1, &q.stmt, nullptr) != SQLITE_OK) return -1;
    rows = 0;
    int rc;
    while ((rc = sqlite3_step(q.stmt)) == SQLITE_ROW) ++rows;
    if (rc != SQLITE_DONE) return -1;
    return NowSeconds() - start;
}

double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t half = v.size() / 2;
    return v.size() % 2 ? v[half] : (v[half - 1] + v[half]) / 2;
}

// Page reads under Wine cost 10-40 us each and swing with the load of the machine, far more than
// the codec's 2 us per page: each scheme is compared with the plaintext runs of the same rounds,
// and the median of those ratios is reported. Rounds are taken two at a time, one with plaintext
// first and one with it second, so that whatever the first of a pair gains or loses cancels out.
double MedianRatio(const std::vector<double>& v, const std::vector<double>& base) {
    std::vector<double> r;
    for (size_t i = 0; i + 1 < v.size() && i + 1 < base.size(); i += 2)
        r.push_back(std::sqrt(v[i] / base[i] * v[i + 1] / base[i + 1]));
    return Median(r);
}

// The ratio of single rounds, of those where plaintext ran first (even rounds) or second: how much
// the order of a pair moves it.
double MedianRatioByOrder(const std::vector<double>& v, const std::vector<double>& base, size_t parity) {
    std::vector<double> r;
    for (size_t i = parity; i < v.size() && i < base.size(); i += 2) r.push_back(v[i] / base[i]);
    return Median(r);
}

// The path of a file in the folder, in UTF-8 for SQLite.
std::string FileIn(const std::wstring& folder, const char* name) {
    const std::wstring wide = folder + L"\\" + std::wstring(name, name + std::char_traits<char>::length(name));
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

// Microseconds per 4096-byte page for encryption and for decryption on the chosen kernels. The
// clock is read once per batch of pages: under Wine a reading costs a fair part of a decryption.
bool PageCost(bool fallback, bool narrow, double& encryptUs, double& decryptUs) {
    Qorvel::codec::ForceFallbackPath(fallback);
    Qorvel::codec::ForceNarrowPath(narrow);
    Qorvel::codec::CPageCipher cipher;
    const bool keyed = cipher.SetKey(kKey);
    Qorvel::codec::ForceFallbackPath(false);
    Qorvel::codec::ForceNarrowPath(false);
    if (!keyed) return false;
    constexpr int kBatch = 32;  // 128 KB: stays in the processor's cache like the page SQLite just read
    std::vector<unsigned char> pages(kPageSize * kBatch);
    for (size_t i = 0; i < pages.size(); ++i) pages[i] = static_cast<unsigned char>(i * 31);
    const int batches = fallback ? 10 : 600;
    double encrypt = 0, decrypt = 0;
    for (int b = 0; b < batches; ++b) {
        const double t0 = NowSeconds();
        for (int i = 0; i < kBatch; ++i)
            if (cipher.Encrypt(2 + i, &pages[kPageSize * i], kPageSize, 32) != SQLITE_OK) return false;
        const double t1 = NowSeconds();
        for (int i = 0; i < kBatch; ++i)
            if (cipher.Decrypt(2 + i, &pages[kPageSize * i], kPageSize, 32) != SQLITE_OK) return false;
        decrypt += NowSeconds() - t1;
        encrypt += t1 - t0;
    }
    encryptUs = encrypt * 1e6 / (batches * kBatch);
    decryptUs = decrypt * 1e6 / (batches * kBatch);
    return true;
}

}  // namespace

int main() {
    const int scale = bench::ScaleFromCommandLine();
    if (scale == 0) return 2;
    g_days = kDaysPerScale * scale;
    if (scale > 1) g_runs = 8;
    if (!Qorvel::codec::EnsurePageCodecRegistered()) {
        std::printf("page codec could not be registered\n");
        return 1;
    }
    qvtest::TempFolder folder;  // removes the generated files however the run ends
    // Plaintext and ours always; where the processor has the 256-bit kernels, ours again on the 128-bit ones,
    // on the same file; at scale 1 also two built-in schemes of the framework.
    std::vector<Scheme> schemes;
    schemes.reserve(5);  // sameFileAs points into the vector
    schemes.push_back(NewScheme("plaintext", nullptr, FileIn(folder.Path(), "plain.db")));
    schemes.push_back(NewScheme("page codec (ours)", "aes128ctr_gmac", FileIn(folder.Path(), "ours.db")));
    if (scale == 1 && Qorvel::codec::WideSupported()) {
        Scheme narrow = NewScheme("ours, 128-bit AES", "aes128ctr_gmac", schemes[1].path);
        narrow.narrowKernels = true;
        narrow.sameFileAs = &schemes[1];
        schemes.push_back(narrow);
    }
    if (scale == 1) {
        schemes.push_back(NewScheme("sqlcipher", "sqlcipher", FileIn(folder.Path(), "sqlcipher.db")));
        schemes.push_back(NewScheme("chacha20", "chacha20", FileIn(folder.Path(), "chacha20.db")));
    }

    std::vector<std::string> ids, dates;
    for (int p = 0; p < kProducts; ++p) ids.push_back(ProductId(p));
    for (int d = 0; d < g_days; ++d) {
        // Consecutive days ending with the 500 from 2025-08-01: a larger scale reaches further into the past,
        // so that every row stays before the aggregation's date bound.
        SYSTEMTIME st = {2025, 8, 0, 1, 0, 0, 0, 0};
        FILETIME ft;
        ::SystemTimeToFileTime(&st, &ft);
        ULARGE_INTEGER t;
        t.LowPart = ft.dwLowDateTime;
        t.HighPart = ft.dwHighDateTime;
        t.QuadPart += static_cast<ULONGLONG>(d) * 864000000000ULL;
        t.QuadPart -= static_cast<ULONGLONG>(g_days - kDaysPerScale) * 864000000000ULL;
        ft.dwLowDateTime = t.LowPart;
        ft.dwHighDateTime = t.HighPart;
        ::FileTimeToSystemTime(&ft, &st);
        char text[32];
        std::snprintf(text, sizeof(text), "%04u-%02u-%02u 00:00:00", st.wYear, st.wMonth, st.wDay);
        dates.push_back(text);
    }

    for (Scheme& s : schemes) {
        if (s.sameFileAs) {
            s.insertSeconds = s.sameFileAs->insertSeconds;
            s.fileBytes = s.sameFileAs->fileBytes;
            continue;
        }
        if (!Fill(s, ids, dates)) {
            std::printf("writing the %s database failed\n", s.label);
            return 1;
        }
    }
    // The aggregations first, then the counts. In every round plaintext and our codec run one right
    // after the other, the first of the two alternating, so that the pair a ratio compares meets the
    // same state of the machine; the other schemes follow in turn.
    const auto order = [&](int run) {
        std::vector<size_t> o = {run % 2 == 0 ? size_t{0} : size_t{1}, run % 2 == 0 ? size_t{1} : size_t{0}};
        const size_t others = schemes.size() - 2;
        for (size_t k = 0; k < others; ++k) o.push_back(2 + (k + static_cast<size_t>(run)) % others);
        return o;
    };
    for (int run = 0; run < g_runs; ++run) {
        for (size_t index : order(run)) {
            Scheme& s = schemes[index];
            long long groups = 0;
            const double a = Time(s, kAggregate, groups);
            if (a < 0 || groups != kProducts) {
                std::printf("aggregation on the %s database failed\n", s.label);
                return 1;
            }
            s.aggregate.push_back(a);
        }
    }
    for (int run = 0; run < 3 * g_runs; ++run) {
        for (size_t index : order(run)) {
            Scheme& s = schemes[index];
            long long counted = 0;
            const double c = Time(s, kCount, counted);
            if (c < 0 || counted != 1) {
                std::printf("count on the %s database failed\n", s.label);
                return 1;
            }
            s.count.push_back(c);
        }
    }

    std::printf("%d Products rows (%d products x %d days), medians of %d rounds (counts: %d)\n\n", kProducts * g_days,
                kProducts, g_days, g_runs, 3 * g_runs);
    std::printf("%-18s %9s %10s %14s %8s %12s %8s\n", "scheme", "file MB", "insert/s", "aggregate ms", "ratio",
                "count ms", "ratio");
    for (const Scheme& s : schemes) {
        std::printf("%-18s %9.1f %10.0f %14.1f %8.2f %12.1f %8.2f\n", s.label, s.fileBytes / 1048576.0,
                    kProducts * g_days / s.insertSeconds, Median(s.aggregate) * 1000,
                    MedianRatio(s.aggregate, schemes[0].aggregate), Median(s.count) * 1000,
                    MedianRatio(s.count, schemes[0].count));
    }
    std::printf("\n%-18s %12s %12s\n", "codec path", "encrypt us", "decrypt us");
    const struct {
        const char* name;
        bool available, fallback, narrow;
    } kernels[] = {{"VAES/VPCLMULQDQ", Qorvel::codec::WideSupported(), false, false},
                   {"AES-NI/PCLMULQDQ", Qorvel::codec::HardwareSupported(), false, true},
                   {"CNG/portable", true, true, false}};
    double decryptUs = -1;  // on the kernels our codec runs on: the first available
    for (const auto& k : kernels) {
        double e = 0, d = 0;
        if (!k.available || !PageCost(k.fallback, k.narrow, e, d)) continue;
        std::printf("%-18s %12.2f %12.2f\n", k.name, e, d);
        if (decryptUs < 0) decryptUs = d;
    }
    // Where the codec's time goes: each query reads every page of the table once, so the page
    // decryptions alone account for this much of the plaintext times.
    const double pages = schemes[1].fileBytes / kPageSize;
    const double decryptMs = pages * decryptUs / 1e3;
    std::printf("\ndecrypting %.0f pages: %.1f ms, %.1f%% of the plaintext aggregation, %.1f%% of the plaintext count\n", pages,
                decryptMs, 100 * decryptMs / (Median(schemes[0].aggregate) * 1e3), 100 * decryptMs / (Median(schemes[0].count) * 1e3));
    const double aggregateRatio = MedianRatio(schemes[1].aggregate, schemes[0].aggregate);
    const double countRatio = MedianRatio(schemes[1].count, schemes[0].count);
    std::printf("\naggregate, ours / plaintext: %.2f%s\n", aggregateRatio, bench::GoalNote(aggregateRatio, kAggregateGoal).c_str());
    std::printf("count, ours / plaintext:     %.2f%s\n", countRatio, bench::GoalNote(countRatio, kCountGoal).c_str());
    std::printf("ours / plaintext in single rounds, plaintext first | second: aggregate %.3f | %.3f, count %.3f | %.3f\n",
                MedianRatioByOrder(schemes[1].aggregate, schemes[0].aggregate, 0),
                MedianRatioByOrder(schemes[1].aggregate, schemes[0].aggregate, 1),
                MedianRatioByOrder(schemes[1].count, schemes[0].count, 0),
                MedianRatioByOrder(schemes[1].count, schemes[0].count, 1));
    if (schemes.size() > 2 && schemes[2].narrowKernels)
        std::printf("ours, 256-bit / 128-bit AES kernels on one file: aggregate %.2f, count %.2f\n",
                    MedianRatio(schemes[1].aggregate, schemes[2].aggregate), MedianRatio(schemes[1].count, schemes[2].count));
    // Memory: the first aggregation and count on a fresh connection of our codec, after the timed rounds.
    long long groups = 0, counted = 0;
    const bench::MemoryUse aggregateMemory = bench::MeasureMemory([&](bench::MemoryMeter&) { Time(schemes[1], kAggregate, groups); });
    const bench::MemoryUse countMemory = bench::MeasureMemory([&](bench::MemoryMeter&) { Time(schemes[1], kCount, counted); });
    // The sweep rows carry the medians and, as the ratio judged, the median of the paired ratios.
    const double rows = static_cast<double>(kProducts) * g_days;
    bench::PrintSweepRow({"codec-aggregate", scale, rows, Median(schemes[1].aggregate) * 1e3, Median(schemes[0].aggregate) * 1e3,
                          kAggregateGoal, aggregateMemory, 0, aggregateRatio});
    bench::PrintSweepRow({"codec-count", scale, rows, Median(schemes[1].count) * 1e3, Median(schemes[0].count) * 1e3,
                          kCountGoal, countMemory, 0, countRatio});
    std::printf("\nratio: %.2f\n", aggregateRatio);
    return 0;
}
