/*
 * Tests CUserAssistReader and ReadUserAssist against real registry values and real files. Two
 * threads check that the reader's COM initialisation is balanced whatever apartment the caller set
 * up. One test writes Windows 7 layout values under two UserAssist GUIDs of the current user and
 * under a second hive, then checks which are kept, how names resolve and how duplicates merge. The
 * older layout is checked in userassist_probe.exe, run under a Wine version setting for that
 * program alone. UserAssistFiles, ScratchKey and ScopedEnvironmentVariable undo their files, keys
 * and variables at scope end, and EntriesUnder narrows the output to the test's own folders, since
 * the real hives hold other entries too.
 */
#include "winsupport/ComApartment.h"
#include "sources/UserAssistReader.h"

#include "UserAssistFixtures.h"

#include "common/FileHelpers.h"
#include "winsupport/RegKey.h"
#include "common/RegistryHelpers.h"
#include "common/SystemVersion.h"
#include "common/TextHelpers.h"
#include "common/TimeHelpers.h"
#include "support/ProcessRunner.h"
#include "support/ScratchKey.h"
#include "support/FileBytes.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <map>
#include <memory>
#include <sstream>
#include <thread>

using namespace Qorvel;
using namespace qvtest;

namespace {

// A SID-shaped name for a second hive under HKEY_USERS; values written there are merged with the
// current user's, and the whole key is expected gone afterwards.
constexpr const wchar_t* kSecondHive = L"S-1-5-21-1000-2000-3000-1001";
constexpr const wchar_t* kLocalAppDataId = L"{F1B32785-6FBA-4FCF-9D55-7B8E7F157091}";
// Three FILETIME values in rising order, kT0 < kT1 < kT2, so a merged time shows which value won.
constexpr uint64_t kT0 = 0x01D0000000000000ull;
constexpr uint64_t kT1 = 0x01D9000000000000ull;
constexpr uint64_t kT2 = 0x01DA000000000000ull;

// Runs f on a fresh thread and joins it, so each COM case starts on a thread whose apartment
// nothing has touched; an ASSERT inside f leaves only f.
template <typename F>
void OnNewThread(F f) {
    std::thread(f).join();
}

// Returns -2, which none of the APTTYPE values compared here equals, when CoGetApartmentType
// fails, as it does on a thread without COM.
APTTYPE ApartmentOfThisThread() {
    APTTYPE type{};
    APTTYPEQUALIFIER qualifier{};
    if (FAILED(::CoGetApartmentType(&type, &qualifier))) return static_cast<APTTYPE>(-2);
    return type;
}

struct Found {
    int32_t count;
    uint64_t time;
};

// Keeps the entries whose path starts with one of roots, keyed by path; a path seen twice fails,
// since the reader is to merge duplicates into one entry.
std::map<std::wstring, Found> EntriesUnder(const std::vector<UserAssistEntry>& entries,
                                           const std::vector<std::wstring>& roots) {
    std::map<std::wstring, Found> result;
    for (const UserAssistEntry& e : entries)
        for (const std::wstring& root : roots)
            if (e.path.compare(0, root.size(), root) == 0) {
                EXPECT_EQ(result.count(e.path), 0u) << "twice: " << testing::PrintToString(e.path);
                result[e.path] = Found{e.runCount, FileTimeBits(e.lastRun)};
            }
    return result;
}

// A deep folder and file name whose full path has exactly `length` characters.
std::wstring PathOfLength(const std::wstring& base, wchar_t fill, size_t length) {
    // Adds 200-character folders while more than 250 characters are left, then one name that fills
    // the rest, the 5 being the backslash and ".exe". With a 40-character base and length 320: 280
    // are left, one folder makes 241, then 1 + 74 + 4 characters make 320.
    std::wstring path = base;
    while (length - path.size() > 250) path += L"\\" + std::wstring(200, fill);
    path += L"\\" + std::wstring(length - path.size() - 5, fill) + L".exe";
    return path;
}

// Files under a folder of the local application data and of the Start menu, removed afterwards.
class UserAssistFiles {
public:
    // root_ and menu_ already exist here, as members are built before the body. Folder.exe is a
    // folder with a program's name, and broken.lnk holds bytes that are no shell link.
    UserAssistFiles() {
        qv::ComApartment com;  // for the shell link
        CreateEmptyFile(Root() + L"\\Tool.exe");
        CreateEmptyFile(Root() + L"\\Other.exe");
        CreateEmptyFile(Root() + L"\\\u00C4RGER.EXE");
        CreateDirectoryPath(Root() + L"\\Folder.exe");
        CreateEmptyFile(Root() + L"\\target.exe");
        CreateShellLink(Root() + L"\\Start.lnk", Root() + L"\\target.exe");
        qvtest::WriteFileBytes(Root() + L"\\broken.lnk", "no link at all");
        for (const wchar_t* name : {L"size71.exe", L"size73.exe", L"text.exe", L"dword.exe", L"expand.exe", L"known.exe"})
            CreateEmptyFile(Root() + L"\\" + name);
        CreateEmptyFile(Menu() + L"\\menu.exe");
    }
    const std::wstring& Root() const { return root_.Path(); }
    const std::wstring& Menu() const { return menu_.Path(); }
    // Lower-cased by ASCII, as the reader's paths are, so these prefixes match them.
    std::vector<std::wstring> Filters() const { return {LowerAscii(Root()), LowerAscii(Menu())}; }

private:
    FolderGuard root_{FolderPathOf(CSIDL_LOCAL_APPDATA) + L"\\QvUserAssistTest"};
    FolderGuard menu_{FolderPathOf(CSIDL_PROGRAMS) + L"\\QvUserAssistTest"};
};

}  // namespace

