#include "sources/PathResolution.h"
#include "sources/UserAssistReader.h"

#include "UserAssistFixtures.h"

#include "common/FileHelpers.h"
#include "common/ProcessPlatform.h"
#include "support/FileBytes.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cstring>
#include <cwchar>
#include <utility>

using namespace Qorvel;
using namespace qvtest;

namespace {

const wchar_t kProgramFilesId[] = L"{905e63b6-c1bf-494e-b29c-65b732d3d21a}";
const wchar_t kLocalAppDataId[] = L"{F1B32785-6FBA-4FCF-9D55-7B8E7F157091}";

class PathResolution : public testing::Test {
protected:
    std::wstring Resolve(std::wstring path) {
        ResolveUserAssistPath(reader_.ShellLink(), reader_.KnownFolders(), path);
        return path;
    }

    CUserAssistReader reader_;
    FolderGuard folder_{FolderPathOf(CSIDL_LOCAL_APPDATA) + L"\\QvPathResolutionTest"};
};

}  // namespace

TEST_F(PathResolution, PlainPathIsOnlyLowerCased) {
    EXPECT_EQ(Resolve(L"C:\\Windows\\NOTEPAD.EXE"), L"c:\\windows\\notepad.exe");
    EXPECT_EQ(Resolve(L"C:\\Spiele\\\u00C4RGER.EXE"), L"c:\\spiele\\\u00C4rger.exe");
    EXPECT_EQ(Resolve(L""), L"");
}

TEST_F(PathResolution, EnvironmentVariablesExpandWhenTheyFit) {
    ScopedEnvironmentVariable tools(L"QVTOOLS", L"D:\\Tools");
    ScopedEnvironmentVariable huge(L"QVHUGE", std::wstring(300, L'x'));
    ScopedEnvironmentVariable edge(L"QVEDGE", std::wstring(253, L'y'));  // with "\\a.exe" exactly 259
    EXPECT_EQ(Resolve(L"%QVTOOLS%\\Run.exe"), L"d:\\tools\\run.exe");
    EXPECT_EQ(Resolve(L"%QVHUGE%\\a.exe"), L"%qvhuge%\\a.exe");
    EXPECT_EQ(Resolve(L"%QVEDGE%\\a.exe"), std::wstring(253, L'y') + L"\\a.exe");
    EXPECT_EQ(Resolve(L"%QVEDGE%x\\a.exe"), L"%qvedge%x\\a.exe");  // 260 characters: no room for the null
    std::wstring longPath = L"%QVTOOLS%\\" + std::wstring(300, L'z') + L".exe";
    EXPECT_EQ(Resolve(longPath), LowerAscii(longPath));
}

TEST_F(PathResolution, FolderPlaceholderBecomesTheFolder) {
    const std::wstring programs = FolderPathOf(CSIDL_PROGRAMS);
    const std::wstring desktop = FolderPathOf(CSIDL_DESKTOPDIRECTORY);
    ASSERT_FALSE(programs.empty());
    struct Case {
        std::wstring in, out;
    } cases[] = {
        {L"%csidl2%\\Tool\\Run.lnk.txt", programs + L"\\tool\\run.lnk.txt"},
        {L"%CSIDL2%\\x.exe", programs + L"\\x.exe"},                 // lower-cased before the search
        {L"c:\\a\\%csidl2%\\x.exe", L"c:\\a\\" + programs + L"\\x.exe"},
        {L"%csidl16%\\x.exe", desktop + L"\\x.exe"},
        {L"%csidl2\\x.exe", L"%csidl2\\x.exe"},                      // no closing percent sign
        {L"%csidl2x%\\x.exe", programs + L"\\x.exe"},                 // leading digits only
        {L"%csidl%\\x.exe", FolderPathOf(0) + L"\\x.exe"},           // no digits: folder 0
        {L"%csidl9999%\\x.exe", L"%csidl9999%\\x.exe"},             // no such folder
        {L"%csidl99999999999999999999%\\x.exe", L"%csidl99999999999999999999%\\x.exe"},
    };
    for (const Case& c : cases) EXPECT_EQ(Resolve(c.in), c.out) << testing::PrintToString(c.in);
    std::wstring longTail = L"\\" + std::wstring(400, L'q') + L".exe";
    EXPECT_EQ(Resolve(L"%csidl2%" + longTail), programs + longTail);
}

