// DemoSeed: fills a demonstration prefix with what a used machine has: installed programs in the
// Uninstall keys of both registry views and of the user, their program files, Explorer's UserAssist
// records, a Prefetch folder, and a year of usage history as input for the statistics writer.
//   DemoSeed --history FILE --expected FILE2
//                               seed, write the writer's input to FILE and the totals per program to FILE2
//   DemoSeed --check FILE2 JSON compare the output of "qvps programs --json --source database" with the totals
//   DemoSeed --signal NAME      set the named event NAME (ends a writer that serves analysis requests)
#include "MiniJson.h"
#include "winsupport/RegKey.h"
#include "common/TextHelpers.h"
#include "common/TimeHelpers.h"
#include "winsupport/UniqueHandle.h"
#include "support/FileBytes.h"
#include "support/UserAssistRecord.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <random>
#include <string>
#include <vector>

namespace demoseed {
namespace {

// The order matters: Seed counts programs per hive by the enum's value, 0 to 2, and prints the
// counts in that order.
enum class Hive { Machine64, Machine32, User };

// How a program is used over the year: the chance of use per day within its active days (counted
// back from today), and how many starts a day of use brings.
struct Profile {
    int usePercent;
    // A day ago days back is active when lastDayAgo <= ago < firstDayAgo, so {25, 300, 45, 3}
    // covers 299 through 45 days ago.
    int firstDayAgo;   // installed / first used
    int lastDayAgo;    // last possible day of use (0: today)
    // At least 1 in every entry whose usePercent is above 0, because WriteHistory draws starts
    // modulo this value; entries with usePercent 0 have 0 here.
    int maxStarts;
};

// Each entry's index in kPrograms is shared with the totals vector and the last-use list built
// from it.
struct Program {
    Hive hive;
    // The Uninstall subkey name, from which the product id is also built.
    const wchar_t* subkey;
    const wchar_t* displayName;
    const wchar_t* publisher;
    const wchar_t* folder;   // below the Program Files folder of its view, or the user's programs folder
    const wchar_t* exe;
    Profile profile;
    bool startMenu;
    // Marks the program for the security products section of the history.
    bool security;
    int userAssistRuns;  // 0: no UserAssist record
};

constexpr int kYear = 365;

// Seed prints entries 0, 13 and 7 by index, so reordering this table changes which programs it
// shows.
const Program kPrograms[] = {
    {Hive::Machine64, L"BrightleafNotes", L"Brightleaf Notes", L"Brightleaf Software", L"Brightleaf\\Notes", L"notes.exe", {92, kYear, 0, 9}, true, false, 41},
    {Hive::Machine64, L"{5B1E2C90-3F4A-4D8E-9C21-7A0B6E4D1F23}", L"Quillstone Editor", L"Quillstone", L"Quillstone Editor", L"quill.exe", {75, kYear, 0, 6}, true, false, 17},
    {Hive::Machine64, L"TandemPhotoStudio", L"Tandem Photo Studio", L"Tandem Imaging", L"Tandem\\Photo Studio", L"tphoto.exe", {20, kYear, 3, 3}, true, false, 0},
    {Hive::Machine64, L"HarborMail", L"Harbor Mail", L"Harbor Labs", L"Harbor Mail", L"hmail.exe", {95, kYear, 0, 4}, true, false, 63},
    {Hive::Machine64, L"LumenPlayer", L"Lumen Media Player", L"Lumen Works", L"Lumen\\Player", L"lumen.exe", {55, kYear, 1, 5}, true, false, 0},
    {Hive::Machine64, L"OrbitraSheets", L"Orbitra Spreadsheet", L"Orbitra", L"Orbitra\\Sheets", L"sheets.exe", {65, kYear, 0, 7}, true, false, 22},
    {Hive::Machine64, L"CobaltArchiver", L"Cobalt Archive Manager", L"Cobalt Tools", L"Cobalt Archiver", L"cobalt.exe", {6, kYear, 12, 2}, true, false, 0},
    {Hive::Machine64, L"FerruleCleaner", L"Ferrule Disk Cleaner", L"Ferrule", L"Ferrule Cleaner", L"fclean.exe", {30, kYear, 90, 1}, true, false, 0},
    {Hive::Machine64, L"NimbusSync", L"Nimbus Sync", L"Nimbus Storage", L"Nimbus Sync", L"nsync.exe", {97, kYear, 0, 2}, false, false, 0},
    {Hive::Machine64, L"PinecrestCodecPack", L"Pinecrest Video Codec Pack", L"Pinecrest", L"Pinecrest Codecs", L"pcconfig.exe", {0, kYear, 0, 0}, true, false, 0},
    {Hive::Machine64, L"SableShield", L"Sable Shield Antivirus", L"Sable Security", L"Sable Shield", L"shield.exe", {0, kYear, 0, 0}, true, true, 0},
    {Hive::Machine64, L"WayfarerMaps", L"Wayfarer Maps", L"Wayfarer", L"Wayfarer Maps", L"wmaps.exe", {25, 300, 45, 3}, true, false, 5},
    {Hive::Machine32, L"GridlockChess", L"Gridlock Chess", L"Gridlock Games", L"Gridlock Chess", L"chess.exe", {28, kYear, 2, 3}, true, false, 0},
    {Hive::Machine32, L"KestrelBrowser", L"Kestrel Browser", L"Kestrel", L"Kestrel Browser", L"kestrel.exe", {96, kYear, 0, 12}, true, false, 88},
    {Hive::Machine32, L"MarlinFTP", L"Marlin FTP Client", L"Marlin Net", L"Marlin FTP", L"marlin.exe", {35, kYear, 200, 2}, true, false, 0},
    {Hive::Machine32, L"EmberRecorder", L"Ember Screen Recorder", L"Ember", L"Ember Recorder", L"ember.exe", {8, kYear, 6, 2}, true, false, 0},
    {Hive::Machine32, L"{0C7D41A2-9E5B-4B6F-8D13-2E4F6A9B7C05}", L"Juniper PDF Reader", L"Juniper Docs", L"Juniper PDF", L"jpdf.exe", {50, kYear, 0, 4}, true, false, 12},
    {Hive::Machine32, L"TesselFonts", L"Tessel Font Viewer", L"Tessel", L"Tessel Fonts", L"tfonts.exe", {0, kYear, 0, 0}, true, false, 0},
    {Hive::Machine32, L"VantageBackup", L"Vantage Backup", L"Vantage", L"Vantage Backup", L"vbackup.exe", {14, kYear, 4, 1}, true, false, 0},
    {Hive::Machine32, L"CopperlineAudio", L"Copperline Audio Editor", L"Copperline", L"Copperline Audio", L"caudio.exe", {30, kYear, 35, 4}, true, false, 3},
    {Hive::Machine32, L"DriftwoodRuntime", L"Driftwood Runtime Redistributable", L"Driftwood", L"Driftwood Runtime", L"drtsetup.exe", {0, kYear, 0, 0}, true, false, 0},
    {Hive::Machine32, L"GlintViewer", L"Glint Image Viewer", L"Glint", L"Glint Viewer", L"glint.exe", {45, kYear, 0, 6}, true, false, 0},
    {Hive::Machine32, L"RookeryScanDriver", L"Rookery Scanner Driver", L"Rookery", L"Rookery Scan", L"rscan.exe", {0, kYear, 0, 0}, true, false, 0},
    {Hive::Machine32, L"SextantCalc", L"Sextant Calculator", L"Sextant", L"Sextant Calculator", L"sextant.exe", {18, kYear, 1, 3}, true, false, 0},
    {Hive::User, L"PebbleChat", L"Pebble Chat", L"Pebble", L"Pebble Chat", L"pebble.exe", {90, kYear, 0, 3}, true, false, 30},
    {Hive::User, L"HollowPodcasts", L"Hollow Podcasts", L"Hollow Audio", L"Hollow Podcasts", L"hollow.exe", {15, kYear, 5, 2}, true, false, 0},
    {Hive::User, L"MosaicPuzzle", L"Mosaic Puzzle", L"Mosaic Games", L"Mosaic Puzzle", L"mosaic.exe", {40, 240, 60, 4}, true, false, 0},
    {Hive::User, L"ThistleTimer", L"Thistle Timer", L"Thistle", L"Thistle Timer", L"thistle.exe", {80, kYear, 0, 2}, true, false, 0},
    {Hive::User, L"CorvidTerminal", L"Corvid Terminal", L"Corvid", L"Corvid Terminal", L"corvid.exe", {60, kYear, 0, 8}, true, false, 0},
    {Hive::User, L"FennelRecipes", L"Fennel Recipes", L"Fennel", L"Fennel Recipes", L"fennel.exe", {70, 10, 0, 2}, true, false, 0},
};

void Print(const std::wstring& text) {
    std::fputs(Qorvel::ToUtf8(text).c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

bool Fail(const std::wstring& what, DWORD code) {
    Print(L"DemoSeed: " + what + L" failed (Win32 error " + std::to_wstring(code) + L")");
    return false;
}

// Changes ASCII letters only; all other characters pass unchanged, and Lower below works the same
// way.
std::wstring Upper(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    }
    return text;
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

std::wstring FolderPath(int csidl) {
    wchar_t path[MAX_PATH] = {};
    // Returns an empty string when the shell cannot give the folder.
    if (FAILED(::SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_CURRENT, path))) return std::wstring();
    return path;
}

// The product identifier as the statistics service records it: the Uninstall key's prefix and
// subkey name, upper-cased.
std::wstring ProductId(const Program& p) {
    // A 32-bit machine entry with subkey "AbcTool" gives "M32:ABCTOOL"; user entries take the U32
    // prefix.
    const wchar_t* prefix = p.hive == Hive::Machine64 ? L"M64:" : p.hive == Hive::Machine32 ? L"M32:" : L"U32:";
    return Upper(std::wstring(prefix) + p.subkey);
}

std::wstring InstallFolder(const Program& p) {
    // 64-bit entries go below the native Program Files, 32-bit entries below the x86 folder, and
    // user entries below the Programs folder in local application data.
    std::wstring root = p.hive == Hive::Machine64   ? FolderPath(CSIDL_PROGRAM_FILES)
                        : p.hive == Hive::Machine32 ? FolderPath(CSIDL_PROGRAM_FILESX86)
                                                    : FolderPath(CSIDL_LOCAL_APPDATA) + L"\\Programs";
    return root + L"\\" + p.folder;
}

bool CreateFolders(const std::wstring& path) {
    // The search starts at index 3 to skip a drive root such as "C:\"; each prefix is created in
    // turn, so "C:\A\B" makes "C:\A" and then "C:\A\B", and a folder that already exists is no
    // failure.
    for (size_t slash = path.find(L'\\', 3);; slash = path.find(L'\\', slash + 1)) {
        const std::wstring part = path.substr(0, slash);
        if (!::CreateDirectoryW(part.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
        if (slash == std::wstring::npos) return true;
    }
}

bool WriteBytes(const std::wstring& path, const std::string& bytes) {
    // Fail prints the error and returns false, so both failure cases give false.
    return qvtest::WriteFileBytes(path, bytes) || Fail(L"writing " + path, ::GetLastError());
}

LONG SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
    // The byte count includes the terminating null, so "abc" is stored as 8 bytes.
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

bool RegisterProgram(const Program& p) {
    const std::wstring folder = InstallFolder(p);
    if (!CreateFolders(folder)) return Fail(L"creating " + folder, ::GetLastError());
    const std::wstring exe = folder + L"\\" + p.exe;
    // The program file holds only the two bytes of the executable header signature.
    if (!WriteBytes(exe, "MZ")) return false;

    HKEY root = p.hive == Hive::User ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    // The flag picks the 64-bit or 32-bit registry view for machine keys; user keys need none.
    REGSAM view = p.hive == Hive::Machine64 ? KEY_WOW64_64KEY : p.hive == Hive::Machine32 ? KEY_WOW64_32KEY : 0;
    const std::wstring path = std::wstring(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\") + p.subkey;
    qv::RegKey key;
    LONG rc = key.Create(root, path.c_str(), KEY_SET_VALUE | view);
    if (rc != ERROR_SUCCESS) return Fail(L"creating the Uninstall key " + path, static_cast<DWORD>(rc));
    // Each value is written only while the ones before it succeeded, so the first error code is
    // the one reported.
    rc = SetText(key.Get(), L"DisplayName", p.displayName);
    if (rc == ERROR_SUCCESS) rc = SetText(key.Get(), L"Publisher", p.publisher);
    if (rc == ERROR_SUCCESS) rc = SetText(key.Get(), L"DisplayVersion", L"2.4.1");
    if (rc == ERROR_SUCCESS) rc = SetText(key.Get(), L"InstallLocation", folder);
    if (rc == ERROR_SUCCESS) rc = SetText(key.Get(), L"DisplayIcon", exe);
    if (rc == ERROR_SUCCESS) rc = SetText(key.Get(), L"UninstallString", L"\"" + folder + L"\\uninstall.exe\"");
    if (rc != ERROR_SUCCESS) return Fail(L"writing the values of " + path, static_cast<DWORD>(rc));
    return true;
}

uint64_t NowFileTime() {
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    // The current time as one 64-bit count of 100-nanosecond ticks.
    return Qorvel::FileTimeBits(now);
}

// 3600 seconds times 10,000,000 ticks per second.
constexpr uint64_t kTicksPerHour = 36000000000ull;
constexpr uint64_t kTicksPerDay = 24 * kTicksPerHour;

// Explorer's records (Windows 7 layout) for the programs that have a run count.
bool WriteUserAssist(const std::vector<int>& lastUseDaysAgo, int& written) {
    qv::RegKey key;
    const std::wstring path = qvtest::UserAssistCountPath(L"", qvtest::Windows7UserAssistGuid());
    LONG rc = key.Create(HKEY_CURRENT_USER, path.c_str(), KEY_SET_VALUE);
    if (rc != ERROR_SUCCESS) return Fail(L"creating the UserAssist key", static_cast<DWORD>(rc));
    const uint64_t now = NowFileTime();
    written = 0;
    for (size_t i = 0; i < sizeof(kPrograms) / sizeof(kPrograms[0]); ++i) {
        const Program& p = kPrograms[i];
        // lastUseDaysAgo runs parallel to kPrograms; programs with no run count, or never used
        // (-1), get no record.
        if (p.userAssistRuns == 0 || lastUseDaysAgo[i] < 0) continue;
        qvtest::UserAssistRecord record;
        record.runCount = record.focusCount = static_cast<uint32_t>(p.userAssistRuns);
        // Ten minutes of focus per run, so 41 runs give 24,600,000 ms.
        record.focusMs = record.runCount * 600000u;
        // The last start in the afternoon of the last day of use; never in the future.
        record.lastRun = now - static_cast<uint64_t>(lastUseDaysAgo[i]) * kTicksPerDay - 2 * kTicksPerHour;
        // The value is named after the program's full path in its install folder.
        rc = qvtest::SetUserAssistValue(key.Get(), InstallFolder(p) + L"\\" + p.exe, qvtest::Windows7UserAssistData(record));
        if (rc != ERROR_SUCCESS) return Fail(L"writing a UserAssist record", static_cast<DWORD>(rc));
        ++written;
    }
    return true;
}

// Prefetch files of a few programs, the oldest from 400 days ago.
bool WritePrefetch(std::wstring& earliest) {
    const std::wstring folder = FolderPath(CSIDL_WINDOWS) + L"\\Prefetch";
    if (!CreateFolders(folder)) return Fail(L"creating " + folder, ::GetLastError());
    const uint64_t now = NowFileTime();
    const struct {
        const wchar_t* name;
        int daysAgo;
    } files[] = {{L"NOTES.EXE-1A2B3C4D.pf", 400},  {L"HMAIL.EXE-5E6F7081.pf", 399},  {L"KESTREL.EXE-92A3B4C5.pf", 398},
                 {L"SHEETS.EXE-D6E7F809.pf", 380}, {L"QUILL.EXE-1B2C3D4E.pf", 300},  {L"PEBBLE.EXE-5F607182.pf", 200},
                 {L"JPDF.EXE-93A4B5C6.pf", 120},   {L"CORVID.EXE-D7E8F90A.pf", 30},  {L"FENNEL.EXE-1C2D3E4F.pf", 9},
                 {L"GLINT.EXE-50617283.pf", 2}};
    for (const auto& f : files) {
        const std::wstring path = folder + L"\\" + f.name;
        // Each file is 64 zero bytes; it is opened again only to set its times.
        if (!WriteBytes(path, std::string(64, '\0'))) return false;
        qv::UniqueFile file(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        // 09:12 UTC on that day.
        uint64_t ticks = now - static_cast<uint64_t>(f.daysAgo) * kTicksPerDay;
        // Subtracting the remainder cuts the time back to UTC midnight, since the tick count
        // starts at a UTC midnight; adding 9 hours and 12 × 60 × 10,000,000 ticks then gives
        // 09:12.
        ticks = ticks - ticks % kTicksPerDay + 9 * kTicksPerHour + 12 * 60 * 10000000ull;
        FILETIME time = Qorvel::FileTimeFromBits(ticks);
        // Creation, last access and last write all get the same time.
        if (!file || !::SetFileTime(file.Get(), &time, &time, &time)) return Fail(L"dating " + path, ::GetLastError());
        // Only the 400-day file supplies the earliest date that Seed prints.
        if (f.daysAgo == 400) {
            SYSTEMTIME st;
            ::FileTimeToSystemTime(&time, &st);
            wchar_t text[40];
            std::swprintf(text, 40, L"%04u-%02u-%02u %02u:%02u UTC", st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute);
            earliest = text;
        }
    }
    return true;
}

// Sums for one program over the whole history; lastDayAgo stays -1 when the program is never used.
struct Totals {
    long long starts = 0;
    long long running = 0;
    int lastDayAgo = -1;
};

// The writer's input: a year of daily rows per program, a SYSTEM row per day of use, the executable
// mapping, start-menu entries, the security product and the service's settings.
bool WriteHistory(const std::wstring& path, std::vector<Totals>& totals, long long& productRows, int& daysOfUse) {
    const size_t count = sizeof(kPrograms) / sizeof(kPrograms[0]);
    totals.assign(count, Totals());
    // A fixed seed makes each run draw the same sequence, so the history repeats as long as the
    // draws happen in the same order; adding or moving a draw changes every later row.
    std::mt19937 random(2026);
    std::string text = "# A year of synthetic usage of the demonstration programs.\n[Config]\n";
    // The first run lies kYear - 1 = 364 days back, the oldest day the loop writes.
    text += "FirstRun=today-" + std::to_string(kYear - 1) + "\nLastAnalyseTime=now\nLastAnalyzeTime=now\n\n[Products]\n";
    productRows = 0;
    daysOfUse = 0;
    auto utf8 = [](const std::wstring& w) {
        const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
        std::string s(n > 0 ? static_cast<size_t>(n) : 1, '\0');
        if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
        s.resize(s.size() - 1);
        return s;
    };
    for (int ago = kYear - 1; ago >= 0; --ago) {
        // The machine stays off on a two-week holiday and on some single days.
        const bool off = (ago >= 150 && ago < 164) || random() % 100 < 6;
        // Today is never skipped, even when drawn as off; during the holiday no random draw is
        // made, because || stops early.
        if (off && ago != 0) continue;
        long long dayStarts = 0, dayRunning = 0;
        const std::string date = "today-" + std::to_string(ago);
        for (size_t i = 0; i < count; ++i) {
            const Profile& u = kPrograms[i].profile;
            // With firstDayAgo 10 and lastDayAgo 0, a program is active from 9 days ago through
            // today.
            const bool active = ago < u.firstDayAgo && ago >= u.lastDayAgo;
            // The last day of the active span is always a day of use, so that the last use is known.
            const bool used = active && u.usePercent > 0 && (ago == u.lastDayAgo || static_cast<int>(random() % 100) < u.usePercent);
            if (!used) continue;
            // Gives 1 to maxStarts starts; this is reached only when usePercent is above 0, where
            // maxStarts is at least 1.
            const long long starts = 1 + static_cast<long long>(random() % static_cast<unsigned>(u.maxStarts));
            // Every start on that day gets the same run of 120 to 2519 seconds, so 3 starts with a
            // draw of 500 give 3 × 620 = 1860 s.
            const long long running = starts * (120 + static_cast<long long>(random() % 2400));
            // Row format: today-N|product id|starts|running seconds.
            text += date + "|" + utf8(ProductId(kPrograms[i])) + "|" + std::to_string(starts) + "|" + std::to_string(running) + "\n";
            ++productRows;
            totals[i].starts += starts;
            totals[i].running += running;
            // Keeps the smallest days-ago value, which is the most recent use.
            if (totals[i].lastDayAgo < 0 || ago < totals[i].lastDayAgo) totals[i].lastDayAgo = ago;
            dayStarts += starts;
            dayRunning += running;
        }
        // The SYSTEM row sums the day's product rows and is written only when the day had a start,
        // and only such days count as days of use.
        if (dayStarts > 0) {
            text += date + "|SYSTEM|" + std::to_string(dayStarts) + "|" + std::to_string(dayRunning) + "\n";
            ++daysOfUse;
        }
    }
    const std::wstring systemDrive = L"\\device\\harddiskvolume1";
    text += "\n[ExeFiles]\n";
    for (const Program& p : kPrograms) {
        std::wstring exe = InstallFolder(p) + L"\\" + p.exe;
        // The drive letter and colon are replaced by a device path and the whole is lower-cased:
        // "C:\Program Files\A\b.exe" becomes "\device\harddiskvolume1\program files\a\b.exe".
        text += utf8(Lower(systemDrive + exe.substr(2))) + "|" + utf8(ProductId(p)) + "|now\n";
    }
    text += "\n[StartMenuEntries]\n";
    for (const Program& p : kPrograms) {
        // Only programs marked for the start menu are listed.
        if (p.startMenu) text += utf8(ProductId(p)) + "|1|now|0\n";
    }
    text += "\n[SecurityProducts]\n";
    for (const Program& p : kPrograms) {
        if (p.security) text += utf8(ProductId(p)) + "|now|0\n";
    }
    return WriteBytes(path, text);
}

// Hours do not wrap: 3725 s gives "1:02:05" and 90000 s gives "25:00:00".
std::wstring Duration(long long seconds) {
    wchar_t text[40];
    std::swprintf(text, 40, L"%lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
    return text;
}

std::string Utf8(const std::wstring& w) {
    // n counts the terminating null, which the resize drops; when conversion fails, the result is
    // empty, as with the lambda in WriteHistory.
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? static_cast<size_t>(n) : 1, '\0');
    if (n > 0) ::WideCharToMultiByte(CP_UTF8, 0, w.c_str(), -1, &s[0], n, nullptr, nullptr);
    s.resize(s.size() - 1);
    return s;
}

// Lines "ID|starts|running time|days since the last use (-1: never)".
bool WriteExpected(const std::wstring& path, const std::vector<Totals>& totals) {
    std::string text;
    // One line per program in table order; programs never used are included with -1 as their last
    // use.
    for (size_t i = 0; i < totals.size(); ++i) {
        text += Utf8(ProductId(kPrograms[i])) + "|" + std::to_string(totals[i].starts) + "|" +
                std::to_string(totals[i].running) + "|" + std::to_string(totals[i].lastDayAgo) + "\n";
    }
    return WriteBytes(path, text);
}

int Check(const std::wstring& expectedPath, const std::wstring& jsonPath) {
    std::string expected, json;
    auto read = [](const std::wstring& path, std::string& bytes) {
        return qvtest::ReadFileBytes(path, bytes) || Fail(L"opening " + path, ::GetLastError());
    };
    if (!read(expectedPath, expected) || !read(jsonPath, json)) return 1;
    qvjson::JsonValue output;
    // A missing programs key yields the Null default, so it fails the Array test as well.
    if (!qvjson::JsonReader::Parse(json, output) || output["programs"].type != qvjson::JsonValue::Array) {
        Print(L"DemoSeed: " + jsonPath + L" is not the JSON of qvps programs");
        return 1;
    }
    int agree = 0, total = 0;
    size_t start = 0;
    while (start < expected.size()) {
        size_t end = expected.find('\n', start);
        if (end == std::string::npos) end = expected.size();
        const std::string line = expected.substr(start, end - start);
        start = end + 1;
        // Lines with fewer than three separators, such as an empty last line, are skipped and not
        // counted.
        const size_t a = line.find('|'), b = line.find('|', a + 1), c = line.find('|', b + 1);
        if (c == std::string::npos) continue;
        ++total;
        const std::string id = line.substr(0, a);
        const long long starts = std::atoll(line.substr(a + 1, b - a - 1).c_str());
        const long long running = std::atoll(line.substr(b + 1, c - b - 1).c_str());
        const long long daysAgo = std::atoll(line.substr(c + 1).c_str());
        const qvjson::JsonValue* found = nullptr;
        // Ids are compared ignoring case; if several items match, the last one is used.
        for (const qvjson::JsonValue& item : output["programs"].items) {
            if (_stricmp(item["id"].text.c_str(), id.c_str()) == 0) found = &item;
        }
        std::string fault;
        if (!found) {
            fault = "missing";
        } else {
            // A missing field reads as Null with number 0, so it compares as 0.
            const qvjson::JsonValue& since = (*found)["daysSinceLastUse"];
            if ((*found)["starts"].Int() != starts) fault += " starts";
            if ((*found)["runningTime"].Int() != running) fault += " running time";
            // A program never used must have null here; any other program must have an equal
            // number of days.
            if (daysAgo < 0 ? since.type != qvjson::JsonValue::Null : since.Int() != daysAgo) fault += " last use";
        }
        if (fault.empty()) {
            ++agree;
        } else {
            std::printf("  %s differs:%s\n", id.c_str(), fault.c_str());
        }
    }
    Print(L"qvps agrees with the seeded history for " + std::to_wstring(agree) + L" of " + std::to_wstring(total) +
          L" programs (starts, running time, days since the last use)");
    // Exit code 0 needs at least one line, and every line must agree.
    return agree == total && total > 0 ? 0 : 1;
}

int Seed(const std::wstring& historyPath, const std::wstring& expectedPath) {
    const size_t count = sizeof(kPrograms) / sizeof(kPrograms[0]);
    int counts[3] = {};
    for (const Program& p : kPrograms) {
        // Registration stops at the first failure and returns 1.
        if (!RegisterProgram(p)) return 1;
        ++counts[static_cast<int>(p.hive)];
    }
    Print(L"installed " + std::to_wstring(count) + L" programs: " + std::to_wstring(counts[0]) + L" in the 64-bit view, " +
          std::to_wstring(counts[1]) + L" in the 32-bit view, " + std::to_wstring(counts[2]) + L" for the user");

    std::vector<Totals> totals;
    long long rows = 0;
    int days = 0;
    // The expected totals come from the same pass that wrote the history, so they follow it row
    // for row.
    if (!WriteHistory(historyPath, totals, rows, days) || !WriteExpected(expectedPath, totals)) return 1;
    Print(L"history for the writer: " + std::to_wstring(kYear) + L" days, " + std::to_wstring(days) + L" days of use, " +
          std::to_wstring(rows) + L" product rows");
    for (size_t i : {size_t(0), size_t(13), size_t(7)}) {
        Print(L"  seeded " + std::wstring(kPrograms[i].displayName) + L": " + std::to_wstring(totals[i].starts) +
              L" starts, running time " + Duration(totals[i].running) + L", last use " +
              std::to_wstring(totals[i].lastDayAgo) + L" days ago");
    }

    std::vector<int> lastUse;
    // The UserAssist records need the last-use days from the history, so they are written after
    // it.
    for (const Totals& t : totals) lastUse.push_back(t.lastDayAgo);
    int records = 0;
    if (!WriteUserAssist(lastUse, records)) return 1;
    Print(L"UserAssist records for " + std::to_wstring(records) + L" programs");

    std::wstring earliest;
    if (!WritePrefetch(earliest)) return 1;
    // The count 10 matches the file table in WritePrefetch.
    Print(L"Prefetch folder with 10 files, the earliest created " + earliest);
    return 0;
}

}  // namespace
}  // namespace demoseed

int wmain(int argc, wchar_t** argv) {
    // Arguments are matched by exact count and position; anything else prints the usage and
    // returns 2.
    if (argc == 5 && std::wstring(argv[1]) == L"--history" && std::wstring(argv[3]) == L"--expected")
        return demoseed::Seed(argv[2], argv[4]);
    if (argc == 4 && std::wstring(argv[1]) == L"--check") return demoseed::Check(argv[2], argv[3]);
    if (argc == 3 && std::wstring(argv[1]) == L"--signal") {
        // Asks only for the right to set the event.
        qv::UniqueHandle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]));
        if (!event) {
            demoseed::Fail(std::wstring(L"opening the event ") + argv[2], ::GetLastError());
            return 1;
        }
        if (!::SetEvent(event.Get())) {
            demoseed::Fail(std::wstring(L"setting the event ") + argv[2], ::GetLastError());
            return 1;
        }
        return 0;
    }
    std::fputs("usage: DemoSeed --history FILE --expected FILE | --check EXPECTED JSON | --signal EVENT\n", stderr);
    return 2;
}
