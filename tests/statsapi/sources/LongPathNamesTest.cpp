#include "sources/LongPathNames.h"
#include "sources/UserAssistReader.h"

#include "UserAssistFixtures.h"

#include "support/TempFolder.h"
#include "support/ThreadErrorMode.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <vector>

using namespace Qorvel;
using namespace qvtest;

namespace {

std::wstring SystemShortForm(const std::wstring& path) {
    wchar_t buffer[MAX_PATH + 1] = {};
    DWORD n = ::GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
}

// The short form of `path` below `base`, which stays as written; empty where there is none. Wine makes a
// short name from a hash of the long one, so two entries of a folder can share it: the shared temporary
// folder, which holds the folders of many tests, then resolves a test's short folder name to whichever
// entry it lists first, and the system's own long-name lookup fails too. A test's folder holds only the
// names it made itself.
std::wstring ShortForm(const std::wstring& base, const std::wstring& path) {
    const std::wstring shortBase = SystemShortForm(base), shortPath = SystemShortForm(path);
    if (shortBase.empty() || shortPath.compare(0, shortBase.size(), shortBase) != 0) return {};
    return base + shortPath.substr(shortBase.size());
}

}  // namespace

// The listings must give exactly what the system's own long-name lookup gives, for every form of path.
TEST(LongPathNames, AgreesWithTheSystemLookup) {
    qvtest::TempFolder temp;
    const std::wstring base = temp.Path();
    ASSERT_TRUE(CreateFolders(base + L"\\Mixed Case Folder\\Sub Folder Two"));
    ASSERT_TRUE(CreateFolders(base + L"\\dir.with.dots"));
    const std::wstring files[] = {base + L"\\Mixed Case Folder\\Long File Name.exe",
                                  base + L"\\Mixed Case Folder\\Sub Folder Two\\Deeper Program.exe",
                                  base + L"\\dir.with.dots\\x.exe", base + L"\\SHORT.EXE", base + L"\\\u00C4rger Spiel.exe"};
    for (const std::wstring& file : files) ASSERT_TRUE(CreateEmptyFile(file));

    std::vector<std::wstring> inputs;
    for (const std::wstring& file : files) {
        inputs.push_back(file);
        inputs.push_back(LowerAscii(file));
        std::wstring upper = file;
        for (wchar_t& c : upper)
            if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
        inputs.push_back(upper);
        std::wstring shortForm = ShortForm(base, file);
        if (!shortForm.empty()) inputs.push_back(shortForm), inputs.push_back(LowerAscii(shortForm));
    }
    inputs.push_back(base + L"\\\u00E4rger Spiel.exe");  // other case outside ASCII
    inputs.push_back(base + L"\\Mixed Case Folder\\.\\Long File Name.exe");
    inputs.push_back(base + L"\\Mixed Case Folder\\Sub Folder Two\\..\\Long File Name.exe");
    inputs.push_back(base + L"\\SHORT.EXE.");
    inputs.push_back(base + L"\\Mixed Case Folder\\\\Long File Name.exe");
    inputs.push_back(base + L"\\Mixed Case Folder\\");
    inputs.push_back(base + L"\\Mixed Case Folder");
    inputs.push_back(base + L"\\missing.exe");
    inputs.push_back(base + L"\\Missing Folder\\x.exe");
    inputs.push_back(base + L"\\SHORT.EXE\\x.exe");
    inputs.push_back(base + L"\\S*.EXE");
    inputs.push_back(base + L"/SHORT.EXE");
    inputs.push_back(L"\\\\?\\" + base + L"\\SHORT.EXE");
    inputs.push_back(L"\\\\server\\share\\x.exe");
    inputs.push_back(L"SHORT.EXE");
    inputs.push_back(L"c:\\");
    inputs.push_back(L"");

    CLongPathNames names;  // one instance: later answers come from listings made for earlier ones
    for (int pass = 0; pass < 2; ++pass) {
        for (const std::wstring& input : inputs) {
            std::wstring ours = input, system = input;
            bool oursOk = names.ToLongPath(ours);
            bool systemOk = SystemLongPath(system);
            EXPECT_EQ(oursOk, systemOk) << testing::PrintToString(input);
            EXPECT_EQ(ours, system) << testing::PrintToString(input);
        }
    }
    EXPECT_GT(names.FoldersListed(), 0u);  // the temporary folder lies on a local fixed drive

    // A file that appears after its folder was listed is still found.
    const std::wstring late = base + L"\\Mixed Case Folder\\Late Arrival.exe";
    ASSERT_TRUE(CreateEmptyFile(late));
    for (const std::wstring& input : {LowerAscii(late), ShortForm(base, late)}) {
        std::wstring ours = input, system = input;
        ASSERT_TRUE(SystemLongPath(system)) << testing::PrintToString(input);
        EXPECT_TRUE(names.ToLongPath(ours)) << testing::PrintToString(input);
        EXPECT_EQ(ours, system);
    }
    std::wstring shortLate = ShortForm(base, late);
    ASSERT_NE(shortLate.find(L'~'), std::wstring::npos);
    std::wstring path = shortLate;
    ASSERT_TRUE(names.ToLongPath(path));
    EXPECT_EQ(path.substr(path.rfind(L'\\')), L"\\Late Arrival.exe");
}

