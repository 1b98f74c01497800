#include "catalogue/IconLocations.h"
#include "catalogue/ResolveIcons.h"
#include "catalogue/SimplifyProgramName.h"

#include "support/ScratchKey.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cwctype>
#include <vector>

using namespace Qorvel;

TEST(IconResolution, SimplifyProgramNameModes) {
    struct Case { const wchar_t* name; bool leading; bool blanks; const wchar_t* expected; } cases[] = {
        {L"Foo Player (x86) 2.1", false, false, L"Foo Player"},
        {L"Foo Player (x86) 2.1", true, false, L"Foo"},
        {L"Foo Player (x86) 2.1", false, true, L"FooPlayer"},
        {L"Box", false, false, L"Bo"},                  // a final lower-case x is version text
        {L"Foo 2.0 x64", false, false, L"Foo"},
        {L"2010", false, false, L"2010"},               // nothing would remain: kept whole
        {L"7-Zip", true, false, L"7-Zip"},              // no leading letters: kept whole
        {L"!!! ...", false, false, L"!!! ..."},         // only punctuation and blanks
        {L"!!! ...", true, true, L"!!!..."},
        {L"Foo (Beta", false, false, L"Foo"},           // unclosed "(" drops the rest
        {L"Foo) Bar", false, false, L"Foo Bar"},        // a lone ")" only disappears
        {L"((Foo) Bar) Baz", false, false, L" Bar Baz"},  // the first ")" ends the part
        {L"\u00c9diteur 3", true, false, L"\u00c9diteur 3"},  // letters above 255 are no C-locale letters
        {L"", false, false, L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SimplifyProgramName(c.name, c.leading, c.blanks), c.expected) << c.name << " " << c.leading;
}

class IconFiles : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(qvtest::WriteFileBytes(Path(L"foo.exe"), "MZ"));
        ASSERT_TRUE(qvtest::WriteFileBytes(Path(L"bar.exe"), "MZ"));
        ASSERT_TRUE(qvtest::WriteFileBytes(Path(L"lib.exe.dll"), "MZ"));
        ASSERT_TRUE(::CreateDirectoryW(Path(L"dir.exe").c_str(), nullptr));
    }
    std::wstring Path(const wchar_t* name) const { return folder_.Path() + L"\\" + name; }
    static std::wstring Normalized(const std::wstring& location) {
        std::wstring copy = location;
        NormalizeIconLocation(copy);
        return copy;
    }
    qvtest::TempFolder folder_;
};

TEST_F(IconFiles, NormalizeIconLocation) {
    const std::wstring foo = Path(L"foo.exe");
    struct Case { std::wstring in, out; } cases[] = {
        {foo, foo + L",0"},
        {foo + L",3", foo + L",3"},
        {foo + L",-102", foo + L",-102"},
        {L"\"" + foo + L"\",2", foo + L",2"},                   // quotes go
        {Path(L"foo"), foo + L",0"},                            // the ".exe" is added when that file exists
        {Path(L"bar") + L",1", Path(L"bar.exe") + L",1"},
        {Path(L"lib.exe") + L",4", Path(L"lib.exe.dll") + L",4"},  // the ".dll" after an ".exe"
        {Path(L"missing.exe"), Path(L"missing.exe")},           // unchanged
        {Path(L"missing") + L",7", Path(L"missing") + L",7"},
        {Path(L"dir.exe"), Path(L"dir.exe")},                    // a folder is not accepted
        {foo + L",1,2", foo + L",1"},                           // several commas: the first ends the path
        {L"", L""},
        {L",5", L",5"},
    };
    for (const auto& c : cases) EXPECT_EQ(Normalized(c.in), c.out) << c.in;
}

namespace {
thread_local std::vector<DWORD> t_modes;  // the thread's error mode at each existence check
DWORD WINAPI ModeRecordingQuery(LPCWSTR path) {
    t_modes.push_back(::GetThreadErrorMode());
    return ::GetFileAttributesW(path);
}
}  // namespace