TEST_F(PathResolution, KnownFolderGuidBecomesTheFolder) {
    const std::wstring programFiles = FolderPathOf(CSIDL_PROGRAM_FILES);
    const std::wstring local = FolderPathOf(CSIDL_LOCAL_APPDATA);
    struct Case {
        std::wstring in, out;
    } cases[] = {
        {std::wstring(kProgramFilesId) + L"\\Vendor\\App.exe", programFiles + L"\\vendor\\app.exe"},
        {std::wstring(kLocalAppDataId) + L"\\x.exe", local + L"\\x.exe"},
        {std::wstring(kLocalAppDataId), LowerAscii(kLocalAppDataId)},          // not longer than 38
        {L"{905e63b6-c1bf-494e-b29c-65b732d3d21x}\\a.exe", L"{905e63b6-c1bf-494e-b29c-65b732d3d21x}\\a.exe"},
        {L"{905e63b6-c1bf-494e-b29c-65b732d3d21a\\a.exe", L"{905e63b6-c1bf-494e-b29c-65b732d3d21a\\a.exe"},
        {L"{00000000-1111-2222-3333-444444444444}\\a.exe", L"{00000000-1111-2222-3333-444444444444}\\a.exe"},
        {L"x{905e63b6-c1bf-494e-b29c-65b732d3d21a}\\a.exe", L"x{905e63b6-c1bf-494e-b29c-65b732d3d21a}\\a.exe"},
    };
    for (const Case& c : cases) EXPECT_EQ(Resolve(c.in), c.out) << testing::PrintToString(c.in);

    // Without the shell's entry the GUID stays.
    std::wstring path = std::wstring(kProgramFilesId) + L"\\a.exe";
    ResolveUserAssistPath(reader_.ShellLink(), KnownFolderSource{}, path);
    EXPECT_EQ(path, LowerAscii(kProgramFilesId) + L"\\a.exe");
}

namespace {

const wchar_t kProgramFilesX64Id[] = L"{6D809377-6AF0-444B-8957-A3773F02200E}";
const wchar_t kProgramFilesX86Id[] = L"{7C5A40EF-A0FB-4BFC-874A-C0F2E0B9FA8E}";
const wchar_t kProgramFilesCommonX64Id[] = L"{6365D5A7-0F0D-45E5-87F6-0DA56B6A4F7D}";

// The shell as a 32-bit process on 64-bit Windows sees it: it refuses the native folders.
HRESULT WINAPI WowShell(REFGUID folderId, DWORD, HANDLE, PWSTR* path) {
    *path = nullptr;
    if (folderId == FOLDERID_ProgramFilesX64 || folderId == FOLDERID_ProgramFilesCommonX64)
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    const wchar_t* folder = folderId == FOLDERID_ProgramFilesX86 ? L"C:\\Program Files (x86)" : nullptr;
    if (!folder) return E_INVALIDARG;
    const size_t bytes = (wcslen(folder) + 1) * sizeof(wchar_t);
    *path = static_cast<PWSTR>(::CoTaskMemAlloc(bytes));
    if (!*path) return E_OUTOFMEMORY;
    memcpy(*path, folder, bytes);
    return S_OK;
}

// A shell that answers every folder, the native ones included.
HRESULT WINAPI NativeShell(REFGUID, DWORD, HANDLE, PWSTR* path) {
    const wchar_t folder[] = L"E:\\From The Shell";
    *path = static_cast<PWSTR>(::CoTaskMemAlloc(sizeof folder));
    if (!*path) return E_OUTOFMEMORY;
    memcpy(*path, folder, sizeof folder);
    return S_OK;
}

}  // namespace