namespace {
thread_local std::vector<std::wstring> t_roots;  // the drive roots asked for their type
thread_local UINT t_driveType = DRIVE_FIXED;
UINT WINAPI FakeDriveType(LPCWSTR root) {
    t_roots.push_back(root);
    return t_driveType;
}
}  // namespace

TEST(LongPathNames, ListsFoldersOnlyOnLocalFixedDrives) {
    qvtest::TempFolder temp;
    const std::wstring folder = temp.Path() + L"\\Some Program Folder";
    ASSERT_TRUE(CreateFolders(folder));
    const std::wstring file = folder + L"\\Program Name.exe";
    ASSERT_TRUE(CreateEmptyFile(file));
    const std::wstring inputs[] = {LowerAscii(file), ShortForm(temp.Path(), file), LowerAscii(folder + L"\\Missing.exe")};
    const UINT types[] = {DRIVE_FIXED, DRIVE_REMOTE, DRIVE_REMOVABLE, DRIVE_CDROM, DRIVE_RAMDISK, DRIVE_UNKNOWN,
                          DRIVE_NO_ROOT_DIR};
    for (UINT type : types) {
        t_driveType = type;
        t_roots.clear();
        CLongPathNames names(FakeDriveType);
        for (const std::wstring& input : inputs) {
            if (input.empty()) continue;
            std::wstring ours = input, system = input;
            EXPECT_EQ(names.ToLongPath(ours), SystemLongPath(system)) << type << " " << testing::PrintToString(input);
            EXPECT_EQ(ours, system) << type << " " << testing::PrintToString(input);  // the same answer either way
        }
        EXPECT_EQ(names.FoldersListed() > 0, type == DRIVE_FIXED) << type;
        ASSERT_EQ(t_roots.size(), 1u) << type;  // asked once per drive
        EXPECT_EQ(t_roots[0].size(), 3u);
        EXPECT_EQ(towupper(t_roots[0][0]), towupper(file[0]));
        EXPECT_EQ(t_roots[0].substr(1), L":\\");
    }
}

TEST(LongPathNames, LeavesPathsBeyondTheUsualRoomWhole) {
    qvtest::TempFolder temp;
    std::wstring deep = temp.Path();
    while (deep.size() < 300) deep += L"\\" + std::wstring(90, L'D');
    ASSERT_TRUE(CreateFolders(deep));
    const std::wstring file = deep + L"\\Tool.exe";
    ASSERT_TRUE(CreateEmptyFile(file));
    for (const std::wstring& input : {file, LowerAscii(file), file + std::wstring(1800, L'x')}) {
        std::wstring path = input;
        CLongPathNames names;
        EXPECT_FALSE(names.ToLongPath(path));
        EXPECT_EQ(path, input);
        EXPECT_FALSE(SystemLongPath(path));
        EXPECT_EQ(path, input);
    }
}

using qvtest::RecordingAttributes;
using qvtest::t_attributeQueries;
using qvtest::t_modeDuringQuery;
using qvtest::ThreadErrorMode;

