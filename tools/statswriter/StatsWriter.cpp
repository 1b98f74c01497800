/*
 * Writes the program statistics database as the statistics service does. CStatisticsWriter opens
 * or creates the SQLite file, optionally keyed through the page codec, runs the shared schema
 * script and inserts rows through cached prepared statements. LoadInputText parses the sectioned
 * text format and WriteSyntheticHistory generates seeded pseudo-random usage, each inside one
 * BEGIN/COMMIT that is rolled back on the first failure. ServeAnalysis answers analysis requests
 * signalled through named kernel objects by refreshing a Config row. Open must succeed before any
 * insert, and every failure leaves its message in LastError.
 */
#include "StatsWriter.h"

#include <cwchar>
#include <random>
#include <vector>

#include "common/FileHelpers.h"
#include "common/TextHelpers.h"
#include "winsupport/UniqueHandle.h"
#include "codec/PageCodec.h"
#include "db/StatisticsDatabase.h"
#include "support/FileBytes.h"
#include "support/StatisticsSchema.h"

namespace statswriter {

// Printed as help text; the rules it states are enforced by LoadInputText and ExpandDate below.
const char* const kInputFormatHelp =
    "Input file (UTF-8, one record a line; blank lines and lines starting with # are skipped):\n"
    "  [Config]            Name=Value\n"
    "  [Products]          Date|ProductID|StartCounter|RunningTime\n"
    "  [ExeFiles]          Exe|ProductID|AnalyzeTime\n"
    "  [StartMenuEntries]  ProductID|NrOfEntries|AnalyzeTime|Outdated\n"
    "  [SecurityProducts]  ProductID|AnalyzeTime|Outdated\n"
    "Fields are separated by '|'. A Config value and the Date and AnalyzeTime fields may be written\n"
    "as now, now-N, now+N (N seconds) or today, today-N, today+N (local midnight, N days); they are\n"
    "stored as local \"YYYY-MM-DD hh:mm:ss\" text. Anything else is stored exactly as written.\n"
    "Rows replace rows with the same key (Config name, Date and ProductID, Exe, ProductID).\n";

namespace {

// Holds the 16-byte database key on the stack and wipes it when the scope ends, on early returns
// as well, so the key bytes do not stay in memory after Open.
struct KeyBuffer {
    unsigned char bytes[16] = {};
    ~KeyBuffer() { ::SecureZeroMemory(bytes, sizeof(bytes)); }
};

std::wstring LocalText(Qorvel::TimeValue time) { return Qorvel::FormatTime(time, 1, Qorvel::kTimeFormat); }

// Local midnight of the day `offsetDays` away from the day of `time`, as text.
std::wstring MidnightText(Qorvel::TimeValue time, long offsetDays) {
    struct tm fields {};
    if (!Qorvel::LocalCalendar(time, fields)) return {};
    // tm_mday may go below 1 or past the end of the month; _mktime64 normalizes it, so March 1
    // with offsetDays 2 lands on the last-but-one day of February, and tm_isdst -1 lets it decide
    // daylight saving for that date.
    fields.tm_mday -= static_cast<int>(offsetDays);
    fields.tm_hour = 12;  // noon stays on the same calendar day whatever daylight saving does
    fields.tm_min = fields.tm_sec = 0;
    fields.tm_isdst = -1;
    __time64_t noon = _mktime64(&fields);
    // Empty text signals a time that cannot be converted; WriteSyntheticHistory treats that as an
    // error, while ExpandDate passes it on.
    if (noon == -1) return {};
    // Only the date of the computed noon is used; the time part is written as a fixed 00:00:00.
    return Qorvel::FormatTime(static_cast<Qorvel::TimeValue>(noon), 1, L"%Y-%m-%d 00:00:00");
}

// Accepts only text that wcstoll consumes entirely in base 10, sign included: "-90" gives -90,
// while "+", "5s" or "" fail.
bool ParseSigned(const std::wstring& text, long long& value) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    value = std::wcstoll(text.c_str(), &end, 10);
    return end && *end == L'\0';
}

// Keeps empty fields: "a||b" gives three fields with an empty middle one, "a|" gives two, and an
// empty line gives one empty field, so field counts stay exact.
std::vector<std::wstring> Split(const std::wstring& line, wchar_t separator) {
    std::vector<std::wstring> fields;
    size_t start = 0;
    for (;;) {
        size_t pos = line.find(separator, start);
        fields.push_back(line.substr(start, pos == std::wstring::npos ? std::wstring::npos : pos - start));
        if (pos == std::wstring::npos) break;
        start = pos + 1;
    }
    return fields;
}

// Strips spaces, tabs and carriage returns at both ends, which also removes the carriage return of
// CRLF line ends; all-blank text becomes empty.
void Trim(std::wstring& text) {
    size_t first = text.find_first_not_of(L" \t\r");
    size_t last = text.find_last_not_of(L" \t\r");
    text = first == std::wstring::npos ? std::wstring() : text.substr(first, last - first + 1);
}

}  // namespace

