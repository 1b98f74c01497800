/*
 * Locates, opens and checks the program statistics database. OpenStatisticsDatabase finds the
 * common application-data folder and passes it to OpenStatisticsDatabaseIn. That function takes
 * over the previous release's file when there is no current one and opens read-only with the
 * build's 16-byte key. When the keyed probe answers not-a-database it tries an unencrypted open,
 * sets a still unreadable file aside under a timestamped name, and refuses a database whose
 * DBVersion is too new. It writes the connection's private handle and error text as a friend, and
 * each failure path leaves the connection closed.
 */
#include "db/StatisticsDatabase.h"

#include <shlobj.h>

#include "BuildSettings.h"
#include "common/FileHelpers.h"
#include "common/TextHelpers.h"
#include "common/TimeHelpers.h"
#include "codec/PageCodec.h"

namespace Qorvel {

namespace {

// The query each open must pass; only its SQLITE_NOTADB answer is acted on below.
constexpr const char* kProbeSql = "SELECT Value FROM Config WHERE Name='Version'";

// The destructor wipes the key bytes, so every return path of OpenKeyed clears them.
struct KeyBuffer {
    unsigned char bytes[16] = {};
    ~KeyBuffer() { ::SecureZeroMemory(bytes, sizeof(bytes)); }
};

// The decimal value of the leading digits after optional blanks and a sign; 0 when there are none.
long long LeadingNumber(const std::wstring& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == L' ' || text[i] == L'\t')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        // Digits after the value reaches 10^12 are ignored; for example, "  2020a" gives 2020,
        // "-7" gives -7, and "" gives 0.
        if (value < 1000000000000LL) value = value * 10 + (text[i] - L'0');  // saturates far above any version
    }
    return negative ? -value : value;
}

// Read-only open plus key; the result of the key call is the result of the step.
int OpenKeyed(const std::wstring& path, SqliteHandle& db) {
    // The key is applied only after a successful open; a failed open keeps SQLite's handle so its
    // message can be read.
    int result = OpenSqlite(path, SQLITE_OPEN_READONLY, db);
    if (result != SQLITE_OK) return result;
    KeyBuffer key;
    BuildStatisticsKey(key.bytes);
    return ::sqlite3_key(db.get(), key.bytes, 16);
}

int Probe(sqlite3* db) { return ::sqlite3_exec(db, kProbeSql, nullptr, nullptr, nullptr); }

}  // namespace

void BuildStatisticsKey(unsigned char key[16]) noexcept {
    static const unsigned char kSeed = QV_STATS_KEY_SEED_INIT;
    static const unsigned char kConst1[8] = QV_STATS_KEY_CONST1_INIT;
    static const unsigned char kConst2[8] = QV_STATS_KEY_CONST2_INIT;
    unsigned char running = kSeed;
    // Starting from the seed, each byte is the previous one XOR-ed with the next constant: kConst1
    // at even positions and kConst2 at odd ones, index i/2, so each 8-byte table is read once.
    for (int i = 0; i < 16; ++i) {
        running = static_cast<unsigned char>(running ^ ((i % 2 == 0) ? kConst1[i / 2] : kConst2[i / 2]));
        key[i] = running;
    }
}

bool GetStatisticsFolder(std::wstring& folder) noexcept {
    wchar_t common[MAX_PATH] = {};
    if (FAILED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, common))) return false;
    try {
        folder = std::wstring(common) + L"\\" + kStatisticsSubfolder;
    } catch (...) {
        return false;
    }
    return true;
}

DWORD OpenStatisticsDatabase(CSqlConnection& connection) noexcept {
    // An open connection is left as it is and counts as success.
    if (connection.IsOpen()) return 0;
    std::wstring folder;
    if (!GetStatisticsFolder(folder)) return ERROR_FILE_NOT_FOUND;
    return OpenStatisticsDatabaseIn(connection, folder);
}

DWORD OpenStatisticsDatabaseIn(CSqlConnection& connection, const std::wstring& folderPath) noexcept {
    if (connection.IsOpen()) return 0;
    SqliteHandle& db = connection.db_;
    try {
        std::wstring folder = folderPath;
        // The separator lets the file names be appended; an empty folder stays empty, so the names
        // become relative.
        if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
        const std::wstring current = folder + kStatisticsFileName;
        const std::wstring previous = folder + kPreviousStatisticsFileName;

        // A failure to create the folder is not checked here; it shows up as a failed open.
        if (::GetFileAttributesW(folder.c_str()) == INVALID_FILE_ATTRIBUTES) CreateDirectoryPath(folder);
        // The previous release's file is copied only when the current one is missing; the old file
        // stays in place.
        if (::GetFileAttributesW(current.c_str()) == INVALID_FILE_ATTRIBUTES &&
            ::GetFileAttributesW(previous.c_str()) != INVALID_FILE_ATTRIBUTES) {
            ::CopyFileW(previous.c_str(), current.c_str(), FALSE);  // a failed copy is not reported
        }

        int result = SQLITE_OK;
        if (!codec::EnsurePageCodecRegistered()) {
            // Another cipher would make a sound file look unreadable and have it set aside.
            connection.lastError_ = L"SQLite Error: the page codec is not available";
            DWORD code = ::GetLastError();
            return code ? code : ERROR_INVALID_ACCESS;
        }
        bool opened = (result = OpenKeyed(current, db)) == SQLITE_OK;
        // Only "not a database" counts: any other outcome of the probe leaves the result as it is.
        if (opened && Probe(db.get()) == SQLITE_NOTADB) {
            db.reset();
            result = OpenSqlite(current, SQLITE_OPEN_READONLY, db);  // a file written without encryption
            if (result == SQLITE_OK) result = Probe(db.get());
        }
        // Reached when the unencrypted probe also answered not-a-database. The file is renamed
        // with a timestamp suffix and a keyed open is tried again at the original path. If the
        // rename fails, the result stays SQLITE_NOTADB and the open fails.
        if (result == SQLITE_NOTADB) {
            db.reset();
            std::wstring aside = current + L".corrupted." + FormatTime(CurrentTime(), 1, L"%Y%m%d%H%M%S");
            if (::MoveFileW(current.c_str(), aside.c_str())) result = OpenKeyed(current, db);
        }
        if (result != SQLITE_OK) {
            // The Win32 error is taken before SqliteMessage and the close can change it, and the
            // message is read while the handle is still held.
            DWORD code = ::GetLastError();
            connection.lastError_ = L"SQLite Error: " + SqliteMessage(db.get());
            db.reset();
            return code ? code : ERROR_INVALID_ACCESS;
        }

        long long expected = LeadingNumber(kExpectedDatabaseVersion);
        long long version = LeadingNumber(connection.GetConfigValue(L"DBVersion", kExpectedDatabaseVersion));
        // With expected 2020 the limit is (2 + 2) * 1000 = 4000: a DBVersion of 3999 is accepted
        // and 4000 is refused with ERROR_INVALID_DATA. A missing setting yields the default 2020
        // and passes.
        if (version > expected && version >= (expected / 1000 + 2) * 1000) {
            connection.lastError_ = L"Database version is newer then expected!";
            db.reset();
            return ERROR_INVALID_DATA;
        }
        return 0;
    } catch (...) {
        // Any exception while building paths or texts closes the handle and is reported as lack of
        // memory.
        db.reset();
        return ERROR_NOT_ENOUGH_MEMORY;
    }
}

void CloseStatisticsDatabase(CSqlConnection& connection) noexcept {
    // Closing also clears the error text, so a later open starts without a stale message.
    connection.db_.reset();
    connection.lastError_.clear();
}

}  // namespace Qorvel
