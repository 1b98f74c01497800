#include "sources/LongPathNames.h"

#include "UserAssistFixtures.h"

#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <vector>

using namespace qvtest;

namespace {

std::wstring ShortForm(const std::wstring& path) {
    wchar_t buffer[MAX_PATH + 1] = {};
    DWORD n = ::GetShortPathNameW(path.c_str(), buffer, MAX_PATH);
    return n > 0 && n < MAX_PATH ? std::wstring(buffer, n) : std::wstring();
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
        std::wstring shortForm = ShortForm(file);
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

    LongPathNames names;  // one instance: later answers come from listings made for earlier ones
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
    for (const std::wstring& input : {LowerAscii(late), ShortForm(late)}) {
        std::wstring ours = input, system = input;
        ASSERT_TRUE(SystemLongPath(system)) << testing::PrintToString(input);
        EXPECT_TRUE(names.ToLongPath(ours)) << testing::PrintToString(input);
        EXPECT_EQ(ours, system);
    }
    std::wstring shortLate = ShortForm(late);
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
    const std::wstring inputs[] = {LowerAscii(file), ShortForm(file), LowerAscii(folder + L"\\Missing.exe")};
    const UINT types[] = {DRIVE_FIXED, DRIVE_REMOTE, DRIVE_REMOVABLE, DRIVE_CDROM, DRIVE_RAMDISK, DRIVE_UNKNOWN,
                          DRIVE_NO_ROOT_DIR};
    for (UINT type : types) {
        t_driveType = type;
        t_roots.clear();
        LongPathNames names(FakeDriveType);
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
        LongPathNames names;
        EXPECT_FALSE(names.ToLongPath(path));
        EXPECT_EQ(path, input);
        EXPECT_FALSE(SystemLongPath(path));
        EXPECT_EQ(path, input);
    }
}