// Fails only when the statistics folder cannot be determined; the file itself is not checked for
// existence.
bool DefaultDatabasePath(std::wstring& path) {
    std::wstring folder;
    if (!Qorvel::GetStatisticsFolder(folder)) return false;
    path = folder + Qorvel::kStatisticsFileName;
    return true;
}

std::wstring ExpandDate(const std::wstring& text, Qorvel::TimeValue now) {
    // Matches a word followed by nothing or by a signed number. For "now-90" the word matches, the
    // next character is '-', and ParseSigned("-90") sets offset to -90; "nowadays" and "now+" do
    // not match.
    auto relative = [&](const wchar_t* word, long long& offset) {
        size_t n = std::wcslen(word);
        if (text.compare(0, n, word) != 0) return false;
        if (text.size() == n) {
            offset = 0;
            return true;
        }
        if (text[n] != L'+' && text[n] != L'-') return false;
        return ParseSigned(text.substr(n), offset);
    };
    long long offset = 0;
    // "now-90" becomes the local time 90 seconds before now.
    if (relative(L"now", offset)) return LocalText(now + offset);
    // The sign flips because MidnightText subtracts its offset: "today+2" passes -2 and so moves
    // two days forward.
    if (relative(L"today", offset)) return MidnightText(now, static_cast<long>(-offset));
    // Text that matches neither form, including one with a malformed offset, is stored unchanged.
    return text;
}

// Always returns false so callers can return its result; the SQLite message of the connection is
// appended when one is open.
bool CStatisticsWriter::Fail(const wchar_t* what) {
    lastError_ = std::wstring(what) + L": " + (db_ ? Qorvel::SqliteMessage(db_.get()) : std::wstring(L"no database"));
    return false;
}

bool CStatisticsWriter::Open(const std::wstring& path, bool encrypted) {
    // Close first drops any earlier connection together with its cached statements, which belong
    // to that connection.
    Close();
    size_t slash = path.find_last_of(L"\\/");
    // The test slash > 0 skips a path whose only separator is its first character; only a missing
    // parent folder is created.
    if (slash != std::wstring::npos && slash > 0) {
        std::wstring folder = path.substr(0, slash);
        if (::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) Qorvel::CreateDirectoryPath(folder);
    }
    // The codec must be registered before the connection opens when the file is to be keyed.
    if (encrypted && !Qorvel::codec::EnsurePageCodecRegistered()) {
        lastError_ = L"the page codec is not available";
        return false;
    }
    if (Qorvel::OpenSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, db_) != SQLITE_OK) {
        Fail(L"cannot open the database");
        Close();
        return false;
    }
    // The key is applied right after opening, before the schema script reads or writes any page.
    if (encrypted) {
        KeyBuffer key;
        Qorvel::BuildStatisticsKey(key.bytes);
        if (::sqlite3_key(db_.get(), key.bytes, 16) != SQLITE_OK) {
            Fail(L"cannot apply the key");
            Close();
            return false;
        }
    }
    ::sqlite3_busy_timeout(db_.get(), 5000);  // readers may hold the file for a moment
    // The schema script runs on every open, existing databases included; any failure closes the
    // connection so IsOpen stays false.
    if (!Execute(Qorvel::FromUtf8(qvtest::StatisticsSchemaScript()))) {
        Close();
        return false;
    }
    return true;
}

bool CStatisticsWriter::Execute(const std::wstring& sql) {
    if (!db_) return Fail(L"SQL failed");
    char* message = nullptr;
    // sqlite3_exec runs each statement of the text in turn, so a multi-statement script works
    // here; with no callback, result rows are discarded.
    int result = ::sqlite3_exec(db_.get(), Qorvel::ToUtf8(sql).c_str(), nullptr, nullptr, &message);
    if (result == SQLITE_OK) return true;
    // SQLite's detailed message is preferred; sqlite3_errstr gives the generic text of the code
    // when there is none.
    lastError_ = L"SQL failed: " + Qorvel::FromUtf8(message ? message : ::sqlite3_errstr(result));
    ::sqlite3_free(message);
    return false;
}

