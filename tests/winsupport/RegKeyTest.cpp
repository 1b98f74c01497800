/*
 * Exercises qv::RegKey on a scratch key under HKEY_CURRENT_USER named after the process id. Each
 * test removes the key through a scope_exit guard, even when an assertion ends the test early. One
 * test shows that failed Open or Create calls leave the held handle unchanged and still usable.
 * The other shows that a successful Open closes the key it replaces, and that Release hands the
 * handle out without closing it.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "winsupport/RegKey.h"
#include "winsupport/ScopeExit.h"

namespace qvtest {
namespace {

// A scratch key of this process under HKEY_CURRENT_USER\Software, removed again by the test.
std::wstring ScratchPath() { return L"Software\\QvWinsupportTest-" + std::to_wstring(::GetCurrentProcessId()); }

// A handle counts as usable when RegQueryInfoKeyW succeeds on it; on a closed handle the call
// fails, which is how the tests tell a closed key from a leaked one.
bool KeyUsable(HKEY key) {
    DWORD subkeys = 0;
    return ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr) == ERROR_SUCCESS;
}

TEST(RegKeyTest, AFailedOpenOrCreateLeavesTheHeldKeyOpenAndUnchanged) {
    const std::wstring path = ScratchPath();
    auto removeScratch = qv::scope_exit([&path] { ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str()); });
    qv::RegKey key;
    DWORD disposition = 0;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, path.c_str(), KEY_READ | KEY_WRITE, &disposition), ERROR_SUCCESS);
    // REG_CREATED_NEW_KEY shows the scratch key did not exist before, so nothing left by an
    // earlier run affects the cases.
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
    const HKEY held = key.Get();

    struct Case {
        const char* name;
        LONG (*attempt)(qv::RegKey&, const std::wstring&);
    };
    // Each attempt fails in a different way: a path that does not exist, and a null parent for
    // Open and for Create. After each one the same HKEY must still be held.
    const Case cases[] = {
        {"open of a missing subkey",
         [](qv::RegKey& k, const std::wstring& p) {
             return k.Open(HKEY_CURRENT_USER, (p + L"\\missing").c_str(), KEY_READ);
         }},
        {"open under a closed parent",
         [](qv::RegKey& k, const std::wstring&) { return k.Open(nullptr, L"Software", KEY_READ); }},
        {"create under a closed parent",
         [](qv::RegKey& k, const std::wstring&) { return k.Create(nullptr, L"Software", KEY_READ); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(c.attempt(key, path), ERROR_SUCCESS);
        EXPECT_EQ(key.Get(), held);
        EXPECT_TRUE(KeyUsable(key.Get()));
    }
}

TEST(RegKeyTest, ASuccessfulOpenReplacesAndClosesTheKeyHeldBefore) {
    const std::wstring path = ScratchPath();
    auto removeScratch = qv::scope_exit([&path] { ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str()); });
    qv::RegKey key;
    ASSERT_EQ(key.Create(HKEY_CURRENT_USER, path.c_str(), KEY_READ | KEY_WRITE), ERROR_SUCCESS);
    const HKEY first = key.Get();
    ASSERT_EQ(key.Open(HKEY_CURRENT_USER, path.c_str(), KEY_READ), ERROR_SUCCESS);
    EXPECT_TRUE(KeyUsable(key.Get()));
    EXPECT_FALSE(KeyUsable(first));  // the earlier key was closed, not leaked
    // Release empties the owner without closing, so the caller must close the returned key itself.
    HKEY released = key.Release();
    EXPECT_FALSE(key);
    EXPECT_TRUE(KeyUsable(released));
    ::RegCloseKey(released);
}

}  // namespace
}  // namespace qvtest