// A name that could be a short name is answered from its folder's listing, which also says that it exists;
// any other is checked once with the system, with critical-error boxes off, and a missing path is never
// handed to the system's long-name lookup.
TEST(LongPathNames, AnswersExistenceFromListingsAndAsksTheRestQuietly) {
    qvtest::TempFolder temp;
    const std::wstring folder = temp.Path() + L"\\Some Program Folder";
    ASSERT_TRUE(CreateFolders(folder + L"\\SUB"));
    ASSERT_TRUE(CreateEmptyFile(folder + L"\\Tool.exe"));
    ASSERT_TRUE(CreateEmptyFile(folder + L"\\Long Program Name.exe"));
    struct Case {
        std::wstring input;
        bool exists;
        bool directory;
        int queries;  // asked of the file system on a fixed drive
    };
    const Case cases[] = {
        {LowerAscii(folder + L"\\Tool.exe"), true, false, 0},
        {folder + L"\\TOOL.EXE", true, false, 0},
        {LowerAscii(folder + L"\\sub"), true, true, 0},
        {LowerAscii(folder + L"\\Long Program Name.exe"), true, false, 1},
        {LowerAscii(folder + L"\\Gone.exe"), false, false, 1},
        {LowerAscii(folder + L"\\Gone Program.exe"), false, false, 1},
        {LowerAscii(temp.Path() + L"\\Missing Folder\\Tool.exe"), false, false, 1},
    };
    for (UINT type : {static_cast<UINT>(DRIVE_FIXED), static_cast<UINT>(DRIVE_REMOVABLE)}) {
        t_driveType = type;
        CLongPathNames names(FakeDriveType, RecordingAttributes);
        for (DWORD mode : {0ul, static_cast<DWORD>(SEM_NOOPENFILEERRORBOX)}) {
            for (const Case& c : cases) {
                ThreadErrorMode scope(mode);
                t_attributeQueries = 0;
                t_modeDuringQuery = 0;
                std::wstring ours = c.input, system = c.input;
                DWORD attributes = 0;
                const bool ok = names.ToLongPath(ours, attributes);
                EXPECT_EQ(ok, c.exists) << type << " " << testing::PrintToString(c.input);
                EXPECT_EQ(ok, SystemLongPath(system)) << testing::PrintToString(c.input);
                EXPECT_EQ(ours, system) << type << " " << testing::PrintToString(c.input);
                EXPECT_EQ(attributes != INVALID_FILE_ATTRIBUTES, c.exists) << testing::PrintToString(c.input);
                if (c.exists) {
                    EXPECT_EQ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0, c.directory);
                }
                if (type == DRIVE_FIXED) {
                    EXPECT_EQ(t_attributeQueries, c.queries) << testing::PrintToString(c.input);
                }
                if (t_attributeQueries > 0) {
                    EXPECT_EQ(t_modeDuringQuery, mode | SEM_FAILCRITICALERRORS);
                }
                EXPECT_EQ(::GetThreadErrorMode(), mode);
            }
        }
    }
}

// The UserAssist step: only an existing file (never a folder), in its long form and ASCII lower case.
TEST(FinishUserAssistPath, KeepsExistingFilesInLongLowerForm) {
    qvtest::TempFolder temp;
    const std::wstring folder = temp.Path() + L"\\Some Program Folder";
    ASSERT_TRUE(CreateFolders(folder));
    const std::wstring file = folder + L"\\Program Name.exe";
    ASSERT_TRUE(CreateEmptyFile(file));
    std::wstring shortFile = ShortForm(temp.Path(), file);
    struct Case {
        std::wstring input;
        std::wstring expected;  // empty: refused
    };
    const Case cases[] = {
        {file, LowerAscii(file)},
        {shortFile, LowerAscii(file)},
        {folder, L""},
        {folder + L"\\Missing.exe", L""},
        {L"\\\\server\\share\\x.exe", L""},
    };
    t_driveType = DRIVE_FIXED;
    CLocalPathGate gate(FakeDriveType);
    CLongPathNames names(FakeDriveType, RecordingAttributes);
    for (const Case& c : cases) {
        if (c.input.empty()) continue;  // no short form on this volume
        ThreadErrorMode scope(0);
        std::wstring path = c.input;
        EXPECT_EQ(FinishUserAssistPath(path, gate, names), !c.expected.empty()) << testing::PrintToString(c.input);
        if (!c.expected.empty()) {
            EXPECT_EQ(path, c.expected);
        }
        EXPECT_EQ(::GetThreadErrorMode(), 0u);
    }
}
