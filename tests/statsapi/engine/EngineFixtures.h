// Fixtures of the engine and API tests: a statistics database as the service writes it, the machine's
// statistics file slot, UserAssist records of a test user, and program files to point them at.
#pragma once

#include "common/FileHelpers.h"
#include "winsupport/RegKey.h"
#include "common/TextHelpers.h"
#include "common/TimeHelpers.h"
#include "codec/PageCodec.h"
#include "db/SqliteHandle.h"
#include "db/StatisticsDatabase.h"
#include "support/FileBytes.h"
#include "support/ScratchKey.h"
#include "support/StatisticsSchema.h"
#include "support/TempFolder.h"
#include "support/UserAssistRecord.h"

#include <windows.h>
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace qvtest {

// Local midnight of the day that lies the given number of days before today.
inline Qorvel::TimeValue Midnight(int daysAgo) {
    struct tm fields {};
    Qorvel::LocalCalendar(Qorvel::CurrentTime(), fields);
    fields.tm_mday -= daysAgo;
    fields.tm_hour = fields.tm_min = fields.tm_sec = 0;
    fields.tm_isdst = -1;
    return static_cast<Qorvel::TimeValue>(_mktime64(&fields));
}

// "%Y-%m-%d %H:%M:%S" local text of a time value, as the service stores dates.
inline std::string DateText(Qorvel::TimeValue time) { return Qorvel::ToUtf8(Qorvel::FormatTime(time)); }

// SQL string literal body: quotes doubled.
inline std::string Quoted(const std::wstring& text) { return Qorvel::ToUtf8(Qorvel::EscapeSqlQuotes(text)); }

// A keyed statistics database in the given folder, written as the service writes it.
class StatisticsDatabaseFile {
public:
    explicit StatisticsDatabaseFile(const std::wstring& folder) {
        std::wstring dir = folder;
        if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
        Qorvel::CreateDirectoryPath(dir);
        path_ = dir + Qorvel::kStatisticsFileName;
        Qorvel::codec::EnsurePageCodecRegistered();
        unsigned char key[16];
        Qorvel::BuildStatisticsKey(key);
        if (Qorvel::OpenSqlite(path_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, db_) != SQLITE_OK) db_.reset();
        if (db_ && ::sqlite3_key(db_.get(), key, 16) != SQLITE_OK) db_.reset();
        if (db_ && !Exec(StatisticsReadSchema())) db_.reset();
    }

    bool Valid() const { return static_cast<bool>(db_); }
    const std::wstring& Path() const { return path_; }
    bool Exec(const std::string& sql) {
        return db_ && ::sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    bool SetConfig(const std::string& name, const std::string& value) {
        return Exec("INSERT OR REPLACE INTO Config VALUES('" + name + "','" + value + "')");
    }
    bool AddProduct(Qorvel::TimeValue date, const std::wstring& id, int64_t starts, int64_t running = 0) {
        return Exec("INSERT INTO Products (Date, ProductID, StartCounter, RunningTime) VALUES('" + DateText(date) + "','" +
                    Quoted(id) + "'," + std::to_string(starts) + "," + std::to_string(running) + ")");
    }
    bool AddExe(const std::wstring& devicePath, const std::wstring& id, Qorvel::TimeValue analyzed) {
        return Exec("INSERT OR REPLACE INTO ExeFiles VALUES('" + Quoted(devicePath) + "','" + Quoted(id) + "','" +
                    DateText(analyzed) + "')");
    }
    // The first column of every row as a number (-1 for NULL); empty when the statement fails.
    std::vector<int64_t> Numbers(const std::string& sql) {
        std::vector<int64_t> values;
        auto collect = [](void* out, int columns, char** texts, char**) -> int {
            const int64_t value = columns > 0 && texts[0] ? std::strtoll(texts[0], nullptr, 10) : -1;
            static_cast<std::vector<int64_t>*>(out)->push_back(value);
            return 0;
        };
        if (db_ && ::sqlite3_exec(db_.get(), sql.c_str(), collect, &values, nullptr) != SQLITE_OK) values.clear();
        return values;
    }
    // Closes the file and overwrites the middle of the root page of the table and of each of its indexes:
    // reading the table then fails its page check, while every other table still reads.
    bool DamageTable(const std::string& table) {
        const std::vector<int64_t> pages = Numbers("SELECT rootpage FROM sqlite_master WHERE tbl_name='" + table + "'");
        const std::vector<int64_t> pageSize = Numbers("PRAGMA page_size");
        Close();
        std::string bytes;
        if (pages.empty() || pageSize.size() != 1 || pageSize[0] < 512 || !ReadFileBytes(path_, bytes)) return false;
        for (int64_t page : pages) {
            const size_t middle = static_cast<size_t>((page - 1) * pageSize[0] + pageSize[0] / 2);
            if (page < 2 || middle + 16 > bytes.size()) return false;
            for (size_t i = middle; i < middle + 16; ++i) bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
        }
        return WriteFileBytes(path_, bytes);
    }
    void Close() { db_.reset(); }

private:
    std::wstring path_;
    Qorvel::SqliteHandle db_;
};

// The machine's statistics file for the length of a test: an existing file is set aside and put back.
class MachineStatisticsDatabase {
public:
    MachineStatisticsDatabase() {
        Qorvel::GetStatisticsFolder(folder_);
        // Folders that do not exist yet are ours to remove again (the library may make them meanwhile).
        for (size_t slash = folder_.find(L'\\', 3); slash != std::wstring::npos; slash = folder_.find(L'\\', slash + 1)) {
            const std::wstring part = folder_.substr(0, slash);
            if (::GetFileAttributesW(part.c_str()) == INVALID_FILE_ATTRIBUTES) createdFolders_.push_back(part);
        }
        Qorvel::CreateDirectoryPath(folder_);
        current_ = folder_ + Qorvel::kStatisticsFileName;
        backup_ = current_ + L".qvtest-backup";
        setAside_ = ::MoveFileExW(current_.c_str(), backup_.c_str(), MOVEFILE_REPLACE_EXISTING) != FALSE;
    }
    ~MachineStatisticsDatabase() {
        file_.reset();
        ::DeleteFileW(current_.c_str());
        if (setAside_) ::MoveFileExW(backup_.c_str(), current_.c_str(), MOVEFILE_REPLACE_EXISTING);
        for (auto it = createdFolders_.rbegin(); it != createdFolders_.rend(); ++it) ::RemoveDirectoryW(it->c_str());
    }
    MachineStatisticsDatabase(const MachineStatisticsDatabase&) = delete;
    MachineStatisticsDatabase& operator=(const MachineStatisticsDatabase&) = delete;

    // Creates the file (with the schema) on first use.
    StatisticsDatabaseFile& File() {
        if (!file_) file_ = std::make_unique<StatisticsDatabaseFile>(folder_);
        return *file_;
    }
    const std::wstring& Folder() const { return folder_; }

private:
    std::wstring folder_;
    std::wstring current_;
    std::wstring backup_;
    bool setAside_ = false;
    std::vector<std::wstring> createdFolders_;
    std::unique_ptr<StatisticsDatabaseFile> file_;
};

inline FILETIME FileTimeOf(uint64_t value) {
    FILETIME time;
    time.dwLowDateTime = static_cast<DWORD>(value);
    time.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return time;
}

inline uint64_t NowFileTime() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

constexpr uint64_t kFileTimeDay = 864000000000ull;

// UserAssist records (Windows 7 layout) of one test user under HKEY_USERS, removed with the user.
class UserAssistUser {
public:
    explicit UserAssistUser(const std::wstring& sid) : key_(HKEY_USERS, UserAssistCountPath(sid, Windows7UserAssistGuid())) {}

    void Add(const std::wstring& path, uint32_t runCount, uint64_t lastRun) {
        UserAssistRecord record;
        record.runCount = runCount;
        record.lastRun = lastRun;
        SetUserAssistValue(key_.Get(), path, Windows7UserAssistData(record));
    }

private:
    ScratchKey key_;  // the user did not exist before: its whole tree goes with the key
};

// An empty program file in the folder; returns its full path.
inline std::wstring MakeProgramFile(const std::wstring& folder, const std::wstring& relative) {
    std::wstring path = folder + L"\\" + relative;
    Qorvel::CreateDirectoryPath(path.substr(0, path.find_last_of(L'\\') + 1));
    WriteFileBytes(path, "MZ");
    return path;
}

}  // namespace qvtest
