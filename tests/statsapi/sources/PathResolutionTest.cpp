#include "sources/PathResolution.h"
#include "sources/UserAssistReader.h"

#include "UserAssistFixtures.h"

#include "common/FileHelpers.h"
#include "support/FileBytes.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <shlobj.h>

using namespace Qorvel;
using namespace qvtest;

namespace {

const wchar_t kProgramFilesId[] = L"{905e63b6-c1bf-494e-b29c-65b732d3d21a}";
const wchar_t kLocalAppDataId[] = L"{F1B32785-6FBA-4FCF-9D55-7B8E7F157091}";

class PathResolution : public testing::Test {
protected:
    std::wstring Resolve(std::wstring path) {
        ResolveUserAssistPath(reader_.ShellLink(), reader_.KnownFolderPath(), path);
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
    ResolveUserAssistPath(reader_.ShellLink(), nullptr, path);
    EXPECT_EQ(path, LowerAscii(kProgramFilesId) + L"\\a.exe");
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
    ResolveUserAssistPath(nullptr, reader_.KnownFolderPath(), path);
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
