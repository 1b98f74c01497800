// Construction of the program catalogue against its floor, and resolutions settled in memory. The floor is
// what the construction has to ask of the platform, made raw: the same registry keys opened and their values
// read once; the two keyed catalogue files opened (key derived, file opened and keyed, the settings table and
// the tables created one statement per call) and the deactivator setting read; the icon pass (for an entry
// without an icon, the installer's product icon, the App Paths and the suite's icon paths; every icon
// file tested once; each install date taken to its local midnight). The earlier floor, the registry reads alone, is shown beside it. Fixtures: 3,000 Uninstall subkeys over the
// two machine views and two users, 1,000 Windows Installer products, K times as many under --scale K;
// all removed at the end.
#include "catalogue/CatalogueDatabases.h"
#include "catalogue/CatalogueFolder.h"
#include "catalogue/InstallerProducts.h"
#include "catalogue/ResolveIcons.h"
#include "catalogue/UninstallKeys.h"
#include "catalogue/IconLocations.h"
#include "catalogue/SimplifyProgramName.h"
#include "codec/PageCodec.h"
#include "db/SqliteHandle.h"
#include "db/KeyedDatabase.h"
#include "catalogue/ProductResolver.h"
#include "catalogue/ProgramManager.h"
#include "winsupport/RegKey.h"
#include "winsupport/UniqueHandle.h"
#include "support/TempFolder.h"

#include <windows.h>
#include <shlwapi.h>
#include <wincrypt.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <cwchar>
#include <new>
#include <string>
#include <vector>
#include "BenchClock.h"
#include "BenchScale.h"

// Live C++ allocations of this process, counted to tell a leak (blocks that stay) from the heap keeping
// freed memory for later use (private bytes that stay while the blocks are gone).
namespace {
std::atomic<long long> g_liveBlocks{0}, g_liveBytes{0};
constexpr size_t kHeader = 16;  // keeps the default alignment of what follows

void* CountedAllocate(size_t size) {
    void* block = std::malloc(size + kHeader);
    if (!block) return nullptr;
    *static_cast<size_t*>(block) = size;
    ++g_liveBlocks;
    g_liveBytes += static_cast<long long>(size);
    return static_cast<char*>(block) + kHeader;
}

void CountedFree(void* pointer) noexcept {
    if (!pointer) return;
    char* block = static_cast<char*>(pointer) - kHeader;
    --g_liveBlocks;
    g_liveBytes -= static_cast<long long>(*reinterpret_cast<size_t*>(block));
    std::free(block);
}
}  // namespace

