/*
 * Checks the registry readers against values written into a scratch key under HKEY_CURRENT_USER,
 * and the user-hive listing against an extra subkey made under HKEY_USERS. Each table test writes
 * every case with Set first, then reads each one back. The fixture creates its key on
 * construction, and SetUp stops the test when that failed. The hive test keeps its guard in an
 * inner scope so the hive is gone before the second listing.
 */
#include "common/RegistryHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "support/ScratchKey.h"
#include "support/UniqueName.h"

using namespace Qorvel;

namespace {

// Lays out text as the raw UTF-16 bytes a REG_SZ value stores. The vector starts zeroed, so with
// withNull the extra unit is the terminator: L"hello" with a null gives (5 + 1) * 2 = 12 bytes.
// For empty text the copy is skipped, leaving only the terminator's two zero bytes or nothing.
std::vector<BYTE> WideBytes(const std::wstring& text, bool withNull) {
    std::vector<BYTE> bytes((text.size() + (withNull ? 1 : 0)) * sizeof(wchar_t), 0);
    if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size() * sizeof(wchar_t));
    return bytes;
}

// Copies the value in native byte order, which on Windows is the little-endian layout REG_DWORD
// expects: 0x41 becomes 41 00 00 00.
std::vector<BYTE> DwordBytes(DWORD value) {
    std::vector<BYTE> bytes(sizeof(value));
    std::memcpy(bytes.data(), &value, sizeof(value));
    return bytes;
}

class RegistryHelpers : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(key_.Valid()) << "cannot create the scratch key"; }
    void Set(const wchar_t* name, DWORD type, const std::vector<BYTE>& data) {
        // A fatal assertion here returns only from Set, so the calling test keeps running after a
        // failed write.
        ASSERT_EQ(::RegSetValueExW(key_.Get(), name, 0, type, data.data(), static_cast<DWORD>(data.size())), ERROR_SUCCESS);
    }
    qvtest::ScratchKey key_{HKEY_CURRENT_USER, L"Software\\" + qvtest::UniqueName(L"QVCommonTest"), 0,
                            qvtest::ScratchKey::Existing::Refuse};
};

}  // namespace

TEST_F(RegistryHelpers, ReadRegistryText) {
    struct Case {
        const wchar_t* name;
        DWORD type;
        std::vector<BYTE> data;
        bool expected;
        std::wstring text;
    };
    // 2048 units are 4096 bytes, exactly the reader's buffer; with a terminator the data grows to
    // 4098 bytes and no longer fits.
    const std::wstring full(2048, L'A');
    // The odd-length value 'A', 0, 'B' yields L"A" because the lone trailing byte is not a whole
    // unit. The DWORD 0x41 reads as 'A' followed by a null, and the multi-string stops at its
    // first terminator. A value that is only a terminator, or all zero bytes, gives empty text and
    // false.
    const Case cases[] = {
        {L"plain", REG_SZ, WideBytes(L"hello", true), true, L"hello"},
        {L"expand", REG_EXPAND_SZ, WideBytes(L"%TEMP%\\x", true), true, L"%TEMP%\\x"},  // not expanded
        {L"multi", REG_MULTI_SZ, WideBytes(std::wstring(L"one\0two\0", 8), true), true, L"one"},
        {L"empty", REG_SZ, WideBytes(L"", true), false, L""},
        {L"nulls", REG_BINARY, std::vector<BYTE>(8, 0), false, L""},
        {L"dword", REG_DWORD, DwordBytes(0x41), true, L"A"},  // any type is read as text
        {L"no terminator", REG_SZ, WideBytes(L"abc", false), true, L"abc"},
        // Data filling the whole 4096-byte buffer without a null: read up to the buffer's end, not past it.
        {L"full, no null", REG_BINARY, WideBytes(full, false), true, full},
        {L"full with null", REG_SZ, WideBytes(std::wstring(2047, L'B'), true), true, std::wstring(2047, L'B')},
        {L"odd length", REG_BINARY, std::vector<BYTE>{'A', 0, 'B'}, true, L"A"},
        {L"too long", REG_SZ, WideBytes(full, true), false, L""},  // 4098 bytes
    };
    for (const Case& c : cases) Set(c.name, c.type, c.data);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        // Starts with other text so each case also shows that the reader replaces out, and empties
        // it on failure.
        std::wstring out = L"previous";
        EXPECT_EQ(ReadRegistryText(key_.Get(), c.name, out), c.expected);
        EXPECT_EQ(out.size(), c.text.size());
        EXPECT_EQ(out, c.text);
    }
    // The same as a string: some systems keep room for a terminator they add and call it too long; either
    // way nothing past the buffer is read.
    Set(L"full string, no null", REG_SZ, WideBytes(full, false));
    std::wstring out = L"previous";
    if (ReadRegistryText(key_.Get(), L"full string, no null", out))
        EXPECT_EQ(out, full);
    else
        EXPECT_EQ(out, L"");
}

