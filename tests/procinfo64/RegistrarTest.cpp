// The registry script runner against a scratch root in place of HKEY_CLASSES_ROOT.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "PiSupport.h"
#include "Registrar.h"
#include "winsupport/RegKey.h"

using namespace ondrix;

namespace {

using registrar::CRegistrar;

// The tests write only below this key under HKEY_CURRENT_USER. SetUp points the runner's classes
// root at it.
const wchar_t kScratch[] = L"Software\\QvRegistrarTest";

class RegistrarTest : public testing::Test {
protected:
    void SetUp() override {
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
        // The tree was deleted just before this, so leftovers from an interrupted run cannot
        // satisfy the Exists checks.
        ASSERT_EQ(ERROR_SUCCESS, root_.Create(HKEY_CURRENT_USER, kScratch, KEY_ALL_ACCESS));
        scripts_.SetClassesRoot(root_.Get());
    }
    void TearDown() override {
        // The handle is closed before the tree it points into is deleted.
        root_.Reset();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, kScratch);
    }
    bool Exists(const std::wstring& key) const { return qvtest::KeyExists(root_.Get(), key); }
    std::wstring Value(const std::wstring& key, const wchar_t* name = nullptr) const {
        return qvtest::ReadString(root_.Get(), key, name);
    }

    qv::RegKey root_;
    CRegistrar scripts_;
};

TEST_F(RegistrarTest, KeysValuesAndReplacements) {
    // The replacement text contains a doubled apostrophe, which comes out single in the stored
    // value. It is given as "Module" but used as %MODULE%, so replacement names match regardless
    // of case.
    scripts_.AddReplacement(L"Module", L"\"C:\\it''s\\x.exe\"");
    scripts_.AddReplacement(L"APPID", L"{AB}");
    // The script exercises a quoted key name with spaces, a default value, named values through
    // val, a DWORD written in hex, and %% for a literal percent sign.
    const std::wstring script = LR"(HKCR
{
    NoRemove Parent
    {
        'Name With Space' = s 'it''s %APPID%'
        {
            val Named = s '%MODULE%'
            val Number = d '0x10'
            Sub = s '100%% sure'
        }
    }
})";
    ASSERT_EQ(S_OK, scripts_.RegisterScript(script));
    // Trace: 'it''s %APPID%' becomes it's plus the replacement {AB}, giving "it's {AB}".
    EXPECT_EQ(L"it's {AB}", Value(L"Parent\\Name With Space"));
    EXPECT_EQ(L"\"C:\\it's\\x.exe\"", Value(L"Parent\\Name With Space", L"Named"));
    EXPECT_EQ(L"100% sure", Value(L"Parent\\Name With Space\\Sub"));
    DWORD number = 0, size = sizeof number;
    EXPECT_EQ(ERROR_SUCCESS, ::RegGetValueW(root_.Get(), L"Parent\\Name With Space", L"Number", RRF_RT_REG_DWORD,
                                            nullptr, &number, &size));
    // The DWORD given as '0x10' is parsed as hex, giving 16.
    EXPECT_EQ(16u, number);

    ASSERT_EQ(S_OK, scripts_.UnregisterScript(script));
    EXPECT_FALSE(Exists(L"Parent\\Name With Space"));
    EXPECT_TRUE(Exists(L"Parent"));  // NoRemove
}

TEST_F(RegistrarTest, EscapeDoublesApostrophes) {
    // Each apostrophe is doubled: a'b''c has three, so two become four and the one becomes two. An
    // empty input stays empty.
    EXPECT_EQ(L"a''b''''c", registrar::EscapeForScript(L"a'b''c"));
    EXPECT_EQ(L"", registrar::EscapeForScript(L""));
}

TEST_F(RegistrarTest, ScriptsThatDoNotParseWriteNothing) {
    for (const wchar_t* script : {
             L"HKCR { A = s 'unterminated }",
             L"HKCR { A = s 'x' ",                 // no closing brace
             L"NOWHERE { A }",                     // unknown root
             L"HKCR { A = q 'x' }",                // unknown value type
             L"HKCR { A { val = s 'x' } }",        // a value without a name
             L"HKCR { A = s '%UNKNOWN%' }",        // replacement not given
             L"HKCR { A = d 'twelve' }",
         }) {
        // Every malformed script is reported as DISP_E_EXCEPTION, and no key A is left behind.
        EXPECT_EQ(DISP_E_EXCEPTION, scripts_.RegisterScript(script)) << script;
        EXPECT_FALSE(Exists(L"A")) << script;
    }
}