// Begin and Commit are plain SQL, so a caller that fails between them must issue ROLLBACK itself,
// as the loaders below do.
bool CStatisticsWriter::Begin() { return Execute(L"BEGIN"); }
bool CStatisticsWriter::Commit() { return Execute(L"COMMIT"); }

bool CStatisticsWriter::Insert(const char* sql, std::initializer_list<const std::wstring*> values) {
    if (!db_) return Fail(L"insert failed");
    // Statements are prepared once per connection: a synthetic history has a million rows.
    sqlite3_stmt* raw = nullptr;
    // The cache is searched by the address of the SQL text, not its content, so each string
    // literal passed in gets its own prepared statement.
    for (const auto& entry : statements_) {
        if (entry.first == sql) raw = entry.second.get();
    }
    if (!raw) {
        if (::sqlite3_prepare_v2(db_.get(), sql, -1, &raw, nullptr) != SQLITE_OK) return Fail(L"insert failed");
        statements_.emplace_back(sql, Qorvel::SqliteStatement(raw));
    }
    ::sqlite3_reset(raw);
    ::sqlite3_clear_bindings(raw);
    // SQLite parameters are numbered from 1 in the order of the values list; SQLITE_TRANSIENT
    // makes SQLite copy the text, so the caller's strings need not outlive the call.
    int index = 1;
    for (const std::wstring* value : values) {
        // The length is given in bytes, not characters, and leaves out the terminator.
        if (::sqlite3_bind_text16(raw, index++, value->c_str(), static_cast<int>(value->size() * sizeof(wchar_t)),
                                  SQLITE_TRANSIENT) != SQLITE_OK)
            return Fail(L"insert failed");
    }
    // An insert finishes with SQLITE_DONE; the reset right after it stops the statement from
    // staying active until its next use.
    int result = ::sqlite3_step(raw);
    ::sqlite3_reset(raw);
    if (result != SQLITE_DONE) return Fail(L"insert failed");
    return true;
}

bool CStatisticsWriter::SetConfig(const std::wstring& name, const std::wstring& value) {
    // INSERT OR REPLACE makes a row whose key already exists replace the old one, so writing a
    // name twice keeps the last value.
    return Insert("INSERT OR REPLACE INTO Config (Name, Value) VALUES (?, ?)", {&name, &value});
}

bool CStatisticsWriter::AddProduct(const std::wstring& date, const std::wstring& productId,
                                   const std::wstring& startCounter, const std::wstring& runningTime) {
    // The four GUI columns are always written as 0.
    return Insert(
        "INSERT OR REPLACE INTO Products (Date, ProductID, StartCounter, RunningTime, GUIActivateCount, "
        "GUIIdleFocusTime, GUIVisibleTime, GUIAvgScreenCoverage) VALUES (?, ?, ?, ?, 0, 0, 0, 0)",
        {&date, &productId, &startCounter, &runningTime});
}

bool CStatisticsWriter::AddProduct(const std::wstring& date, const std::wstring& productId, int64_t startCounter,
                                   int64_t runningTime) {
    // The numbers become decimal text and are bound as text, like every other value.
    return AddProduct(date, productId, std::to_wstring(startCounter), std::to_wstring(runningTime));
}

bool CStatisticsWriter::AddExeFile(const std::wstring& exe, const std::wstring& productId,
                                   const std::wstring& analyzeTime) {
    return Insert("INSERT OR REPLACE INTO ExeFiles (Exe, ProductID, AnalyzeTime) VALUES (?, ?, ?)",
                  {&exe, &productId, &analyzeTime});
}

bool CStatisticsWriter::AddStartMenuEntry(const std::wstring& productId, const std::wstring& entries,
                                          const std::wstring& analyzeTime, const std::wstring& outdated) {
    return Insert(
        "INSERT OR REPLACE INTO StartMenuEntries (ProductID, NrOfEntries, AnalyzeTime, Outdated) VALUES (?, ?, ?, ?)",
        {&productId, &entries, &analyzeTime, &outdated});
}

