/*
 * Tests of the registry guard against the current user's hive. Each test builds keys below one
 * shared parent, lets a ScratchKey go out of scope, and then reads the registry directly through
 * KeyExists and ValueText. ExistingKey creates a key before any guard does, with a value Kept of
 * "earlier", so each test can tell what the guard must remove, what it must restore and what it
 * must leave alone. UniqueName gives each test's keys a name that no other run uses at the same
 * time.
 */
#include "support/ScratchKey.h"
#include "support/UniqueName.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using qvtest::ScratchKey;

const std::wstring kParent = L"Software\\QvScratchKeyTest";

// Opening with read access is enough to tell whether the key is there; any failure to open counts
// as absent, not only a missing key.
bool KeyExists(const std::wstring& path) {
    qv::RegKey key;
    return key.Open(HKEY_CURRENT_USER, path.c_str(), KEY_READ) == ERROR_SUCCESS;
}

// The value's text, or "<none>".
std::wstring ValueText(const std::wstring& path, const wchar_t* name) {
    // The buffer holds 64 characters, but one is held back from the size given, so the text stays
    // terminated even when the value fills the buffer.
    wchar_t text[64] = {};
    DWORD bytes = sizeof(text) - sizeof(wchar_t);
    if (::RegGetValueW(HKEY_CURRENT_USER, path.c_str(), name, RRF_RT_REG_SZ, nullptr, text, &bytes) != ERROR_SUCCESS)
        return L"<none>";
    return text;
}

// A key of "somebody else's" that exists before the guard and is removed by the test.
class ExistingKey {
public:
    explicit ExistingKey(const std::wstring& path) : path_(path) {
        // A failed creation is recorded here, and every test checks Valid before it goes on.
        EXPECT_EQ(ERROR_SUCCESS, key_.Create(HKEY_CURRENT_USER, path.c_str(), KEY_ALL_ACCESS));
        const std::wstring earlier = L"earlier";
        ::RegSetValueExW(key_.Get(), L"Kept", 0, REG_SZ, reinterpret_cast<const BYTE*>(earlier.c_str()),
                         static_cast<DWORD>((earlier.size() + 1) * sizeof(wchar_t)));
    }
    ~ExistingKey() {
        // The handle is closed first, so this object holds no handle into the tree it deletes.
        key_.Reset();
        ::RegDeleteTreeW(HKEY_CURRENT_USER, path_.c_str());
    }
    bool Valid() const { return static_cast<bool>(key_); }

private:
    std::wstring path_;
    qv::RegKey key_;
};

TEST(ScratchKey, RemovesOnlyThePartOfThePathThatWasMissing) {
    // The unique name cannot exist before the guard, while kParent is made by ExistingKey: the
    // path top\a\b splits into an existing part and a missing part that begins at top.
    const std::wstring top = kParent + L"\\" + qvtest::UniqueName(L"missing");
    ExistingKey parent(kParent);
    ASSERT_TRUE(parent.Valid());
    {
        ScratchKey key(HKEY_CURRENT_USER, top + L"\\a\\b");
        ASSERT_TRUE(key.Valid());
        // 2 * sizeof(wchar_t) is the byte count of L"x" together with its terminator.
        EXPECT_TRUE(key.SetValue(L"v", REG_SZ, L"x", 2 * sizeof(wchar_t)));
        EXPECT_TRUE(KeyExists(top + L"\\a\\b"));
    }
    EXPECT_FALSE(KeyExists(top)) << "the first missing part goes with all below it";
    EXPECT_TRUE(KeyExists(kParent)) << "what existed before stays";
    // The guard never wrote into kParent, so the value ExistingKey put there must be untouched.
    EXPECT_EQ(ValueText(kParent, L"Kept"), L"earlier");
}

// Wine 8 takes subkey names of 256 characters (Windows stops at 255). The keys listed after such a name
// go with the tree as well: an enumeration that stopped at the name it could not hold left them, and the
// tree with them.
TEST(ScratchKey, RemovesATreeWithTheLongestSubkeyNamesThePlatformTakes) {
    const std::wstring top = kParent + L"\\" + qvtest::UniqueName(L"long");
    ExistingKey parent(kParent);
    ASSERT_TRUE(parent.Valid());
    // Which lengths can be created differs between platforms, so the count only goes into the
    // failure message.
    unsigned made = 0;
    {
        ScratchKey key(HKEY_CURRENT_USER, top);
        ASSERT_TRUE(key.Valid());
        // The lengths are 255, 256 and 257 characters of K; a creation the platform refuses is
        // skipped.
        for (size_t length : {255u, 256u, 257u}) {
            qv::RegKey child;
            if (child.Create(key.Get(), std::wstring(length, L'K').c_str(), KEY_ALL_ACCESS) == ERROR_SUCCESS) ++made;
        }
        qv::RegKey after;
        // This creation must succeed; if it fails, ASSERT leaves the scope and the guard still
        // removes whatever was made.
        ASSERT_EQ(after.Create(key.Get(), L"Z listed after the long names", KEY_ALL_ACCESS), ERROR_SUCCESS);
    }
    EXPECT_FALSE(KeyExists(top)) << made << " subkeys with long names were made";
}

TEST(ScratchKey, GivesAnExistingKeyItsValuesBack) {
    const std::wstring path = kParent + L"\\" + qvtest::UniqueName(L"existing");
    ExistingKey existing(path);
    ASSERT_TRUE(existing.Valid());
    {
        // The path exists already, so the guard creates nothing and only remembers the values it
        // overwrites.
        ScratchKey key(HKEY_CURRENT_USER, path);
        ASSERT_TRUE(key.Valid());
        // Kept is written twice, so the guard must restore the data from before the first write,
        // not from between the writes; Added did not exist, so it must be deleted.
        key.Text(L"Kept", L"changed").Text(L"Kept", L"changed twice").Text(L"Added", L"new");
        ASSERT_EQ(ValueText(path, L"Kept"), L"changed twice");
        ASSERT_EQ(ValueText(path, L"Added"), L"new");
    }
    EXPECT_TRUE(KeyExists(path));
    EXPECT_EQ(ValueText(path, L"Kept"), L"earlier") << "an overwritten value gets its earlier data back";
    EXPECT_EQ(ValueText(path, L"Added"), L"<none>") << "a value the guard added goes";
}

TEST(ScratchKey, RefusingLeavesAnExistingKeyAlone) {
    const std::wstring path = kParent + L"\\" + qvtest::UniqueName(L"refused");
    ExistingKey existing(path);
    ASSERT_TRUE(existing.Valid());
    {
        // With Refuse and a key that already exists, the guard does not open it.
        ScratchKey key(HKEY_CURRENT_USER, path, 0, ScratchKey::Existing::Refuse);
        EXPECT_FALSE(key.Valid());
        // With no key held, SetValue fails instead of writing.
        EXPECT_FALSE(key.SetValue(L"Kept", REG_SZ, L"x", 2 * sizeof(wchar_t)));
    }
    EXPECT_EQ(ValueText(path, L"Kept"), L"earlier");

    const std::wstring fresh = kParent + L"\\" + qvtest::UniqueName(L"fresh");
    {
        // Refuse applies only to keys that exist, so a missing key is created and later removed.
        ScratchKey key(HKEY_CURRENT_USER, fresh, 0, ScratchKey::Existing::Refuse);
        EXPECT_TRUE(key.Valid()) << "a key that did not exist is taken";
    }
    EXPECT_FALSE(KeyExists(fresh));
}

}  // namespace