void* operator new(size_t size) {
    if (void* pointer = CountedAllocate(size)) return pointer;
    throw std::bad_alloc();
}
void* operator new[](size_t size) {
    if (void* pointer = CountedAllocate(size)) return pointer;
    throw std::bad_alloc();
}
void* operator new(size_t size, const std::nothrow_t&) noexcept { return CountedAllocate(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return CountedAllocate(size); }
void operator delete(void* pointer) noexcept { CountedFree(pointer); }
void operator delete[](void* pointer) noexcept { CountedFree(pointer); }
void operator delete(void* pointer, size_t) noexcept { CountedFree(pointer); }
void operator delete[](void* pointer, size_t) noexcept { CountedFree(pointer); }
void operator delete(void* pointer, const std::nothrow_t&) noexcept { CountedFree(pointer); }
void operator delete[](void* pointer, const std::nothrow_t&) noexcept { CountedFree(pointer); }

namespace {

constexpr const wchar_t* kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr const wchar_t* kUserData = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";
constexpr const wchar_t* kSecondUser = L"S-1-5-21-7-7-7-2001";
constexpr const wchar_t* kBenchSid = L"S-1-5-21-7-7-7-2002";  // the Installer registrations of this run
int g_programs = 3000;          // times the scale
int g_installerProducts = 1000;  // times the scale
constexpr double kConstructionGoal = 1.15;
constexpr double kResolutionGoalUs = 1.0;
constexpr int kRounds = 11;
constexpr int kLargeRounds = 5;  // above the first size, where a construction takes seconds
constexpr int kResolutions = 100000;

void SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
    ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}
void SetDword(HKEY key, const wchar_t* name, DWORD value) {
    ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// Where the fixtures go: a root, a path below it, and the registry view.
struct Place {
    HKEY root;
    std::wstring path;
    REGSAM view;
};

// Removes, at the end, every subkey this run created and the keys that did not exist before it.
class Fixtures {
public:
    ~Fixtures() {
        for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
            const size_t slash = it->path.rfind(L'\\');
            qv::RegKey parent;
            const std::wstring parentPath = slash == std::wstring::npos ? std::wstring() : it->path.substr(0, slash);
            const std::wstring child = slash == std::wstring::npos ? it->path : it->path.substr(slash + 1);
            if (parent.Open(it->root, parentPath.empty() ? nullptr : parentPath.c_str(), KEY_ALL_ACCESS | it->view) ==
                ERROR_SUCCESS)
                ::RegDeleteTreeW(parent.Get(), child.c_str());
        }
    }
    // Creates the key; remembers the first missing component of its path (or the key itself) for removal.
    qv::RegKey Create(const Place& place, bool remember) {
        if (remember) {
            size_t pos = 0;
            for (;;) {
                const size_t slash = place.path.find(L'\\', pos);
                const std::wstring prefix = place.path.substr(0, slash);
                qv::RegKey probe;
                if (probe.Open(place.root, prefix.c_str(), KEY_READ | place.view) != ERROR_SUCCESS) {
                    created_.push_back({place.root, prefix, place.view});
                    break;
                }
                if (slash == std::wstring::npos) break;
                pos = slash + 1;
            }
        }
        qv::RegKey key;
        static_cast<void>(key.Create(place.root, place.path.c_str(), KEY_ALL_ACCESS | place.view));
        return key;
    }
    void Remember(const Place& place) { created_.push_back(place); }

private:
    std::vector<Place> created_;
};

std::wstring Hex32(int n) {
    wchar_t buffer[40];
    std::swprintf(buffer, 40, L"%08X%04X%04X%04X%012X", 0x51A00000u + static_cast<unsigned>(n), 0x1111u, 0x2222u,
                  0x3333u, static_cast<unsigned>(n));
    return buffer;
}

// {AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE} and its packed registry form.
std::wstring GuidOf(int n) {
    const std::wstring h = Hex32(n);
    return L"{" + h.substr(0, 8) + L"-" + h.substr(8, 4) + L"-" + h.substr(12, 4) + L"-" + h.substr(16, 4) + L"-" +
           h.substr(20, 12) + L"}";
}
std::wstring PackedOf(int n) {
    const std::wstring g = GuidOf(n);
    static const int kOrder[] = {8, 7, 6, 5, 4, 3, 2, 1, 13, 12, 11, 10, 18, 17, 16, 15,
                                 21, 20, 23, 22, 26, 25, 28, 27, 30, 29, 32, 31, 34, 33, 36, 35};
    std::wstring packed;
    for (int i : kOrder) packed.push_back(g[static_cast<size_t>(i)]);
    return packed;
}

struct Layout {
    std::vector<Place> uninstallKeys;  // the four Uninstall keys
    std::wstring iconFile;
};

void MakeFixtures(Fixtures& fixtures, Layout& layout) {
    layout.uninstallKeys = {{HKEY_LOCAL_MACHINE, kUninstall, KEY_WOW64_32KEY},
                            {HKEY_LOCAL_MACHINE, kUninstall, KEY_WOW64_64KEY},
                            {HKEY_CURRENT_USER, kUninstall, 0},
                            {HKEY_USERS, std::wstring(kSecondUser) + L"\\" + kUninstall, 0}};
    for (const Place& parent : layout.uninstallKeys) fixtures.Create(parent, true);  // keys missing before go too
    int installer = 0;
    for (int i = 0; i < g_programs; ++i) {
        const Place& parent = layout.uninstallKeys[static_cast<size_t>(i % 4)];
        const bool msi = i % 3 == 0 && installer < g_installerProducts;
        const std::wstring name = msi ? GuidOf(installer) : L"QvBench-" + std::to_wstring(i);
        const Place place{parent.root, parent.path + L"\\" + name, parent.view};
        qv::RegKey key = fixtures.Create(place, false);
        fixtures.Remember(place);
        const std::wstring n = std::to_wstring(i);
        SetText(key.Get(), L"DisplayName", L"Bench Program " + n + L" (x64) 1." + n);
        SetText(key.Get(), L"DisplayVersion", L"1." + n);
        if (i % 10 != 0) SetText(key.Get(), L"DisplayIcon", layout.iconFile + L",0");
        SetText(key.Get(), L"InstallDate", L"20130512");
        SetText(key.Get(), L"InstallLocation", L"C:\\Bench\\Program" + n + L"\\");
        SetText(key.Get(), L"UninstallString", L"C:\\Bench\\Program" + n + L"\\uninstall.exe /S");
        SetText(key.Get(), L"Publisher", L"Bench Publisher");
        if (msi) {
            SetDword(key.Get(), L"WindowsInstaller", 1);
            ++installer;
        }
    }
    // The Installer registrations: the same 1,000 products, with their cached packages.
    const Place products{HKEY_LOCAL_MACHINE, std::wstring(kUserData) + L"\\" + kBenchSid + L"\\Products", 0};
    qv::RegKey productsKey = fixtures.Create(products, true);
    for (int p = 0; p < g_installerProducts; ++p) {
        qv::RegKey properties;
        const std::wstring sub = PackedOf(p) + L"\\InstallProperties";
        static_cast<void>(properties.Create(productsKey.Get(), sub.c_str(), KEY_ALL_ACCESS));
        SetText(properties.Get(), L"DisplayName", L"Bench Product " + std::to_wstring(p));
        SetText(properties.Get(), L"LocalPackage", L"C:\\Windows\\Installer\\bench" + std::to_wstring(p) + L".msi");
    }
}

const wchar_t* const kUninstallValues[] = {L"DisplayName", L"ParentDisplayName", L"DisplayVersion", L"DisplayIcon",
                                           L"InstallDate", L"InstallLocation", L"UninstallString", L"Publisher",
                                           L"WindowsInstaller", L"SystemComponent"};

// The product-property query of the installer library, loaded once for the run.
using ProductInfoFunction = UINT(WINAPI*)(const wchar_t*, const wchar_t*, wchar_t*, DWORD*);
ProductInfoFunction g_productInfo = nullptr;

// The icon pass of one entry: for one without an icon, the installer's product icon, then the App Paths
// candidates and the suite's icon paths, each key opened under its table opened once; every icon file tested.
struct IconTables {
    qv::RegKey appPaths, suite;
    IconTables() {
        static_cast<void>(appPaths.Open(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths",
                                        KEY_READ | KEY_WOW64_32KEY));
        static_cast<void>(suite.Open(HKEY_LOCAL_MACHINE, L"Software\\Norvane\\Velk2014\\IconPaths", KEY_READ | KEY_WOW64_32KEY));
    }
    bool Opens(const qv::RegKey& table, const std::wstring& name) const {
        if (!table) return false;
        qv::RegKey key;
        return key.Open(table.Get(), name.c_str(), KEY_READ | KEY_WOW64_32KEY) == ERROR_SUCCESS;
    }
    size_t Resolve(const wchar_t* name, const wchar_t* icon, bool installer, const wchar_t* displayName) const {
        if (icon && *icon) {
            wchar_t location[MAX_PATH + 1] = {};
            wcsncpy(location, icon, MAX_PATH);
            ::PathParseIconLocationW(location);
            const DWORD attributes = ::GetFileAttributesW(location);
            return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
        }
        if (installer && g_productInfo) {
            DWORD length = 0;
            std::wstring code(name);
            for (wchar_t& c : code)
                if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
            if (g_productInfo(code.c_str(), L"ProductIcon", nullptr, &length) == ERROR_SUCCESS) return 1;
        }
        const std::wstring display(displayName);
        if (appPaths && (Opens(appPaths, Qorvel::SimplifyProgramName(display, false, false) + L".exe") ||
                         Opens(appPaths, Qorvel::SimplifyProgramName(display, true, false) + L".exe")))
            return 1;
        if (!suite) return 0;
        for (bool removeBlanks : {false, true}) {
            if (Opens(suite, Qorvel::SimplifyProgramName(display, false, removeBlanks) + L".exe") ||
                Opens(suite, Qorvel::SimplifyProgramName(display, true, removeBlanks) + L".exe"))
                return 1;
        }
        return 0;
    }
};

// Keeps the floor's date conversions from being optimised away.
volatile __int64 g_dateSink = 0;

// Every key opened and every value the catalogue uses read once, into one buffer; with icons, each top-level
// entry's icon pass as well.
size_t RegistryFloor(bool withIcons, size_t& icons) {
    size_t reads = 0;
    icons = 0;
    const IconTables tables;
    std::vector<BYTE> buffer(4096);
    wchar_t displayName[2048 + 1], icon[2048 + 1];
    auto readValues = [&](HKEY key, const wchar_t* const* names, size_t count) {
        for (size_t i = 0; i < count; ++i) {
            DWORD bytes = static_cast<DWORD>(buffer.size());
            if (::RegQueryValueExW(key, names[i], nullptr, nullptr, buffer.data(), &bytes) == ERROR_SUCCESS) ++reads;
        }
    };
    auto walk = [&](HKEY root, const wchar_t* path, REGSAM access, auto&& visit) {
        qv::RegKey parent;
        if (parent.Open(root, path, access) != ERROR_SUCCESS) return;
        wchar_t name[2048];
        for (DWORD i = 0; ::RegEnumKeyW(parent.Get(), i, name, 2048) == ERROR_SUCCESS; ++i) visit(parent.Get(), name);
    };
    // The values the icon pass needs are read into their own room, the rest into the shared buffer.
    auto uninstall = [&](HKEY parent, const wchar_t* name) {
        qv::RegKey key;
        if (key.Open(parent, name, KEY_READ) != ERROR_SUCCESS) return;
        if (!withIcons) {
            readValues(key.Get(), kUninstallValues, sizeof(kUninstallValues) / sizeof(kUninstallValues[0]));
            return;
        }
        DWORD bytes = sizeof(displayName) - sizeof(wchar_t);
        if (::RegQueryValueExW(key.Get(), L"DisplayName", nullptr, nullptr, reinterpret_cast<BYTE*>(displayName), &bytes) !=
            ERROR_SUCCESS)
            return;
        displayName[bytes / sizeof(wchar_t)] = L'\0';
        ++reads;
        bytes = sizeof(icon) - sizeof(wchar_t);
        if (::RegQueryValueExW(key.Get(), L"DisplayIcon", nullptr, nullptr, reinterpret_cast<BYTE*>(icon), &bytes) == ERROR_SUCCESS)
            ++reads;
        else
            bytes = 0;
        icon[bytes / sizeof(wchar_t)] = L'\0';
        DWORD installer = 0, type = 0, size = sizeof(installer);
        const bool isInstaller = ::RegQueryValueExW(key.Get(), L"WindowsInstaller", nullptr, &type,
                                                    reinterpret_cast<BYTE*>(&installer), &size) == ERROR_SUCCESS &&
                                 type == REG_DWORD && installer != 0;
        // The remaining values: all but the three read above.
        readValues(key.Get(), kUninstallValues + 1, 2);
        // The install date into its own room: its local midnight is one conversion per entry.
        wchar_t date[16];
        bytes = sizeof(date) - sizeof(wchar_t);
        if (::RegQueryValueExW(key.Get(), L"InstallDate", nullptr, nullptr, reinterpret_cast<BYTE*>(date), &bytes) ==
            ERROR_SUCCESS) {
            ++reads;
            date[bytes / sizeof(wchar_t)] = L'\0';
            struct tm fields {};
            if (std::swscanf(date, L"%4d%2d%2d", &fields.tm_year, &fields.tm_mon, &fields.tm_mday) == 3) {
                fields.tm_year -= 1900;
                fields.tm_mon -= 1;
                fields.tm_isdst = -1;
                g_dateSink += _mktime64(&fields);
            }
        }
        readValues(key.Get(), kUninstallValues + 5, 3);
        readValues(key.Get(), kUninstallValues + 9, 1);
        icons += tables.Resolve(name, icon, isInstaller, displayName);
    };
    walk(HKEY_LOCAL_MACHINE, kUninstall, KEY_READ | KEY_WOW64_32KEY, uninstall);
    SYSTEM_INFO system;
    ::GetNativeSystemInfo(&system);
    walk(HKEY_LOCAL_MACHINE, kUninstall, KEY_READ | KEY_WOW64_64KEY, uninstall);
    walk(HKEY_USERS, L"", KEY_READ, [&](HKEY users, const wchar_t* sid) {
        walk(users, (std::wstring(sid) + L"\\" + kUninstall).c_str(), KEY_READ, uninstall);
    });
    walk(HKEY_LOCAL_MACHINE, kUserData, KEY_READ, [&](HKEY userData, const wchar_t* sid) {
        walk(userData, (std::wstring(sid) + L"\\Products").c_str(), KEY_READ, [&](HKEY products, const wchar_t* packed) {
            qv::RegKey properties;
            if (properties.Open(products, (std::wstring(packed) + L"\\InstallProperties").c_str(), KEY_READ) ==
                ERROR_SUCCESS) {
                const wchar_t* const names[] = {L"DisplayName", L"LocalPackage"};
                readValues(properties.Get(), names, 2);
            }
        });
    });
    return reads;
}

// The earlier floor: the registry reads alone.
size_t Floor() {
    size_t icons = 0;
    return RegistryFloor(false, icons);
}

// The 16-byte key from a pass phrase: its MD5 digest through CryptoAPI.
bool DeriveKey(const wchar_t* passphrase, unsigned char key[16]) {
    HCRYPTPROV provider = 0;
    if (!::CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_MACHINE_KEYSET))
        return false;
    HCRYPTHASH hash = 0;
    bool ok = ::CryptCreateHash(provider, CALG_MD5, 0, 0, &hash) != 0;
    DWORD size = 16;
    ok = ok && ::CryptHashData(hash, reinterpret_cast<const BYTE*>(passphrase), static_cast<DWORD>(wcslen(passphrase) * 2), 0) &&
         ::CryptGetHashParam(hash, HP_HASHVAL, key, &size, 0) && size == 16;
    if (hash) ::CryptDestroyHash(hash);
    ::CryptReleaseContext(provider, 0);
    return ok;
}

