/*
 * Tests the shared program manager that GetProgramManager hands out. The fixture writes Uninstall
 * registrations in the 32-bit machine view and points the catalogue folder at a temporary folder.
 * The tests then check lookups by executable path, that one instance lives only while something
 * holds it, and that concurrent first calls build it once. They also check how it behaves with no
 * catalogue folder or with the real common application data folder. GetProgramManager(false) only
 * returns an instance already held, and GetProgramManager(true) builds one when none is held.
 */
#include "catalogue/ProgramManager.h"
#include "catalogue/UninstallKeys.h"

#include "CatalogueFolderGuard.h"
#include "support/ScratchKey.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace Qorvel;
using qvtest::ScratchKey;

namespace {

constexpr const wchar_t* kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

class ProgramManagerTest : public testing::Test {
protected:
    void SetUp() override {
        // The tests count constructions and expect the next GetProgramManager(true) to build from
        // this fixture's keys, so no instance may survive from an earlier test.
        ASSERT_FALSE(GetProgramManager(false)) << "an instance is still held from elsewhere";
        // Two registrations named Qv Foo: the one with WindowsInstaller 1 is folded as a child
        // under the setup one, so its location C:\Qv\Child is never matched.
        Program(L"QvFooSetup", L"Qv Foo").Text(L"InstallLocation", L"C:\\PROGRAM FILES\\QvFoo");
        Program(L"QvFooMsi", L"Qv Foo").Dword(L"WindowsInstaller", 1).Text(L"InstallLocation", L"C:\\Qv\\Child\\");
        // The same folder is written with different case and trailing backslash; a lookup returns
        // only the first of the two in catalogue order.
        Program(L"QvFirst", L"Qv First").Text(L"InstallLocation", L"c:\\qv\\shared\\");
        Program(L"QvSecond", L"Qv Second").Text(L"InstallLocation", L"C:\\Qv\\Shared");
        // A bare Program Files folder as install location is cleared, so root.exe finds nothing.
        Program(L"QvRoot", L"Qv Root").Text(L"InstallLocation", L"C:\\Program Files\\");
    }
    ScratchKey& Program(const std::wstring& name, const wchar_t* displayName) {
        // Each key is held through a unique_ptr so the reference returned stays valid when keys_
        // grows; KEY_WOW64_32KEY puts it in the view whose identifiers start with M32:.
        keys_.emplace_back(new ScratchKey(HKEY_LOCAL_MACHINE, kUninstall + name, KEY_WOW64_32KEY));
        keys_.back()->Text(L"DisplayName", displayName);
        return *keys_.back();
    }
    // Declaration order matters: temp_ exists before guard_ is built from its path, and keys_ is
    // destroyed first, so the registrations go before the guard and the folder.
    qvtest::TempFolder temp_;
    qvtest::CatalogueFolderGuard guard_{temp_.Path()};
    std::vector<std::unique_ptr<ScratchKey>> keys_;
};

std::vector<std::wstring> One(const wchar_t* id) { return {id}; }

}  // namespace

