#include "catalogue/ProductResolver.h"
#include "catalogue/ProgramFilesFolders.h"
#include "catalogue/ProgramList.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <map>
#include <string>
#include <vector>

using namespace Qorvel;

namespace {

using Folders = std::vector<std::wstring>;

// What the shell and the environment answer in one kind of process on one edition of Windows.
struct SystemCase {
    const char* name;
    ProcessPlatform platform;
    std::map<int, std::wstring> shell;
    std::map<std::wstring, std::wstring> environment;
    Folders programFiles;  // expected, without and with the common files
    Folders withCommonFiles;
};

FolderLookups Lookups(const SystemCase& c) {
    return FolderLookups{[&c](int csidl, std::wstring& out) {
                             auto found = c.shell.find(csidl);
                             if (found == c.shell.end()) return false;
                             out = found->second;
                             return true;
                         },
                         [&c](const wchar_t* name, std::wstring& out) {
                             auto found = c.environment.find(name);
                             if (found == c.environment.end()) return false;
                             out = found->second;
                             return !out.empty();
                         }};
}

const std::wstring kNative = L"C:\\Program Files", kX86 = L"C:\\Program Files (x86)";
const std::wstring kNativeCommon = kNative + L"\\Common Files", kX86Common = kX86 + L"\\Common Files";

std::vector<SystemCase> Systems() {
    const std::map<std::wstring, std::wstring> nativeEnvironment = {{L"ProgramW6432", kNative},
                                                                    {L"CommonProgramW6432", kNativeCommon}};
    return {
        {"64-bit process",
         {true, false},
         {{CSIDL_PROGRAM_FILES, kNative}, {CSIDL_PROGRAM_FILESX86, kX86},
          {CSIDL_PROGRAM_FILES_COMMON, kNativeCommon}, {CSIDL_PROGRAM_FILES_COMMONX86, kX86Common}},
         nativeEnvironment,
         {kNative, kX86},
         {kNative, kX86, kNativeCommon, kX86Common}},
        // The shell gives a 32-bit process the 32-bit folders for the native requests too.
        {"32-bit process on 64-bit Windows",
         {true, true},
         {{CSIDL_PROGRAM_FILES, kX86}, {CSIDL_PROGRAM_FILESX86, kX86},
          {CSIDL_PROGRAM_FILES_COMMON, kX86Common}, {CSIDL_PROGRAM_FILES_COMMONX86, kX86Common}},
         nativeEnvironment,
         {kNative, kX86},
         {kNative, kX86, kNativeCommon, kX86Common}},
        // Without the environment values the shell's answers are all there is.
        {"32-bit process on 64-bit Windows, no W6432 values",
         {true, true},
         {{CSIDL_PROGRAM_FILES, kX86}, {CSIDL_PROGRAM_FILESX86, kX86},
          {CSIDL_PROGRAM_FILES_COMMON, kX86Common}, {CSIDL_PROGRAM_FILES_COMMONX86, kX86Common}},
         {{L"ProgramW6432", L""}},
         {kX86, kX86},
         {kX86, kX86, kX86Common, kX86Common}},
        // One folder, named twice; an environment value of the same name changes nothing outside WoW64.
        {"32-bit Windows",
         {false, false},
         {{CSIDL_PROGRAM_FILES, kNative}, {CSIDL_PROGRAM_FILESX86, kNative},
          {CSIDL_PROGRAM_FILES_COMMON, kNativeCommon}, {CSIDL_PROGRAM_FILES_COMMONX86, kNativeCommon}},
         {{L"ProgramW6432", L"D:\\Elsewhere"}, {L"CommonProgramW6432", L"D:\\Elsewhere\\Common"}},
         {kNative, kNative},
         {kNative, kNative, kNativeCommon, kNativeCommon}},
        // A folder the shell does not know is left out, in every kind of process.
        {"shell without a 32-bit folder",
         {false, false},
         {{CSIDL_PROGRAM_FILES, kNative}, {CSIDL_PROGRAM_FILES_COMMON, kNativeCommon}},
         {},
         {kNative},
         {kNative, kNativeCommon}},
    };
}

}  // namespace

TEST(ProgramFilesFolders, NativeAndThirtyTwoBitFoldersInEveryKindOfProcess) {
    for (const SystemCase& c : Systems()) {
        const FolderLookups lookups = Lookups(c);
        EXPECT_EQ(ProgramFilesFolders(c.platform, lookups, false), c.programFiles) << c.name;
        EXPECT_EQ(ProgramFilesFolders(c.platform, lookups, true), c.withCommonFiles) << c.name;
    }
}

// The three places that use the list: the catalogue's roots, the resolver's folder test and its stop
// directly under a Program Files folder.
TEST(ProgramFilesFolders, CatalogueAndResolverKnowTheNativeFoldersInAThirtyTwoBitProcess) {
    const std::vector<SystemCase> systems = Systems();
    const SystemCase& wow64 = systems[1];
    const ProgramList list(ProgramFilesFolders(wow64.platform, Lookups(wow64), false));
    const CProductResolver resolver({L"C:\\Windows"}, ProgramFilesFolders(wow64.platform, Lookups(wow64), true), {},
                                    [](const std::wstring&) { return std::vector<std::wstring>{L"M32:CATALOGUED"}; });
    struct Case { const wchar_t* folder; bool root; bool programFiles; } cases[] = {
        {L"C:\\PROGRAM FILES", true, true},
        {L"c:\\program files (x86)\\", true, true},
        {L"C:\\Program Files\\Common Files", false, true},
        {L"C:\\Program Files (x86)\\Common Files\\", false, true},
        {L"C:\\Program Files\\Foo", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(list.IsProgramFilesRoot(c.folder), c.root) << c.folder;
        EXPECT_EQ(resolver.IsProgramFilesFolder(c.folder), c.programFiles) << c.folder;
    }
    // An executable directly below a Program Files folder stops before the catalogue is asked.
    std::wstring id;
    EXPECT_FALSE(resolver.ResolveExecutable(L"c:\\program files\\qvfoo\\foo.exe", id));
    EXPECT_FALSE(resolver.ResolveExecutable(L"c:\\program files (x86)\\qvfoo\\foo.exe", id));
    EXPECT_TRUE(resolver.ResolveExecutable(L"c:\\program files\\qvfoo\\sub\\foo.exe", id));
    EXPECT_EQ(id, L"M32:CATALOGUED");
}

// This process's own answers: whatever its bitness, a 64-bit Windows has both folders and a 32-bit one
// names its single folder twice.
TEST(ProgramFilesFolders, ThisProcessKnowsTheFoldersOfItsWindows) {
    const ProcessPlatform platform = CurrentProcessPlatform();
    const Folders folders = ProgramFilesFolders(platform, SystemFolderLookups(), true);
    ASSERT_EQ(folders.size(), 4u);
    const Folders expected = platform.nativeIs64Bit ? Folders{kNative, kX86, kNativeCommon, kX86Common}
                                                    : Folders{kNative, kNative, kNativeCommon, kNativeCommon};
    EXPECT_EQ(folders, expected);
    // The same answer with the process taken for a 32-bit one on this Windows: the environment names
    // the native folders as the shell does.
    if (platform.nativeIs64Bit && !platform.wow64Process) {
        ProcessPlatform wow64 = platform;
        wow64.wow64Process = true;
        EXPECT_EQ(ProgramFilesFolders(wow64, SystemFolderLookups(), true), expected);
    }
}