// The 64-bit Explorer names 64-bit programs under the native Program Files folders, whose known folders a
// 32-bit process cannot ask the shell for: that process takes them from ProgramW6432 and CommonProgramW6432.
TEST(KnownFolderSource, NativeProgramFilesFoldersInEveryKindOfProcess) {
    ScopedEnvironmentVariable native(L"ProgramW6432", L"D:\\Native");
    ScopedEnvironmentVariable common(L"CommonProgramW6432", L"D:\\Native\\Shared");
    const std::wstring x64 = std::wstring(kProgramFilesX64Id) + L"\\Vendor\\App.exe";
    const std::wstring common64 = std::wstring(kProgramFilesCommonX64Id) + L"\\Vendor\\Helper.exe";
    const std::wstring x86 = std::wstring(kProgramFilesX86Id) + L"\\Vendor\\App.exe";
    struct Case {
        const char* name;
        KnownFolderPathFn shell;
        ProcessPlatform platform;
        std::wstring x64, common64, x86;  // what the three paths become
    } cases[] = {
        {"32-bit process on 64-bit Windows", WowShell, {true, true},
         L"D:\\Native\\vendor\\app.exe", L"D:\\Native\\Shared\\vendor\\helper.exe", L"C:\\Program Files (x86)\\vendor\\app.exe"},
        // The environment is asked only in a WoW64 process, and only where the shell fails.
        {"64-bit process whose shell fails", WowShell, {true, false},
         LowerAscii(x64), LowerAscii(common64), L"C:\\Program Files (x86)\\vendor\\app.exe"},
        {"32-bit process whose shell answers", NativeShell, {true, true},
         L"E:\\From The Shell\\vendor\\app.exe", L"E:\\From The Shell\\vendor\\helper.exe", L"E:\\From The Shell\\vendor\\app.exe"},
        {"no shell entry", nullptr, {true, true}, LowerAscii(x64), LowerAscii(common64), LowerAscii(x86)},
    };
    for (const Case& c : cases) {
        const KnownFolderSource source = MakeKnownFolderSource(c.shell, c.platform);
        for (const auto& [in, out] : {std::pair{x64, c.x64}, std::pair{common64, c.common64}, std::pair{x86, c.x86}}) {
            std::wstring path = in;
            ResolveUserAssistPath(nullptr, source, path);
            EXPECT_EQ(path, out) << c.name << ": " << testing::PrintToString(in);
        }
    }
    // Without the environment values the native GUID stays, as it would on a 32-bit Windows.
    ScopedEnvironmentVariable noNative(L"ProgramW6432", L"");
    std::wstring path = x64;
    ResolveUserAssistPath(nullptr, MakeKnownFolderSource(WowShell, {true, true}), path);
    EXPECT_EQ(path, LowerAscii(x64));
}

// This process's own reader: whatever its bitness, a 64-bit Windows resolves both Program Files GUIDs to
// their folders; a 32-bit Windows has one folder, named by the 32-bit GUID, and no native one.
TEST_F(PathResolution, BothProgramFilesGuidsReachTheirFoldersInThisProcess) {
    const bool sixtyFour = CurrentProcessPlatform().nativeIs64Bit;
    const std::wstring x64 = std::wstring(kProgramFilesX64Id) + L"\\Vendor\\App.exe";
    EXPECT_EQ(Resolve(x64), sixtyFour ? L"C:\\Program Files\\vendor\\app.exe" : LowerAscii(x64));
    EXPECT_EQ(Resolve(std::wstring(kProgramFilesCommonX64Id) + L"\\V\\a.exe"),
              sixtyFour ? L"C:\\Program Files\\Common Files\\v\\a.exe" : LowerAscii(kProgramFilesCommonX64Id) + L"\\v\\a.exe");
    EXPECT_EQ(Resolve(std::wstring(kProgramFilesX86Id) + L"\\Vendor\\App.exe"),
              sixtyFour ? L"C:\\Program Files (x86)\\vendor\\app.exe" : L"C:\\Program Files\\vendor\\app.exe");
}