const char* const kCacheSql[] = {
    "CREATE TABLE IF NOT EXISTS __QorvelDB_ConfigTable(Name TEXT UNIQUE PRIMARY KEY, Value TEXT);",
    "BEGIN TRANSACTION",
    "CREATE TABLE IF NOT EXISTS MsiFileInfoCache(MsiDB TEXT, FileName TEXT, FileSize INT64, Path TEXT, ProductCode TEXT, MSIDisplayName TEXT);",
    "CREATE TABLE IF NOT EXISTS MsiFileInfoCacheDate(MsiDB TEXT PRIMARY KEY, Time DateTime);",
    "CREATE INDEX IF NOT EXISTS MsiFileInfoCacheIdx ON MsiFileInfoCache (MsiDB);",
    "CREATE TABLE IF NOT EXISTS CompanyInfoCache(QVID TEXT, CompanyName TEXT);",
    "CREATE TABLE IF NOT EXISTS CompanyInfoCacheDate(QVID TEXT PRIMARY KEY, Time DateTime);",
    "CREATE INDEX IF NOT EXISTS CompanyInfoCacheIdx ON CompanyInfoCache (QVID);",
    "END TRANSACTION",
};
const char* const kCatalogueSql[] = {
    "CREATE TABLE IF NOT EXISTS __QorvelDB_ConfigTable(Name TEXT UNIQUE PRIMARY KEY, Value TEXT);",
    "BEGIN TRANSACTION",
    "CREATE TABLE IF NOT EXISTS ActualEntryModifications (id INTEGER PRIMARY KEY AUTOINCREMENT, EntryID TEXT, EntryCategory TEXT, Time DATE, Data TEXT);",
    "CREATE TABLE IF NOT EXISTS ActualProgramModifications (id INTEGER PRIMARY KEY AUTOINCREMENT, ProgID TEXT, Time DATE, Data TEXT);",
    "CREATE TABLE IF NOT EXISTS ExeFiles (id INTEGER PRIMARY KEY AUTOINCREMENT, Exe TEXT, QVID TEXT, Path TEXT, AnalyzeTime DATE, DataSource TEXT);",
    "CREATE INDEX IF NOT EXISTS ExeFilesProductIdx ON ExeFiles (QVID);",
    "CREATE INDEX IF NOT EXISTS ExeFilesExeIdx ON ExeFiles (Exe);",
    "CREATE UNIQUE INDEX IF NOT EXISTS ExeFilesExeProductIdx ON ExeFiles (Exe, QVID);",
    "CREATE TABLE IF NOT EXISTS UnmappedExeFiles (id INTEGER PRIMARY KEY AUTOINCREMENT, Exe TEXT, Path TEXT, AnalyzeTime DATE, DataSource TEXT);",
    "CREATE TABLE IF NOT EXISTS DebuggerRegistration (id INTEGER PRIMARY KEY AUTOINCREMENT, Exe TEXT, QVID TEXT);",
    "CREATE TABLE IF NOT EXISTS DisabledExeFiles (id INTEGER PRIMARY KEY AUTOINCREMENT, Exe TEXT, QVID TEXT, Path TEXT, DisableTime DATE);",
    "CREATE INDEX IF NOT EXISTS DisabledExeProductIdx ON DisabledExeFiles (QVID);",
    "CREATE INDEX IF NOT EXISTS DisabledExeExeIdx ON DisabledExeFiles (Exe);",
    "CREATE UNIQUE INDEX IF NOT EXISTS DisabledExeExeProductIdx ON DisabledExeFiles (Exe, QVID);",
    "CREATE TABLE IF NOT EXISTS AutoRestartedPrograms (id INTEGER PRIMARY KEY AUTOINCREMENT, ProgID TEXT, Time DATE, DisplayName TEXT, Data TEXT);",
    "CREATE TABLE IF NOT EXISTS AdobeReaderPluginModifications (id INTEGER PRIMARY KEY AUTOINCREMENT, PluginID TEXT, Time DATE, Data TEXT);",
    "END TRANSACTION",
};