TEST(UserAssistReader, PairsItsComInitialisation) {
    OnNewThread([] {
        {
            CUserAssistReader reader;
            EXPECT_TRUE(reader.ComInitialized());
            EXPECT_NE(reader.ShellLink(), nullptr);
            EXPECT_NE(reader.KnownFolders().shell, nullptr);
            EXPECT_EQ(ApartmentOfThisThread(), APTTYPE_MAINSTA);
        }
        // Uninitialised again: the thread may now join the multithreaded apartment.
        EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ::CoUninitialize();
    });
    OnNewThread([] {
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        {
            CUserAssistReader reader;
            EXPECT_TRUE(reader.ComInitialized());  // S_FALSE counts
        }
        EXPECT_NE(ApartmentOfThisThread(), static_cast<APTTYPE>(-2));  // the caller's own initialisation holds
        EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        ::CoUninitialize();
    });
}

TEST(UserAssistReader, LeavesAMultithreadedThreadAsItFoundIt) {
    OnNewThread([] {
        ASSERT_EQ(::CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        {
            CUserAssistReader reader;
            EXPECT_FALSE(reader.ComInitialized());
            std::vector<UserAssistEntry> entries;
            EXPECT_TRUE(ReadUserAssist(reader, entries));
        }
        EXPECT_EQ(ApartmentOfThisThread(), APTTYPE_MTA);
        ::CoUninitialize();
        // That was the only initialisation left: a single-threaded one is possible again.
        EXPECT_EQ(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        ::CoUninitialize();
    });
}

TEST(UserAssistReader, ReadsAndMergesTheValuesOfTwoUsers) {
    UserAssistFiles files;
    const std::wstring R = files.Root();
    const std::wstring r = LowerAscii(R);
    const std::wstring me = CurrentUserHive();
    ASSERT_FALSE(me.empty());
    qv::RegKey probe;
    // Records whether this user's count key was there before, so the last check can tell it is
    // left as it was.
    const bool countKeyExisted = probe.Open(HKEY_USERS, UserAssistCountPath(me, kWindows7Guid1).c_str(), KEY_READ) == ERROR_SUCCESS;

    // Paths of exactly 2,047 characters and one more: the longer name does not fit the name buffer.
    const std::wstring fits = PathOfLength(R, L'f', 2047);
    // cutTo exists with 2,047 characters, but its value name below gets one character more; the
    // expected list holds neither that path nor a cut form of it.
    const std::wstring cutTo = PathOfLength(R, L'g', 2047);
    ASSERT_TRUE(CreateFolders(fits.substr(0, fits.rfind(L'\\'))));
    ASSERT_TRUE(CreateFolders(cutTo.substr(0, cutTo.rfind(L'\\'))));
    ASSERT_TRUE(CreateEmptyFile(fits));
    ASSERT_TRUE(CreateEmptyFile(cutTo));
    ASSERT_EQ(fits.size(), 2047u);
    // A 320-character file path, beyond MAX_PATH, that is still expected with its count.
    const std::wstring longFile = PathOfLength(R, L'h', 320);
    ASSERT_TRUE(CreateFolders(longFile.substr(0, longFile.rfind(L'\\'))));
    ASSERT_TRUE(CreateEmptyFile(longFile));

    ScopedEnvironmentVariable rootVar(L"QVUA_ROOT", R);
    // Expands to more than 280 characters; the value using it is not counted, since expand.exe
    // keeps count 11 rather than 12.
    ScopedEnvironmentVariable hugeVar(L"QVUA_HUGE", R + L"\\" + std::wstring(280, L'h'));
    // Count 9 and kT2 beat the kept values of Other.exe, so if a rejected value naming Other.exe
    // were taken, other.exe would show 9 and kT2 instead of 2 and kT1.
    const std::string reg = Windows7Data(9, kT2);
    {
        ScratchKey first(HKEY_USERS, UserAssistCountPath(me, kWindows7Guid1));
        ScratchKey second(HKEY_USERS, UserAssistCountPath(me, kWindows7Guid2));
        ScratchKey other(HKEY_USERS, UserAssistCountPath(kSecondHive, kWindows7Guid1));
        ASSERT_TRUE(first.Valid() && second.Valid() && other.Valid());

        // Tool.exe appears here (3, kT1), as TOOL.EXE under the second GUID (5, kT0) and under the
        // other hive (7, kT2); lower-cased and merged, the largest count and latest time give 7
        // and kT2.
        first.Binary(Rot13(R + L"\\Tool.exe"), Windows7Data(3, kT1));
        // These are dropped: a folder, a missing file, a path with the "\\?\" prefix, values of 71
        // and 73 bytes, REG_SZ and REG_DWORD data, and further down a name with the UEME_RUNPATH:
        // prefix.
        first.Binary(Rot13(R + L"\\Folder.exe"), reg);
        first.Binary(Rot13(R + L"\\missing.exe"), reg);
        first.Binary(Rot13(L"\\\\?\\" + R + L"\\Other.exe"), reg);
        first.Binary(Rot13(L"\\\\server\\share\\Tool.exe"), reg);
        first.Binary(Rot13(R + L"\\size71.exe"), Windows7Data(9, kT2, 71));
        first.Binary(Rot13(R + L"\\size73.exe"), Windows7Data(9, kT2, 73));
        first.SetValue(Rot13(R + L"\\text.exe"), REG_SZ, reg.data(), static_cast<DWORD>(reg.size()));
        DWORD number = 72;
        first.SetValue(Rot13(R + L"\\dword.exe"), REG_DWORD, &number, sizeof(number));
        // Lower-casing touches ASCII only: the expected path keeps the capital Ä.
        first.Binary(Rot13(R + L"\\\u00C4RGER.EXE"), Windows7Data(4, kT1));
        // A working shortcut is counted under its target, target.exe, while broken.lnk stays under
        // its own name.
        first.Binary(Rot13(R + L"\\Start.lnk"), Windows7Data(5, kT1));
        first.Binary(Rot13(R + L"\\broken.lnk"), Windows7Data(6, kT1));
        // An environment variable, the token %csidl2% (the Start menu's Programs folder, where
        // menu_ lives) and the known folder ID of local application data are each resolved to a
        // real path.
        first.Binary(Rot13(L"%QVUA_ROOT%\\expand.exe"), Windows7Data(11, kT1));
        first.Binary(Rot13(L"%QVUA_HUGE%\\..\\expand.exe"), Windows7Data(12, kT1));
        first.Binary(Rot13(L"%csidl2%\\QvUserAssistTest\\menu.exe"), Windows7Data(13, kT1));
        first.Binary(Rot13(std::wstring(kLocalAppDataId) + L"\\QvUserAssistTest\\known.exe"), Windows7Data(14, kT1));
        first.Binary(Rot13(L"UEME_RUNPATH:" + R + L"\\Other.exe"), reg);
        // An empty value name with valid data; whatever it yields lies outside the roots, so only
        // that the read still succeeds is tested.
        first.Binary(L"", reg);
        first.Binary(Rot13(fits), Windows7Data(15, kT1));
        first.Binary(Rot13(cutTo + L"x"), Windows7Data(16, kT1));
        first.Binary(Rot13(longFile), Windows7Data(17, kT1));
        second.Binary(Rot13(R + L"\\TOOL.EXE"), Windows7Data(5, kT0));
        other.Binary(Rot13(R + L"\\Tool.exe"), Windows7Data(7, kT2));
        other.Binary(Rot13(R + L"\\Other.exe"), Windows7Data(2, kT1));

        std::vector<UserAssistEntry> entries;
        {
            CUserAssistReader reader;
            // The test process must itself see Windows 7 or later for the Windows 7 layout to be
            // read.
            ASSERT_TRUE(IsWindows7OrLater());
            ASSERT_TRUE(ReadUserAssist(reader, entries));
        }
        // Every entry under the roots must be expected, and each expected one must be present with
        // its count and time.
        std::map<std::wstring, Found> found = EntriesUnder(entries, files.Filters());
        std::map<std::wstring, Found> expected = {
            {r + L"\\tool.exe", {7, kT2}},
            {r + L"\\other.exe", {2, kT1}},
            {r + L"\\\u00C4rger.exe", {4, kT1}},
            {r + L"\\target.exe", {5, kT1}},
            {r + L"\\broken.lnk", {6, kT1}},
            {r + L"\\expand.exe", {11, kT1}},
            {LowerAscii(files.Menu()) + L"\\menu.exe", {13, kT1}},
            {r + L"\\known.exe", {14, kT1}},
            {LowerAscii(fits), {15, kT1}},
            {LowerAscii(longFile), {17, kT1}},
        };
        for (const auto& [path, want] : expected) {
            auto it = found.find(path);
            if (it == found.end()) {
                ADD_FAILURE() << "missing " << ToUtf8(path).substr(0, 200);
                continue;
            }
            EXPECT_EQ(it->second.count, want.count) << ToUtf8(path).substr(0, 200);
            EXPECT_EQ(it->second.time, want.time) << ToUtf8(path).substr(0, 200);
        }
        for (const auto& [path, got] : found)
            EXPECT_TRUE(expected.count(path)) << "unexpected " << ToUtf8(path).substr(0, 200) << " count " << got.count;
    }
    // Everything written is gone again.
    EXPECT_NE(probe.Open(HKEY_USERS, kSecondHive, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(probe.Open(HKEY_USERS, UserAssistCountPath(me, kWindows7Guid1).c_str(), KEY_READ) == ERROR_SUCCESS, countKeyExisted);
}

// The reader runs in userassist_probe.exe because Wine's per-application Version value under
// AppDefaults makes only that process see Windows XP, version 5.1.
TEST(UserAssistReader, OlderLayoutRunsUnderAnOlderSystem) {
    UserAssistFiles files;
    const std::wstring R = files.Root();
    const std::wstring me = CurrentUserHive();
    ASSERT_FALSE(me.empty());
    ScratchKey version(HKEY_CURRENT_USER, L"Software\\Wine\\AppDefaults\\userassist_probe.exe");
    // 6 * sizeof(wchar_t) bytes cover "winxp" and its terminating null.
    ASSERT_TRUE(version.SetValue(L"Version", REG_SZ, L"winxp", 6 * sizeof(wchar_t)));

    ScratchKey first(HKEY_USERS, UserAssistCountPath(me, kOlderGuid1));
    ScratchKey third(HKEY_USERS, UserAssistCountPath(me, kOlderGuid3));
    ScratchKey modern(HKEY_USERS, UserAssistCountPath(me, kWindows7Guid1));
    ScratchKey other(HKEY_USERS, UserAssistCountPath(kSecondHive, kOlderGuid2));
    ASSERT_TRUE(first.Valid() && third.Valid() && modern.Valid() && other.Valid());

    // The older layout stores the count plus 5: Tool.exe stores 8 here (3, kT1) and TOOL.exe 12 in
    // the other hive (7, kT2), so the merge yields 7 and kT2.
    first.Binary(Rot13(L"UEME_RUNPATH:" + R + L"\\Tool.exe"), OlderData(8, kT1));
    other.Binary(Rot13(L"UEME_RUNPATH:" + R + L"\\TOOL.exe"), OlderData(12, kT2));
    // An 8-byte value has no time: stored 2 gives count -3 and time 0, and the UEME_RUNPIDL name
    // resolves %csidl2% to the Programs folder.
    third.Binary(Rot13(L"UEME_RUNPIDL:%csidl2%\\QvUserAssistTest\\menu.exe"), OlderData(2, kT2, 8));
    // Dropped from here on: the UEME_RUNCPL prefix, no prefix, sizes 15, 17, 7 and 9, a 72-byte
    // record, REG_SZ data, and the Windows 7 record under a Windows 7 GUID.
    first.Binary(Rot13(L"UEME_RUNCPL:" + R + L"\\Other.exe"), OlderData(9, kT1));
    first.Binary(Rot13(R + L"\\Other.exe"), OlderData(9, kT1));
    first.Binary(Rot13(L"UEME_RUNPATH:" + R + L"\\size71.exe"), OlderData(9, kT1, 15));
    first.Binary(Rot13(L"UEME_RUNPATH:" + R + L"\\size73.exe"), OlderData(9, kT1, 17));
    first.Binary(Rot13(L"UEME_RUNPATH:" + R + L"\\text.exe"), OlderData(9, kT1, 7));
    first.Binary(Rot13(L"UEME_RUNPATH:" + R + L"\\dword.exe"), OlderData(9, kT1, 9));
    first.Binary(Rot13(L"UEME_RUNPATH:" + R + L"\\known.exe"), Windows7Data(9, kT1));
    std::string text = OlderData(9, kT1);
    // Only 16 bytes are written, a valid older size, so the REG_SZ type alone must reject it.
    first.SetValue(Rot13(L"UEME_RUNPATH:" + R + L"\\expand.exe"), REG_SZ, text.data(), 16);
    modern.Binary(Rot13(R + L"\\Other.exe"), Windows7Data(9, kT1));

    std::wstring args;
    // Each filter is quoted as its own argument; the probe prints only entries under them.
    for (const std::wstring& filter : files.Filters()) args += L" \"" + filter + L"\"";
    qvtest::ProcessResult run = qvtest::RunProgram(L"userassist_probe.exe", args);
    ASSERT_TRUE(run.started);
    ASSERT_EQ(run.exitCode, 0u) << run.output;
    std::istringstream lines(run.output);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // The probe's lines may end in CR LF; the CR is cut before comparing.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_EQ(line, "version 5.1 windows7 0");
    std::map<std::string, std::string> found;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        size_t tab = line.rfind('\t');
        // "entry\t" is 6 characters; the key is the path after the last tab, the value the
        // "count\ttime" between.
        if (line.rfind("entry\t", 0) == 0 && tab != std::string::npos) found[line.substr(tab + 1)] = line.substr(6, tab - 6);
    }
    std::map<std::string, std::string> expected = {
        {ToUtf8(LowerAscii(R) + L"\\tool.exe"), "7\t01da000000000000"},
        {ToUtf8(LowerAscii(files.Menu()) + L"\\menu.exe"), "-3\t0000000000000000"},
    };
    EXPECT_EQ(found, expected) << run.output;
}