TEST_F(ProgramManagerTest, FindsTheFirstTopLevelEntryInstalledExactlyInTheFolder) {
    auto manager = GetProgramManager(true);
    ASSERT_TRUE(manager);
    EXPECT_TRUE(manager->IsCatalogueDatabaseOpen());
    // The cache file is expected at <temp>\Norvane\Velk\QVProgManagerCache.10.qvdb below the
    // guarded folder.
    EXPECT_EQ(manager->CacheDatabasePath(), temp_.Path() + L"\\Norvane\\Velk\\QVProgManagerCache.10.qvdb");
    struct Case { const wchar_t* path; std::vector<std::wstring> ids; } cases[] = {
        {L"C:\\Program Files\\QvFoo\\foo.exe", One(L"M32:QVFOOSETUP")},  // case ignored, backslash added
        {L"c:\\program files\\qvfoo\\sub\\foo.exe", {}},                 // subfolders do not match
        {L"C:\\Qv\\Shared\\tool.exe", One(L"M32:QVFIRST")},              // the first of two in catalogue order
        {L"C:\\Qv\\Child\\child.exe", {}},                               // folded children are not searched
        {L"C:\\Program Files\\root.exe", {}},                            // the bare Program Files folder was cleared
        {L"C:\\Qv\\Shared\\runme", {}},                                  // no dot in the file name
        {L"C:\\Qv\\Shared.d\\runme", {}},                                // a dot only in the folder: still the folder
        {L"tool.exe", {}},
        {L"", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(manager->FindProgramsByExecutable(c.path), c.ids) << c.path;
}

TEST_F(ProgramManagerTest, LivesAsLongAsItIsHeld) {
    // The count runs across the whole process, so it is compared with the value read here rather
    // than with zero.
    const long before = CProgramManager::ConstructionCount();
    auto first = GetProgramManager(true);
    auto second = GetProgramManager(true);
    EXPECT_EQ(first.get(), second.get());
    EXPECT_EQ(GetProgramManager(false).get(), first.get());
    EXPECT_EQ(first->shared_from_this().get(), first.get());
    EXPECT_EQ(CProgramManager::ConstructionCount(), before + 1);
    first.reset();
    second.reset();
    // Once both holders reset, asking without creating gives null: the instance is gone.
    EXPECT_FALSE(GetProgramManager(false));
    auto third = GetProgramManager(true);  // built anew
    EXPECT_EQ(CProgramManager::ConstructionCount(), before + 2);
}

TEST_F(ProgramManagerTest, TwoThreadsAskingAtOnceGetOneInstanceBuiltOnce) {
    const long before = CProgramManager::ConstructionCount();
    std::shared_ptr<CProgramManager> results[4];
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (auto& result : results)
        threads.emplace_back([&ready, &result] {
            // Each thread counts itself in and spins until all four have, so the four first calls
            // land as close together as possible.
            ++ready;
            while (ready.load() < 4) std::this_thread::yield();
            result = GetProgramManager(true);
        });
    for (auto& t : threads) t.join();
    for (const auto& result : results) EXPECT_EQ(result.get(), results[0].get());
    EXPECT_TRUE(results[0]);
    EXPECT_EQ(CProgramManager::ConstructionCount(), before + 1);
}

TEST_F(ProgramManagerTest, LookupsFromSeveralThreadsRunTogether) {
    auto manager = GetProgramManager(true);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                // Four threads each make 2,000 lookups through the held instance and through a
                // fresh GetProgramManager(true), which must give that same instance; a wrong
                // answer or any result for the unknown folder counts as wrong.
                if (manager->FindProgramsByExecutable(L"C:\\Qv\\Shared\\x.exe") != One(L"M32:QVFIRST")) ++wrong;
                if (!GetProgramManager(true)->FindProgramsByExecutable(L"C:\\Qv\\None\\x.exe").empty()) ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ProgramManagerNoFolder, WorksWithoutDatabases) {
    // An empty catalogue folder leaves no cache path and no catalogue database, yet the registry
    // lookup still works.
    qvtest::CatalogueFolderGuard guard(L"");
    ScratchKey key(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"QvAlone", KEY_WOW64_64KEY);
    key.Text(L"DisplayName", L"Qv Alone").Text(L"InstallLocation", L"D:\\Alone");
    auto manager = GetProgramManager(true);
    ASSERT_TRUE(manager);
    EXPECT_TRUE(manager->CacheDatabasePath().empty());
    EXPECT_FALSE(manager->IsCatalogueDatabaseOpen());
    // Written in the 64-bit view: on a 32-bit Windows that is the one machine view, walked as "M32:".
    const std::wstring expected = IsNative64BitSystem() ? L"M64:QVALONE" : L"M32:QVALONE";
    EXPECT_EQ(manager->FindProgramsByExecutable(L"d:\\alone\\a.exe"), std::vector<std::wstring>{expected});
}

// The real location once: the files go where the suite keeps them, and what this test created goes again.
TEST(ProgramManagerRealFolder, CreatesTheFilesInTheCommonApplicationDataFolder) {
    wchar_t buffer[MAX_PATH] = {};
    ASSERT_TRUE(SUCCEEDED(::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, buffer)));
    const std::wstring common = buffer;
    const std::wstring norvane = common + L"\\Norvane", velk = norvane + L"\\Velk";
    const std::wstring files[] = {velk + L"\\QVProgMan.10.qvdb", velk + L"\\QVProgManagerCache.10.qvdb"};
    auto exists = [](const std::wstring& p) { return ::GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; };
    // What existed beforehand is recorded so the cleanup removes only what this test created; the
    // Cleanup destructor runs even when an ASSERT returns early.
    const bool hadNorvane = exists(norvane), hadVelk = exists(velk);
    const bool hadFile[] = {exists(files[0]), exists(files[1])};
    struct Cleanup {
        std::function<void()> run;
        ~Cleanup() { run(); }
    } cleanup{[&] {
        for (int i = 0; i < 2; ++i)
            if (!hadFile[i]) ::DeleteFileW(files[i].c_str());
        // Folders go after the files, child before parent, since RemoveDirectoryW removes only
        // empty folders.
        if (!hadVelk) ::RemoveDirectoryW(velk.c_str());
        if (!hadNorvane) ::RemoveDirectoryW(norvane.c_str());
    }};
    {
        auto manager = GetProgramManager(true);
        ASSERT_TRUE(manager);
        EXPECT_EQ(manager->CacheDatabasePath(), files[1]);
        EXPECT_TRUE(manager->IsCatalogueDatabaseOpen());
    }
    // Checked after the inner block has released the manager's last holder.
    EXPECT_TRUE(exists(files[0]));
    EXPECT_TRUE(exists(files[1]));
}