TEST_F(RegistrarTest, FailedWriteUndoesWhatTheScriptWrote) {
    // 300 characters is more than the 255 that a registry key name may hold, so the write of this
    // key fails after First and Inner are written.
    const std::wstring tooLong(300, L'k');  // longer than any key name may be
    const std::wstring script = L"HKCR { First = s 'one' { Inner = s 'two' } Second { " + tooLong + L" = s 'x' } }";
    const HRESULT hr = scripts_.RegisterScript(script);
    EXPECT_TRUE(FAILED(hr));
    // A failed write is reported with its own failure code, not the parse error code, and First is
    // gone afterwards, so the runner removed what it had written.
    EXPECT_NE(DISP_E_EXCEPTION, hr);
    EXPECT_FALSE(Exists(L"First"));
    EXPECT_FALSE(Exists(L"Second"));
}

// Mine gets a foreign subkey after registration. Other holds a CLSID key two levels down.
TEST_F(RegistrarTest, UnregistrationKeepsKeysWithForeignSubkeysAndWellKnownRoots) {
    const std::wstring script = L"HKCR { CLSID { Mine = s 'x' { Sub = s 'y' } } Other = s 'z' { CLSID = s 'w' } }";
    ASSERT_EQ(S_OK, scripts_.RegisterScript(script));
    qv::RegKey foreign;
    ASSERT_EQ(ERROR_SUCCESS, foreign.Create(root_.Get(), L"CLSID\\Mine\\Theirs", KEY_WRITE));
    foreign.Reset();
    ASSERT_EQ(S_OK, scripts_.UnregisterScript(script));
    EXPECT_TRUE(Exists(L"CLSID\\Mine\\Theirs"));
    EXPECT_FALSE(Exists(L"CLSID\\Mine\\Sub"));
    EXPECT_TRUE(Exists(L"CLSID"));   // well known directly under the root, even without NoRemove
    EXPECT_FALSE(Exists(L"Other"));  // a "CLSID" deeper down is an ordinary key
}

// ForceRemove deletes Forced with its old subkey before writing it again. Delete removes Gone
// entirely.
TEST_F(RegistrarTest, ForceRemoveAndDeleteClearTheKeyFirst) {
    qv::RegKey setup;
    ASSERT_EQ(ERROR_SUCCESS, setup.Create(root_.Get(), L"Forced\\Old", KEY_WRITE));
    ASSERT_EQ(ERROR_SUCCESS, setup.Create(root_.Get(), L"Gone\\Old", KEY_WRITE));
    setup.Reset();
    ASSERT_EQ(S_OK, scripts_.RegisterScript(L"HKCR { ForceRemove Forced = s 'new' { New } Delete Gone }"));
    EXPECT_FALSE(Exists(L"Forced\\Old"));
    EXPECT_TRUE(Exists(L"Forced\\New"));
    EXPECT_EQ(L"new", Value(L"Forced"));
    EXPECT_FALSE(Exists(L"Gone"));
}

TEST(RegistrarPerUser, HkcrMapsToTheUsersClasses) {
    const std::wstring name = L"QvRegistrarPerUserTest";
    qvtest::KeyTreeGuard userGuard(HKEY_CURRENT_USER, L"Software\\Classes\\" + name);
    qvtest::KeyTreeGuard machineGuard(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + name);
    CRegistrar scripts;
    // Per-user mode maps HKCR to HKEY_CURRENT_USER\Software\Classes. The checks confirm that
    // nothing reaches the machine classes and that unregistration leaves Software\Classes itself
    // in place.
    scripts.SetPerUser(true);
    const std::wstring script = L"HKCR { " + name + L" = s 'v' { Sub = s 'w' } }";
    ASSERT_EQ(S_OK, scripts.RegisterScript(script));
    EXPECT_EQ(L"w", qvtest::ReadString(HKEY_CURRENT_USER, L"Software\\Classes\\" + name + L"\\Sub", nullptr));
    EXPECT_FALSE(qvtest::KeyExists(HKEY_LOCAL_MACHINE, L"Software\\Classes\\" + name));
    ASSERT_EQ(S_OK, scripts.UnregisterScript(script));
    EXPECT_FALSE(qvtest::KeyExists(HKEY_CURRENT_USER, L"Software\\Classes\\" + name));
    EXPECT_TRUE(qvtest::KeyExists(HKEY_CURRENT_USER, L"Software\\Classes"));
}

}  // namespace