bool CStatisticsWriter::AddSecurityProduct(const std::wstring& productId, const std::wstring& analyzeTime,
                                           const std::wstring& outdated) {
    return Insert("INSERT OR REPLACE INTO SecurityProducts (ProductID, AnalyzeTime, Outdated) VALUES (?, ?, ?)",
                  {&productId, &analyzeTime, &outdated});
}

// The error text carries GetLastError as the failed read left it.
bool LoadInputFile(CStatisticsWriter& writer, const std::wstring& path, std::wstring& error) {
    std::string bytes;
    if (!qvtest::ReadFileBytes(path, bytes)) {
        error = L"cannot read the input file " + path + L" (error " + std::to_wstring(::GetLastError()) + L")";
        return false;
    }
    return LoadInputText(writer, bytes, error);
}

bool LoadInputText(CStatisticsWriter& writer, const std::string& utf8, std::wstring& error) {
    std::string text = utf8;
    // A UTF-8 byte order mark at the start is dropped before the checks.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) text.erase(0, 3);
    // NUL bytes are rejected outright. MultiByteToWideChar with MB_ERR_INVALID_CHARS returns 0 for
    // any invalid UTF-8 sequence, so a size query rejects the rest. Empty input passes and yields
    // an empty transaction.
    if (text.find('\0') != std::string::npos ||
        (!text.empty() && ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                                nullptr, 0) <= 0)) {
        error = L"the input file is not UTF-8 text";
        return false;
    }
    std::wstring wide = Qorvel::FromUtf8(text);
    if (wide.empty() && !text.empty()) {
        error = L"the input file is not UTF-8 text";
        return false;
    }
    // now is taken once, so every relative date in the file refers to the same instant.
    const Qorvel::TimeValue now = Qorvel::CurrentTime();
    if (!writer.Begin()) {
        error = writer.LastError();
        return false;
    }
    std::wstring section;
    unsigned lineNumber = 0;
    size_t start = 0;
    // Prefixes the 1-based line number and rolls the whole file back, so a bad line leaves no rows
    // from earlier lines.
    auto fail = [&](const std::wstring& what) {
        error = L"line " + std::to_wstring(lineNumber) + L": " + what;
        writer.Execute(L"ROLLBACK");
        return false;
    };
    // The loop runs up to size() inclusive so that a last line without a newline is read. When no
    // newline is found, start jumps past size() and ends the loop. A trailing newline yields one
    // empty final line, which is skipped.
    while (start <= wide.size()) {
        size_t end = wide.find(L'\n', start);
        std::wstring line = wide.substr(start, end == std::wstring::npos ? std::wstring::npos : end - start);
        start = end == std::wstring::npos ? wide.size() + 1 : end + 1;
        // Blank and comment lines are counted too, so reported numbers match the lines of the
        // file.
        ++lineNumber;
        Trim(line);
        if (line.empty() || line[0] == L'#') continue;
        // A section header selects the table for the records that follow, up to the next header.
        if (line.front() == L'[') {
            if (line.back() != L']') return fail(L"unterminated section name");
            section = line.substr(1, line.size() - 2);
            if (section != L"Config" && section != L"Products" && section != L"ExeFiles" &&
                section != L"StartMenuEntries" && section != L"SecurityProducts")
                return fail(L"unknown section [" + section + L"]");
            continue;
        }
        if (section.empty()) return fail(L"a record before the first section");
        bool ok = true;
        if (section == L"Config") {
            size_t equals = line.find(L'=');
            // The input is split at the first '=', so later '=' signs stay in the value; the name
            // must not be empty, but the value may be.
            if (equals == std::wstring::npos || equals == 0) return fail(L"expected Name=Value");
            std::wstring name = line.substr(0, equals), value = line.substr(equals + 1);
            Trim(name);
            Trim(value);
            ok = writer.SetConfig(name, ExpandDate(value, now));
        } else {
            std::vector<std::wstring> f = Split(line, L'|');
            for (std::wstring& field : f) Trim(field);
            // [Products] and [StartMenuEntries] take four fields, [ExeFiles] and
            // [SecurityProducts] three; a stray '|' changes the count and fails the line.
            size_t expected = section == L"Products" ? 4 : section == L"StartMenuEntries" ? 4 : 3;
            if (f.size() != expected)
                return fail(L"expected " + std::to_wstring(expected) + L" fields separated by '|' in [" + section +
                            L"], found " + std::to_wstring(f.size()));
            // Only the Date or AnalyzeTime field goes through ExpandDate; the other fields are
            // stored as written.
            if (section == L"Products") ok = writer.AddProduct(ExpandDate(f[0], now), f[1], f[2], f[3]);
            else if (section == L"ExeFiles") ok = writer.AddExeFile(f[0], f[1], ExpandDate(f[2], now));
            else if (section == L"StartMenuEntries") ok = writer.AddStartMenuEntry(f[0], f[1], ExpandDate(f[2], now), f[3]);
            else ok = writer.AddSecurityProduct(f[0], ExpandDate(f[1], now), f[2]);
        }
        if (!ok) return fail(writer.LastError());
    }
    // A failed COMMIT may leave the transaction open, so it is rolled back explicitly.
    if (!writer.Commit()) {
        error = writer.LastError();
        writer.Execute(L"ROLLBACK");
        return false;
    }
    return true;
}