TEST_F(IconFiles, ExistenceChecksRunWithoutCriticalErrorBoxes) {
    DWORD before = 0;
    ASSERT_TRUE(::SetThreadErrorMode(0, &before));
    for (const std::wstring& location : {Path(L"foo.exe") + L",1", Path(L"bar"), Path(L"lib.exe")}) {
        t_modes.clear();
        std::wstring copy = location;
        NormalizeIconLocation(copy, ModeRecordingQuery);
        EXPECT_EQ(copy, Normalized(location));  // the same answer as with the real query
        EXPECT_FALSE(t_modes.empty());
        for (DWORD mode : t_modes) EXPECT_EQ(mode, static_cast<DWORD>(SEM_FAILCRITICALERRORS)) << location;
        EXPECT_EQ(::GetThreadErrorMode(), 0u) << location;  // restored after each check
    }
    ::SetThreadErrorMode(before, nullptr);
}

namespace {
constexpr wchar_t kRemoteLetter = L'Q';  // the drive the seam reports as a mapped network drive
thread_local std::vector<std::wstring> t_asked;  // the paths whose existence was asked
// Only full paths on a drive other than the network one reach the file system, even when asked.
DWORD WINAPI RecordingQuery(LPCWSTR path) {
    t_asked.push_back(path);
    const bool local = std::iswalpha(path[0]) && towupper(path[0]) != kRemoteLetter && path[1] == L':' && path[2] == L'\\';
    return local ? ::GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
}
UINT WINAPI FakeDriveType(LPCWSTR root) {
    if (towupper(root[0]) == kRemoteLetter) return DRIVE_REMOTE;
    return ::GetDriveTypeW(root);
}
}  // namespace

// Icon locations come from every user's Uninstall keys: one on another machine is never looked at (that
// look would offer this process's credentials to it), and stays as it was. Only loopback addresses.
TEST_F(IconFiles, NetworkLocationsAreNeverLookedAt) {
    const std::wstring remote{kRemoteLetter, L':'};
    const std::wstring locations[] = {
        L"\\\\127.0.0.1\\share\\evil.ico",
        L"\\\\127.0.0.1\\share\\evil,3",  // would be tried with ".exe"
        L"//127.0.0.1/share/evil.exe",      // would be tried with ".dll"
        L"\"\\\\127.0.0.1\\share\\evil.exe\",1",
        L"\\\\?\\UNC\\127.0.0.1\\share\\evil.ico",
        L"\\\\.\\UNC\\127.0.0.1\\share\\evil.ico",
        remote + L"\\evil.ico",
        L"evil.ico",  // relative to the current folder
    };
    CLocalPathGate gate(FakeDriveType);
    for (const std::wstring& location : locations) {
        t_asked.clear();
        std::wstring copy = location;
        NormalizeIconLocation(copy, gate, RecordingQuery);
        EXPECT_EQ(copy, location);
        EXPECT_TRUE(t_asked.empty()) << testing::PrintToString(location) << " asked " << testing::PrintToString(t_asked);
    }
    // A local file is still looked at and normalised.
    t_asked.clear();
    std::wstring local = Path(L"foo");
    NormalizeIconLocation(local, gate, RecordingQuery);
    EXPECT_EQ(local, Path(L"foo.exe") + L",0");
    EXPECT_FALSE(t_asked.empty());
}

TEST_F(IconFiles, OverlongLocationIsCutNotOverrun) {
    std::wstring longPath = Path(L"foo.exe") + std::wstring(300, L'x');
    std::wstring copy = longPath;
    NormalizeIconLocation(copy);
    EXPECT_EQ(copy, longPath);
}

namespace {
constexpr const wchar_t* kAppPaths = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\";
ProgramEntry Named(const wchar_t* name) {
    ProgramEntry e;
    e.identifier = L"M32:TEST";
    e.displayName = name;
    return e;
}
}  // namespace

TEST(IconResolution, AppPathsTakesTheFirstKeyThatOpens) {
    // Candidate 1 "Qvtest Viewer.exe" exists without a default value: the step ends empty even though
    // candidate 2 "Qvtest.exe" has one.
    qvtest::ScratchKey first(HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"Qvtest Viewer.exe", KEY_WOW64_32KEY);
    qvtest::ScratchKey second(HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"Qvtest.exe", KEY_WOW64_32KEY);
    second.Text(nullptr, L"C:\\Qv\\qvtest.exe");
    EXPECT_EQ(FindAppPathsIcon(Named(L"Qvtest Viewer 2.0")), L"");
    EXPECT_EQ(FindAppPathsIcon(Named(L"Qvtest Reader 2.0")), L"C:\\Qv\\qvtest.exe,0");  // candidate 1 missing
    EXPECT_EQ(FindAppPathsIcon(Named(L"Unknown Qvtestless")), L"");
}