// One keyed file opened (created when missing) with its statements run one per call; false on a failure.
template <size_t N>
bool OpenKeyedFile(const std::wstring& path, const wchar_t* passphrase, const char* const (&statements)[N],
                   Qorvel::SqliteHandle& db) {
    unsigned char key[16];
    if (!DeriveKey(passphrase, key)) return false;
    if (Qorvel::OpenSqlite(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, db) != SQLITE_OK ||
        ::sqlite3_key(db.get(), key, 16) != SQLITE_OK)
        return false;
    bool ok = true;
    for (const char* statement : statements) ok = ::sqlite3_exec(db.get(), statement, nullptr, nullptr, nullptr) == SQLITE_OK && ok;
    return ok;
}

// The databases' part of the floor: the folder checked, the cache file opened, made and closed, the catalogue
// file opened and made, the deactivator setting read, and the catalogue file closed (at the catalogue's end).
bool DatabaseFloor(const std::wstring& folder) {
    bool ok = ::GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES;
    {
        Qorvel::SqliteHandle cache;
        ok = OpenKeyedFile(folder + L"\\floor-cache.qvdb", L"floor cache pass phrase", kCacheSql, cache) && ok;
    }
    Qorvel::SqliteHandle catalogue;
    ok = OpenKeyedFile(folder + L"\\floor-catalogue.qvdb", L"floor catalogue pass phrase", kCatalogueSql, catalogue) && ok;
    qv::RegKey settings;
    if (settings.Open(HKEY_LOCAL_MACHINE, Qorvel::kDeactivatorKey, KEY_QUERY_VALUE | KEY_WOW64_32KEY) == ERROR_SUCCESS) {
        DWORD value = 0, type = 0, bytes = sizeof(value);
        ::RegQueryValueExW(settings.Get(), L"ConfigurationFlags", nullptr, &type, reinterpret_cast<BYTE*>(&value), &bytes);
    }
    return ok;
}