// Index 7 gives "M32:SYNTH00007"; indexes above 99999 simply take more digits.
std::wstring SyntheticProductId(uint32_t index) {
    wchar_t buffer[32];
    std::swprintf(buffer, 32, L"M32:SYNTH%05u", index);
    return buffer;
}

bool WriteSyntheticHistory(CStatisticsWriter& writer, const SyntheticHistory& history, SyntheticCounts& counts,
                           std::wstring& error) {
    // counts are reset first, so after a failure they only show rows attempted in this call.
    counts = {};
    const Qorvel::TimeValue now = Qorvel::CurrentTime();
    Qorvel::TimeValue end = now;
    if (!history.endDay.empty()) {
        end = Qorvel::ParseTime(history.endDay);
        // A day needs both exactly ten characters and a successful parse.
        if (history.endDay.size() != 10 || end == Qorvel::kNoTime) {
            error = L"the end day must be written YYYY-MM-DD: " + history.endDay;
            return false;
        }
        end += 12 * 3600;  // noon of that day
    }
    std::mt19937 random(history.seed);  // mt19937's sequence is fixed by the standard
    // One timestamp serves every AnalyzeTime and Config time written in this run.
    const std::wstring nowText = LocalText(now);
    if (!writer.Begin()) {
        error = writer.LastError();
        return false;
    }
    auto fail = [&]() {
        error = writer.LastError();
        writer.Execute(L"ROLLBACK");
        return false;
    };
    std::vector<std::wstring> ids;
    // Each product gets an ExeFiles row and a start-menu entry, and with securityProducts set,
    // products 0, 10, 20 and so on also get a security row.
    for (uint32_t p = 0; p < history.products; ++p) {
        ids.push_back(SyntheticProductId(p));
        wchar_t exe[96];
        std::swprintf(exe, 96, L"\\device\\harddiskvolume1\\program files\\synth%05u\\synth%05u.exe", p, p);
        if (!writer.AddExeFile(exe, ids.back(), nowText)) return fail();
        if (!writer.AddStartMenuEntry(ids.back(), L"1", nowText, L"0")) return fail();
        if (history.securityProducts && p % 10 == 0 && !writer.AddSecurityProduct(ids.back(), nowText, L"0"))
            return fail();
    }
    std::wstring firstDay;
    // d counts down from days-1 to 0, so dates run from the oldest day to the end day: with days 3
    // and the 10th as end day, it writes the 8th, 9th and 10th.
    for (uint32_t d = history.days; d-- > 0;) {
        const std::wstring date = MidnightText(end, static_cast<long>(d));
        if (date.empty()) {
            error = L"the days cannot be placed in the calendar";
            writer.Execute(L"ROLLBACK");
            return false;
        }
        // The first date written is the oldest one, and it is stored below as FirstRun.
        if (firstDay.empty()) firstDay = date;
        int64_t used = 0, running = 0;
        for (uint32_t p = 0; p < history.products; ++p) {
            // Draws happen in a fixed order, one per product plus two more when it is used, so the
            // same seed and parameters repeat the rows. With usePercent 60, draws 0..59 mean the
            // product is used, and 100 or more uses every product every day.
            if (random() % 100 >= history.usePercent) continue;
            // starts lie in 1..12 and seconds in 30..14429.
            int64_t starts = 1 + static_cast<int64_t>(random() % 12);
            int64_t seconds = 30 + static_cast<int64_t>(random() % 14400);
            if (!writer.AddProduct(date, ids[p], starts, seconds)) return fail();
            ++counts.productRows;
            ++used;
            running += seconds;
        }
        // The SYSTEM row sums the day: StartCounter is the number of products used and RunningTime
        // their total seconds; days without any use get no SYSTEM row.
        if (used > 0) {
            if (!writer.AddProduct(date, L"SYSTEM", used, running)) return fail();
            ++counts.systemRows;
        }
    }
    if (!firstDay.empty() && !writer.SetConfig(L"FirstRun", firstDay)) return fail();
    // LastAnalyseTime and LastAnalyzeTime are both set, to the same time.
    if (!writer.SetConfig(L"LastAnalyseTime", nowText) || !writer.SetConfig(L"LastAnalyzeTime", nowText)) return fail();
    if (!writer.Commit()) return fail();
    return true;
}