TEST(IconResolution, SuiteIconPathsByFileName) {
    qvtest::ScratchKey icon(HKEY_LOCAL_MACHINE, std::wstring(kSuiteIconPathsKey) + L"qvtool.exe", KEY_WOW64_32KEY);
    icon.Text(nullptr, L"C:\\Qv\\tool.ico,0");
    qvtest::ScratchKey empty(HKEY_LOCAL_MACHINE, std::wstring(kSuiteIconPathsKey) + L"qvempty.exe", KEY_WOW64_32KEY);
    EXPECT_EQ(FindSuiteIconPath(L"qvtool.exe"), L"C:\\Qv\\tool.ico,0");
    EXPECT_EQ(FindSuiteIconPath(L"D:\\Somewhere\\qvtool.exe"), L"C:\\Qv\\tool.ico,0");  // file-name part only
    EXPECT_EQ(FindSuiteIconPath(L"qvempty.exe"), L"");
    EXPECT_EQ(FindSuiteIconPath(L"qvmissing.exe"), L"");
    EXPECT_EQ(FindSuiteIconPath(std::wstring(400, L'q') + L".exe"), L"");
}

TEST_F(IconFiles, ResolveIconsTriesEachSourceInOrder) {
    const std::wstring foo = Path(L"foo.exe"), bar = Path(L"bar.exe");
    // Windows Installer's product icon for {76543210-BA98-FEDC-1032-547698BADCFE}.
    qvtest::ScratchKey product(HKEY_LOCAL_MACHINE, L"Software\\Classes\\Installer\\Products\\0123456789ABCDEF0123456789ABCDEF");
    product.Text(L"ProductIcon", Path(L"bar"));
    qvtest::ScratchKey appPath(HKEY_LOCAL_MACHINE, std::wstring(kAppPaths) + L"Qvapp.exe", KEY_WOW64_32KEY);
    appPath.Text(nullptr, foo);
    qvtest::ScratchKey suiteVersion(HKEY_LOCAL_MACHINE, std::wstring(kSuiteIconPathsKey) + L"Qvsuite Tool.exe", KEY_WOW64_32KEY);
    suiteVersion.Text(nullptr, foo + L",5");
    qvtest::ScratchKey suiteCompact(HKEY_LOCAL_MACHINE, std::wstring(kSuiteIconPathsKey) + L"QvcompactTool.exe", KEY_WOW64_32KEY);
    suiteCompact.Text(nullptr, bar + L",6");

    ProgramList list({L"C:\\Program Files"});
    auto add = [&](const wchar_t* name, const std::wstring& icon) -> ProgramEntry& {
        list.entries.push_back(Named(name));
        list.entries.back().iconLocation = icon;
        return list.entries.back();
    };
    add(L"Registered", Path(L"foo"));                                    // own icon, normalised
    ProgramEntry& msi = add(L"Installer product", L"");
    msi.windowsInstaller = true;
    msi.productCode = L"{76543210-BA98-FEDC-1032-547698BADCFE}";
    add(L"Qvapp 1.0", L"");                                              // App Paths
    add(L"Qvsuite Tool 3", L"");                                         // suite table, version mode
    add(L"Qvcompact Tool 3", L"");                                       // suite table, blanks removed
    add(L"Nothing Known 1", L"");
    add(L"((( Unclosed", L"");
    add(L"?!.,;", L"");
    add(L"Several, commas", Path(L"foo") + L",1,2,3");
    ProgramEntry& parent = add(L"Parent", foo);
    parent.children.push_back(Named(L"Qvapp 1.0"));                      // children are not visited

    ResolveIcons(list);
    EXPECT_EQ(list.entries[0].iconLocation, foo + L",0");
    EXPECT_EQ(list.entries[1].iconLocation, bar + L",0");
    EXPECT_EQ(list.entries[2].iconLocation, foo + L",0");
    EXPECT_EQ(list.entries[3].iconLocation, foo + L",5");
    EXPECT_EQ(list.entries[4].iconLocation, bar + L",6");
    EXPECT_EQ(list.entries[5].iconLocation, L"");
    EXPECT_EQ(list.entries[6].iconLocation, L"");
    EXPECT_EQ(list.entries[7].iconLocation, L"");
    EXPECT_EQ(list.entries[8].iconLocation, foo + L",1");
    EXPECT_EQ(list.entries[9].children[0].iconLocation, L"");
}