TEST_F(PathResolution, ShellLinkBecomesItsTarget) {
    ASSERT_NE(reader_.ShellLink(), nullptr);
    const std::wstring base = folder_.Path();
    ASSERT_TRUE(CreateEmptyFile(base + L"\\Target.EXE"));
    ASSERT_TRUE(CreateShellLink(base + L"\\Tool.lnk", base + L"\\Target.EXE"));
    ASSERT_TRUE(CreateEmptyFile(base + L"\\other.exe"));
    ASSERT_TRUE(CreateShellLink(base + L"\\other.lnk", base + L"\\other.exe"));
    ASSERT_TRUE(qvtest::WriteFileBytes(base + L"\\broken.lnk", "this is not a shell link"));

    EXPECT_EQ(Resolve(base + L"\\Tool.lnk"), LowerAscii(base + L"\\Target.EXE"));
    EXPECT_EQ(Resolve(base + L"\\TOOL.LNK"), LowerAscii(base + L"\\Target.EXE"));
    // A link that cannot be loaded stays, also right after a good one.
    EXPECT_EQ(Resolve(base + L"\\broken.lnk"), LowerAscii(base + L"\\broken.lnk"));
    EXPECT_EQ(Resolve(base + L"\\missing.lnk"), LowerAscii(base + L"\\missing.lnk"));
    EXPECT_EQ(Resolve(base + L"\\other.lnk"), LowerAscii(base + L"\\other.exe"));
    EXPECT_EQ(Resolve(L".lnk"), L".lnk");
    EXPECT_EQ(Resolve(L"lnk"), L"lnk");

    // Without the link object the path stays.
    std::wstring path = base + L"\\Tool.lnk";
    ResolveUserAssistPath(nullptr, reader_.KnownFolders(), path);
    EXPECT_EQ(path, LowerAscii(base + L"\\Tool.lnk"));

    // A link reached through a placeholder is resolved after it.
    std::wstring relative = base.substr(FolderPathOf(CSIDL_LOCAL_APPDATA).size());
    EXPECT_EQ(Resolve(std::wstring(kLocalAppDataId) + relative + L"\\Tool.lnk"), LowerAscii(base + L"\\Target.EXE"));
}

TEST_F(PathResolution, LinkWithoutFileTargetGivesTheEmptyPath) {
    const std::wstring base = folder_.Path();
    ASSERT_TRUE(CreateEmptyFile(base + L"\\a.exe"));
    ASSERT_TRUE(CreateShellLink(base + L"\\a.lnk", base + L"\\a.exe"));
    {
        Microsoft::WRL::ComPtr<IShellLinkW> link;
        ASSERT_HRESULT_SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                                    reinterpret_cast<void**>(link.GetAddressOf())));
        LPITEMIDLIST drives = nullptr;
        ASSERT_HRESULT_SUCCEEDED(::SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &drives));
        HRESULT hr = link->SetIDList(drives);
        ::CoTaskMemFree(drives);
        ASSERT_HRESULT_SUCCEEDED(hr);
        Microsoft::WRL::ComPtr<IPersistFile> file;
        ASSERT_HRESULT_SUCCEEDED(link.As(&file));
        ASSERT_HRESULT_SUCCEEDED(file->Save((base + L"\\computer.lnk").c_str(), TRUE));
    }
    // Loaded after a link with a target, so nothing of the earlier link may show through.
    EXPECT_EQ(Resolve(base + L"\\a.lnk"), LowerAscii(base + L"\\a.exe"));
    EXPECT_EQ(Resolve(base + L"\\computer.lnk"), L"");
}

TEST_F(PathResolution, LongLinkPathsStayInsideTheirBuffers) {
    // A link file whose own path is longer than 260 characters, and a link target of that length.
    std::wstring deep = folder_.Path();
    for (int i = 0; i < 3; ++i) deep += L"\\" + std::wstring(100, static_cast<wchar_t>(L'a' + i));
    ASSERT_TRUE(CreateFolders(deep));
    ASSERT_TRUE(CreateEmptyFile(deep + L"\\far.exe")) << "long paths refused";
    ASSERT_TRUE(CreateShellLink(folder_.Path() + L"\\far.lnk", deep + L"\\far.exe"));
    std::wstring resolved = Resolve(folder_.Path() + L"\\far.lnk");
    EXPECT_LT(resolved.size(), 260u);  // whatever the link gives, the 260-character room is never overrun

    ASSERT_TRUE(CreateEmptyFile(deep + L"\\near.exe"));
    ASSERT_TRUE(CreateShellLink(deep + L"\\near.lnk", folder_.Path() + L"\\short.exe"));
    EXPECT_EQ(Resolve(deep + L"\\near.lnk"), LowerAscii(folder_.Path() + L"\\short.exe"));
}