// The whole floor of one construction; its registry reads, icon files found and whether the files worked.
struct FloorRun {
    size_t reads = 0, icons = 0;
    bool databases = false;
};
FloorRun FullFloor(const std::wstring& folder) {
    FloorRun run;
    run.databases = DatabaseFloor(folder);
    run.reads = RegistryFloor(true, run.icons);
    return run;
}

}  // namespace

int main() {
    const int scale = bench::ScaleFromCommandLine();
    if (scale == 0) return 2;
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 1);  // before first use: SQLite's own count of what it holds
    g_programs *= scale;
    g_installerProducts *= scale;
    qvtest::TempFolder scratch;
    Qorvel::OverrideCommonAppData(scratch.Path());
    Layout layout;
    layout.iconFile = scratch.Path() + L"\\bench.exe";
    {
        HANDLE file = ::CreateFileW(layout.iconFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) ::CloseHandle(file);
    }
    double floorBest = 1e30, constructionBest = 1e30, oldFloorBest = 1e30, databaseFloorBest = 1e30;
    double partBest[4] = {1e30, 1e30, 1e30, 1e30};
    std::vector<double> pairRatios;
    size_t floorIcons = 0;
    bool floorFailed = false;
    // The installer library is the platform's: loaded once for the run, as a program that links it would.
    qv::UniqueModule msi(::LoadLibraryW(L"msi.dll"));
    if (msi)
        g_productInfo = reinterpret_cast<ProductInfoFunction>(
            reinterpret_cast<void*>(::GetProcAddress(msi.Get(), MAKEINTRESOURCEA(70))));
    size_t entries = 0, reads = 0;
    double resolveMicroseconds = 0;
    bench::MemoryUse constructionMemory;
    double constructionItems = 0;
    int resolved = 0;
    {
        Fixtures fixtures;
        std::printf("creating fixtures...\n");
        MakeFixtures(fixtures, layout);

        // The first construction, for memory: held while the catalogue lives; kept after a second one is released.
        size_t firstEntries = 0;
        constructionMemory = bench::MeasureFirstRun([&](bench::MemoryMeter& meter) {
            auto manager = Qorvel::GetProgramManager(true);
            firstEntries = manager->Entries().size();
            meter.Mark();
        });
        constructionItems = static_cast<double>(firstEntries);
        // Kept after each further construction and release: a leak grows with every one, memory the heap
        // keeps for reuse does not.
        for (int run = 0; run < 3; ++run) {
            const long long blocks = g_liveBlocks, bytes = g_liveBytes;
            const long long sqliteBytes = sqlite3_memory_used();
            const size_t privateBefore = bench::PrivateBytes();
            {
                auto manager = Qorvel::GetProgramManager(true);
            }
            std::printf("construction and release %d: private bytes %+.0f, live C++ blocks %+lld (%+lld bytes), "
                        "SQLite %+lld bytes (%lld in use)\n",
                        run + 1, static_cast<double>(bench::PrivateBytes()) - static_cast<double>(privateBefore),
                        g_liveBlocks - blocks, g_liveBytes - bytes, sqlite3_memory_used() - sqliteBytes,
                        static_cast<long long>(sqlite3_memory_used()));
        }

        const int rounds = scale > 1 ? kLargeRounds : kRounds;
        for (int round = 0; round < rounds; ++round) {
            // Each pair runs back to back, in alternating order, so that both see the same machine load.
            double floorTime = 0, constructionTime = 0;
            auto runFloor = [&] {
                const double start = NowSeconds();
                const FloorRun run = FullFloor(scratch.Path());
                floorTime = NowSeconds() - start;
                reads = run.reads;
                floorIcons = run.icons;
                if (!run.databases) floorFailed = true;
            };
            auto runConstruction = [&] {
                const double start = NowSeconds();
                auto manager = Qorvel::GetProgramManager(true);
                entries = manager->Entries().size();
                manager.reset();  // destroyed here: its closing is part of the construction's cost
                constructionTime = NowSeconds() - start;
            };
            if (round % 2 == 0) {
                runFloor();
                runConstruction();
            } else {
                runConstruction();
                runFloor();
            }
            floorBest = std::min(floorBest, floorTime);
            {
                double start = NowSeconds();
                Floor();
                oldFloorBest = std::min(oldFloorBest, NowSeconds() - start);
                start = NowSeconds();
                if (!DatabaseFloor(scratch.Path())) floorFailed = true;
                databaseFloorBest = std::min(databaseFloorBest, NowSeconds() - start);
            }
            constructionBest = std::min(constructionBest, constructionTime);
            pairRatios.push_back(constructionTime / floorTime);

            // Where the construction's time goes, step by step.
            double t0 = NowSeconds();
            {
                Qorvel::CKeyedDatabase cache, catalogue;
                std::wstring cachePath;
                Qorvel::CreateCacheDatabase(cache, cachePath);
                Qorvel::OpenCatalogueDatabase(catalogue);
            }
            double t1 = NowSeconds();
            Qorvel::ProgramList list;
            Qorvel::EnumerateUninstallKeys(list);
            double t2 = NowSeconds();
            std::vector<Qorvel::ProgramEntry> products;
            Qorvel::EnumerateInstallerProducts(products);
            double t3 = NowSeconds();
            Qorvel::ResolveIcons(list);
            double t4 = NowSeconds();
            const double parts[] = {t1 - t0, t2 - t1, t3 - t2, t4 - t3};
            for (int i = 0; i < 4; ++i) partBest[i] = std::min(partBest[i], parts[i]);
        }

        // Resolutions settled in memory: the resolver's own steps, with the catalogue held alive.
        const Qorvel::CProductResolver resolver;
        auto keep = Qorvel::GetProgramManager(true);
        const std::vector<std::wstring> paths = {
            L"c:\\windows\\system32\\notepad.exe",          // system folder
            L"c:\\bench\\program1234\\bin\\tool.exe",       // install location
            L"c:\\bench\\program2998\\app.exe",             // install location, late product
            L"c:\\program files\\vendor\\app.exe",          // parent is Program Files
            L"d:\\games\\bench program 77\\game.exe",       // name match
            L"d:\\games\\unknown product\\update\\x.exe",   // no owner: catalogue and names miss
            L"c:\\bench\\program123456789\\x.exe",          // neither owner nor name, at every scale
            L"C:\\foo.exe",                                 // drive root
        };
        std::wstring id;
        const double start = NowSeconds();
        for (int i = 0; i < kResolutions; ++i) resolved += resolver.ResolveExecutable(paths[static_cast<size_t>(i) % paths.size()], id);
        resolveMicroseconds = (NowSeconds() - start) * 1e6 / kResolutions;
        // Where the resolutions' time goes: each path on its own.
        std::printf("ResolveExecutable per path (us):");
        for (const std::wstring& path : paths) {
            constexpr int kEach = 20000;
            const double each = NowSeconds();
            for (int i = 0; i < kEach; ++i) resolver.ResolveExecutable(path, id);
            std::printf(" %.2f", (NowSeconds() - each) * 1e6 / kEach);
        }
        std::printf("\n");
        std::printf("resolver products: %zu\n", resolver.Products().size());
    }
    Qorvel::ClearCommonAppDataOverride();

    std::printf("%-44s %12s\n", "measure", "value");
    std::printf("%-44s %9.1f ms\n", "floor: registry, files, settings, icons", floorBest * 1e3);
    std::printf("%-44s %9.1f ms\n", "  of which: files and settings (alone)", databaseFloorBest * 1e3);
    std::printf("%-44s %9.1f ms\n", "earlier floor: keys opened, values read once", oldFloorBest * 1e3);
    std::printf("%-44s %9.1f ms\n", "catalogue construction", constructionBest * 1e3);
    const char* const partNames[] = {"  of which: databases", "  of which: Uninstall keys", "  of which: Installer products",
                                     "  of which: icons"};
    for (int i = 0; i < 4; ++i) std::printf("%-44s %9.1f ms\n", partNames[i], partBest[i] * 1e3);
    std::printf("%-44s %12zu\n", "catalogue entries / values read by the floor", entries);
    std::printf("%-44s %12zu\n", "", reads);
    std::printf("%-44s %9.3f us\n", "ResolveExecutable in memory, per call", resolveMicroseconds);
    std::printf("%-44s %12d\n", "resolutions that found a product", resolved);
    std::sort(pairRatios.begin(), pairRatios.end());
    const double medianRatio = pairRatios.empty() ? 0 : pairRatios[pairRatios.size() / 2];
    std::printf("%-44s %12zu\n", "icon files found by the floor", floorIcons);
    if (floorFailed) std::printf("the floor's catalogue files failed\n");
    std::printf("%-44s %12.2f\n", "best construction / best earlier floor", constructionBest / oldFloorBest);
    std::printf("%-44s %12.2f\n", "best construction / best floor", constructionBest / floorBest);
    std::printf("%-44s %12.2f\n", "median of paired rounds (the ratio below)", medianRatio);
    std::printf("%-44s %12.2f%s\n", "construction / floor", medianRatio, bench::GoalNote(medianRatio, kConstructionGoal).c_str());
    std::printf("%-44s %9.3f us%s\n", "in-memory resolution", resolveMicroseconds,
                bench::GoalNote(resolveMicroseconds, kResolutionGoalUs, "<").c_str());
    std::printf("%-44s %9.1f MB, %.0f per entry; kept %.0f bytes, %ld handles\n", "catalogue held after construction",
                (static_cast<double>(constructionMemory.held) - static_cast<double>(constructionMemory.before)) / 1048576.0,
                constructionMemory.HeldPerItem(constructionItems), constructionMemory.KeptBytes(), constructionMemory.KeptHandles());
    // The sweep row carries the best construction and the best floor, and judges the paired median as the ratio line does.
    bench::PrintSweepRow({"catalogue-construction", scale, constructionItems, constructionBest * 1e3, floorBest * 1e3,
                          kConstructionGoal, constructionMemory, 0, medianRatio});
    bench::PrintSweepRow({"catalogue-resolution", scale, static_cast<double>(kResolutions), resolveMicroseconds * kResolutions / 1e3,
                          0, kResolutionGoalUs, bench::MemoryUse{}});
    std::printf("ratio: %.2f\n", medianRatio);
    return floorFailed ? 1 : 0;
}