TEST_F(RegistryHelpers, ReadRegistryTextMissingAndDefaultValue) {
    std::wstring out = L"previous";
    EXPECT_FALSE(ReadRegistryText(key_.Get(), L"missing", out));
    EXPECT_EQ(out, L"");
    out = L"previous";
    EXPECT_FALSE(ReadRegistryText(key_.Get(), nullptr, out));  // no default value yet
    EXPECT_EQ(out, L"");
    Set(nullptr, REG_SZ, WideBytes(L"default text", true));
    EXPECT_TRUE(ReadRegistryText(key_.Get(), nullptr, out));
    EXPECT_EQ(out, L"default text");
}

TEST_F(RegistryHelpers, ReadRegistryFlag) {
    struct Case {
        const wchar_t* name;
        DWORD type;
        std::vector<BYTE> data;
        bool expected;
    };
    // Only a nonzero 4-byte REG_DWORD counts as set. The same bytes under REG_BINARY or
    // REG_DWORD_BIG_ENDIAN, the text "1" and an 8-byte REG_QWORD all read false.
    const Case cases[] = {
        {L"one", REG_DWORD, DwordBytes(1), true},
        {L"all bits", REG_DWORD, DwordBytes(0xFFFFFFFFu), true},
        {L"zero", REG_DWORD, DwordBytes(0), false},
        {L"binary", REG_BINARY, DwordBytes(1), false},
        {L"big endian", REG_DWORD_BIG_ENDIAN, DwordBytes(1), false},
        {L"text", REG_SZ, WideBytes(L"1", true), false},
        {L"qword", REG_QWORD, std::vector<BYTE>{1, 0, 0, 0, 0, 0, 0, 0}, false},  // does not fit 4 bytes
    };
    for (const Case& c : cases) Set(c.name, c.type, c.data);
    for (const Case& c : cases) EXPECT_EQ(ReadRegistryFlag(key_.Get(), c.name), c.expected) << testing::PrintToString(std::wstring(c.name));
    EXPECT_FALSE(ReadRegistryFlag(key_.Get(), L"missing"));
}

TEST(RegistryHelpersUsers, ListUserHivesSeesAnExtraHive) {
    const std::wstring sid = L"S-1-5-21-4242-4242-" + std::to_wstring(::GetCurrentProcessId());
    std::vector<std::wstring> listed;
    {
        qvtest::ScratchKey hive(HKEY_USERS, sid, 0, qvtest::ScratchKey::Existing::Refuse);
        ASSERT_TRUE(hive.Valid()) << "cannot create a subkey of HKEY_USERS";
        listed = ListUserHives();

        // The names and their order are those of the key's own enumeration.
        qv::RegKey users;
        ASSERT_EQ(users.Open(HKEY_USERS, L"", KEY_READ), ERROR_SUCCESS);
        std::vector<std::wstring> enumerated;
        // RegEnumKeyExW takes the buffer size in and gives back the name's length without its
        // null, so length is reset for each index. The loop ends at the first error, normally the
        // end of the list.
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
            DWORD length = 256;
            if (::RegEnumKeyExW(users.Get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            enumerated.emplace_back(name, length);
        }
        EXPECT_EQ(listed, enumerated);
    }
    EXPECT_NE(std::find(listed.begin(), listed.end(), sid), listed.end());
    EXPECT_NE(std::find(listed.begin(), listed.end(), L".Default"), listed.end());
    EXPECT_GE(listed.size(), 3u);

    std::vector<std::wstring> after = ListUserHives();
    EXPECT_EQ(std::find(after.begin(), after.end(), sid), after.end());
    // Exactly one entry fewer shows that the guard removed the hive and that nothing else changed
    // in between.
    EXPECT_EQ(after.size(), listed.size() - 1);
}