bool ServeAnalysis(const AnalysisService& service, uint32_t& served, std::wstring& error) {
    served = 0;
    // Auto-reset and initially unsignalled, so each signal satisfies one wait. If the name already
    // exists the call refuses, so two servers never answer the same requests, and the handle
    // closes on any return.
    qv::UniqueHandle start(::CreateEventW(nullptr, FALSE, FALSE, kStartAnalyzeEventName));
    if (!start || ::GetLastError() == ERROR_ALREADY_EXISTS) {
        error = std::wstring(L"cannot own the event ") + kStartAnalyzeEventName +
                (start ? L": another process serves it" : L"");
        return false;
    }
    // The semaphore starts at 0 and grows by one for each served request.
    qv::UniqueHandle ready(::CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, kAnalyzedDataReadySemaphoreName));
    if (!ready || ::GetLastError() == ERROR_ALREADY_EXISTS) {
        error = std::wstring(L"cannot own the semaphore ") + kAnalyzedDataReadySemaphoreName +
                (ready ? L": another process serves it" : L"");
        return false;
    }
    qv::UniqueHandle namedStop;
    if (!service.stopEventName.empty()) {
        // Manual-reset, so once set it stays set and ends the loop; unlike the two request
        // objects, an existing event of this name is opened rather than refused.
        namedStop.Reset(::CreateEventW(nullptr, TRUE, FALSE, service.stopEventName.c_str()));
        if (!namedStop) {
            error = L"cannot create the stop event " + service.stopEventName;
            return false;
        }
    }
    // The database opens only after both names are owned; on failure the handles close with it.
    CStatisticsWriter writer;
    if (!writer.Open(service.databasePath, service.encrypted)) {
        error = writer.LastError();
        return false;
    }

    // The request event comes first because WaitForMultipleObjects reports the lowest signalled
    // index, so a pending request is served before a stop.
    std::vector<HANDLE> waits{start.Get()};
    if (namedStop) waits.push_back(namedStop.Get());
    if (service.stopEvent) waits.push_back(service.stopEvent);
    const ULONGLONG began = ::GetTickCount64();
    for (;;) {
        DWORD wait = INFINITE;
        if (service.timeoutMs != INFINITE) {
            // The limit covers the whole run: with timeoutMs 10000 and 7000 ms elapsed, the next
            // wait lasts 3000 ms.
            ULONGLONG elapsed = ::GetTickCount64() - began;
            if (elapsed >= service.timeoutMs) return true;
            wait = static_cast<DWORD>(service.timeoutMs - elapsed);
        }
        DWORD signalled = ::WaitForMultipleObjects(static_cast<DWORD>(waits.size()), waits.data(), FALSE, wait);
        if (signalled == WAIT_TIMEOUT) return true;
        if (signalled != WAIT_OBJECT_0) {
            // Any index after 0 is a stop event; other results, such as WAIT_FAILED, are errors.
            if (signalled > WAIT_OBJECT_0 && signalled < WAIT_OBJECT_0 + waits.size()) return true;  // stop
            error = L"waiting for requests failed (error " + std::to_wstring(::GetLastError()) + L")";
            return false;
        }
        // The delay comes before the update, so a client waits at least delayMs for each answer.
        if (service.delayMs) ::Sleep(service.delayMs);
        // LastAnalyseTime is updated before the semaphore is released, so a client woken by the
        // semaphore reads the new time.
        if (!writer.SetConfig(L"LastAnalyseTime", LocalText(Qorvel::CurrentTime()))) {
            error = writer.LastError();
            return false;
        }
        ::ReleaseSemaphore(ready.Get(), 1, nullptr);
        ++served;
        // maxRequests 0 means no limit; otherwise the run ends right after that many answers.
        if (service.maxRequests && served >= service.maxRequests) return true;
    }
}

}  // namespace statswriter
