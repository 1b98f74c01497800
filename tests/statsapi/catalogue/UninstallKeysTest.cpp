/*
 * Tests how Uninstall registrations are read into a ProgramList. ReadUninstallKey walks one opened
 * key under an identifier prefix, so the first tests point it at a private key under
 * HKEY_CURRENT_USER and check each field, size limits, the folding of installer entries and the
 * parsing of install dates. EnumerateUninstallKeys walks the machine views and every user's key.
 * RefreshCatalogue adds installer packages from the Installer UserData keys. A CRegistryView with
 * a recording opener shows that each subkey is opened in the walk's view. Identifiers are the
 * prefix followed by the key name in upper case.
 */
#include "catalogue/RefreshCatalogue.h"
#include "catalogue/UninstallKeys.h"
#include "common/TimeHelpers.h"

#include "support/ScratchKey.h"
#include "TwoViewProducts.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Qorvel;
using qvtest::SubKey;
using qvtest::ScratchKey;

namespace {

// Returns the first entry with that identifier, or null; the pointer is into entries, so it is
// usable only while that vector is unchanged.
const ProgramEntry* Find(const std::vector<ProgramEntry>& entries, const std::wstring& id) {
    for (const auto& e : entries)
        if (e.identifier == id) return &e;
    return nullptr;
}

// Counts matches rather than finding one, so a walk can be shown to list a key exactly once, or
// not at all.
size_t Count(const std::vector<ProgramEntry>& entries, const std::wstring& id) {
    size_t n = 0;
    for (const auto& e : entries) n += e.identifier == id;
    return n;
}

// A private key that ReadUninstallKey is pointed at directly.
class PrivateUninstallKey : public testing::Test {
protected:
    std::vector<ProgramEntry> Read(const wchar_t* prefix = L"M32:") {
        // The two roots make an InstallLocation that names either Program Files folder count as a
        // root, which the Rooted case expects to be cleared.
        ProgramList list({L"C:\\Program Files", L"C:\\Program Files (x86)"});
        ReadUninstallKey(prefix, key_.Get(), list);
        return list.entries;
    }
    // A null display name writes no DisplayName value at all, unlike the empty value of the
    // EmptyName case; neither gives an entry.
    SubKey Program(const std::wstring& name, const wchar_t* displayName) {
        SubKey k(key_.Get(), name);
        if (displayName) k.Text(L"DisplayName", displayName);
        return k;
    }
    ScratchKey key_{HKEY_CURRENT_USER, L"Software\\QvCatalogueTest\\Uninstall"};
};

}  // namespace

TEST_F(PrivateUninstallKey, FillsTheRecordFromTheValues) {
    // Key {abc} becomes M32:{ABC}, and because WindowsInstaller is 1 its product code is taken
    // from the key name in upper case.
    Program(L"{abc}", L"Foo Suite")
        .Text(L"DisplayVersion", L"2.1")
        .Text(L"DisplayIcon", L"C:\\Foo\\foo.exe,1")
        .Text(L"InstallDate", L"20130512")
        .Text(L"InstallLocation", L"C:\\Foo\\")
        .Text(L"UninstallString", L"C:\\Foo\\uninst.exe")
        .Text(L"Publisher", L"Foo Inc.")
        .Dword(L"WindowsInstaller", 1);
    Program(L"Hidden1", L"Hidden one").Dword(L"SystemComponent", 1);
    // ParentDisplayName alone marks the entry hidden, even with SystemComponent 0.
    Program(L"Hidden2", L"Hidden two").Text(L"ParentDisplayName", L"Foo Suite").Dword(L"SystemComponent", 0);
    Program(L"Rooted", L"Rooted").Text(L"InstallLocation", L"c:\\PROGRAM FILES (X86)");
    Program(L"NoName", nullptr).Text(L"Publisher", L"x");
    Program(L"EmptyName", L"");
    // Values of the wrong type: WindowsInstaller as text and SystemComponent as binary are
    // ignored, while Publisher as a DWORD is still read as text.
    Program(L"WrongTypes", L"Wrong types")
        .Text(L"WindowsInstaller", L"1")
        .Raw(L"SystemComponent", REG_BINARY, "\x01\x00\x00\x00", 4)
        .Dword(L"Publisher", 7);

    const auto entries = Read();
    const ProgramEntry* foo = Find(entries, L"M32:{ABC}");
    ASSERT_TRUE(foo);
    EXPECT_EQ(foo->displayName, L"Foo Suite");
    EXPECT_EQ(foo->displayVersion, L"2.1");
    EXPECT_EQ(foo->iconLocation, L"C:\\Foo\\foo.exe,1");
    // An eight-digit InstallDate of 20130512 becomes midnight on 12 May 2013.
    EXPECT_EQ(foo->installDate, ParseTime(L"2013-05-12 00:00:00"));
    EXPECT_EQ(foo->installLocation, L"C:\\Foo\\");
    EXPECT_EQ(foo->uninstallString, L"C:\\Foo\\uninst.exe");
    EXPECT_EQ(foo->publisher, L"Foo Inc.");
    EXPECT_TRUE(foo->windowsInstaller);
    EXPECT_EQ(foo->productCode, L"{ABC}");
    EXPECT_FALSE(foo->hidden);

    ASSERT_TRUE(Find(entries, L"M32:HIDDEN1"));
    EXPECT_TRUE(Find(entries, L"M32:HIDDEN1")->hidden);
    ASSERT_TRUE(Find(entries, L"M32:HIDDEN2"));
    EXPECT_TRUE(Find(entries, L"M32:HIDDEN2")->hidden);
    EXPECT_EQ(Find(entries, L"M32:HIDDEN2")->parentDisplayName, L"Foo Suite");
    ASSERT_TRUE(Find(entries, L"M32:ROOTED"));
    // c:\PROGRAM FILES (X86) matches a root despite its case and the missing backslash, so the
    // location is cleared.
    EXPECT_EQ(Find(entries, L"M32:ROOTED")->installLocation, L"");
    EXPECT_FALSE(Find(entries, L"M32:NONAME"));
    EXPECT_FALSE(Find(entries, L"M32:EMPTYNAME"));
    const ProgramEntry* wrong = Find(entries, L"M32:WRONGTYPES");
    ASSERT_TRUE(wrong);
    EXPECT_FALSE(wrong->windowsInstaller);
    EXPECT_FALSE(wrong->hidden);
    // No product code without a DWORD WindowsInstaller flag.
    EXPECT_TRUE(wrong->productCode.empty());
    EXPECT_EQ(wrong->publisher, L"\x0007");  // any type is read as text up to its first null
}

TEST_F(PrivateUninstallKey, OversizedAndUnterminatedTextValues) {
    const std::wstring chars2047(2047, L'a'), chars2048(2048, L'b'), chars2500(2500, L'c');
    // 4,094 bytes with its terminator, 4,096 without one, 5,000 bytes, and a short text without a null.
    Program(L"T4094", nullptr).Raw(L"DisplayName", REG_SZ, chars2047.c_str(), 4094);
    Program(L"T4096", nullptr).Raw(L"DisplayName", REG_SZ, chars2048.c_str(), 4096);
    Program(L"T5000", nullptr).Raw(L"DisplayName", REG_SZ, chars2500.c_str(), 5000);
    // Six bytes hold three wide characters with no null, so the name is abc; the three odd bytes
    // of TOddBytes have no assertion, so whether that entry appears is left open.
    Program(L"TNoNull", nullptr).Raw(L"DisplayName", REG_SZ, L"abcdef", 6);
    Program(L"TOddBytes", nullptr).Raw(L"DisplayName", REG_SZ, "abc", 3);
    // An oversized Publisher only empties that field; the entry stays because its DisplayName is
    // fine.
    Program(L"LongPublisher", L"Long publisher").Raw(L"Publisher", REG_SZ, chars2500.c_str(), 5000);
    const std::wstring longName(255, L'k');
    // 255 characters, the longest a registry key name may be, carried into the identifier in upper
    // case.
    Program(longName, L"Long key name");

    const auto entries = Read();
    ASSERT_TRUE(Find(entries, L"M32:T4094"));
    EXPECT_EQ(Find(entries, L"M32:T4094")->displayName, std::wstring(2047, L'a'));
    // A full buffer without a null: the registry may refuse it; when it hands it over, nothing past it is read.
    if (const ProgramEntry* full = Find(entries, L"M32:T4096")) {
        EXPECT_EQ(full->displayName, chars2048);
    }
    EXPECT_FALSE(Find(entries, L"M32:T5000"));  // too long: absent, so no entry
    ASSERT_TRUE(Find(entries, L"M32:TNONULL"));
    EXPECT_EQ(Find(entries, L"M32:TNONULL")->displayName, L"abc");
    ASSERT_TRUE(Find(entries, L"M32:LONGPUBLISHER"));
    EXPECT_EQ(Find(entries, L"M32:LONGPUBLISHER")->publisher, L"");
    EXPECT_TRUE(Find(entries, L"M32:" + std::wstring(255, L'K')));
}

// An installer entry is folded under every setup entry whose display name matches exactly, case
// included: A-msi goes under both A-setup and B-setup, while C-msi (FOO) and the Twin pair, which
// have no setup entry, stay at the top.
TEST_F(PrivateUninstallKey, FoldsInstallerRegistrationsUnderSetupRegistrationsOfTheSameName) {
    Program(L"A-setup", L"Foo");
    Program(L"A-msi", L"Foo").Dword(L"WindowsInstaller", 1);
    Program(L"B-setup", L"Foo");
    Program(L"C-msi", L"FOO").Dword(L"WindowsInstaller", 1);   // other case: no folding
    Program(L"D-msi", L"Twin").Dword(L"WindowsInstaller", 1);
    Program(L"E-msi", L"Twin").Dword(L"WindowsInstaller", 1);  // no setup entry: both stay
    // F-msi is enumerated before G-setup and is still folded, so folding does not depend on which
    // comes first.
    Program(L"F-msi", L"Bar").Dword(L"WindowsInstaller", 1);
    Program(L"G-setup", L"Bar");

    const auto entries = Read();
    // Eight registrations less the two folded ones, A-msi and F-msi, leave six top-level entries,
    // kept in the order the keys were enumerated.
    ASSERT_EQ(entries.size(), 6u);
    std::vector<std::wstring> ids;
    for (const auto& e : entries) ids.push_back(e.identifier);
    EXPECT_EQ(ids, (std::vector<std::wstring>{L"M32:A-SETUP", L"M32:B-SETUP", L"M32:C-MSI", L"M32:D-MSI", L"M32:E-MSI",
                                              L"M32:G-SETUP"}));
    ASSERT_EQ(entries[0].children.size(), 1u);
    EXPECT_EQ(entries[0].children[0].identifier, L"M32:A-MSI");
    // A folded child keeps its own identifier and product code.
    EXPECT_EQ(entries[0].children[0].productCode, L"A-MSI");
    ASSERT_EQ(entries[1].children.size(), 1u);
    EXPECT_EQ(entries[1].children[0].identifier, L"M32:A-MSI");
    EXPECT_TRUE(entries[2].children.empty());
    ASSERT_EQ(entries[5].children.size(), 1u);
    EXPECT_EQ(entries[5].children[0].identifier, L"M32:F-MSI");
}

TEST_F(PrivateUninstallKey, InstallDates) {
    Program(L"D1", L"d").Text(L"InstallDate", L"20130512");
    // Only the first eight characters are used, so the trailing text is ignored.
    Program(L"D2", L"d").Text(L"InstallDate", L"20130512-extra");
    Program(L"D3", L"d").Text(L"InstallDate", L"2013051");   // seven characters: the time of reading
    Program(L"D4", L"d");
    Program(L"D5", L"d").Text(L"InstallDate", L"abcdefgh");  // not a date: refused
    // Dates that fall back to the time of reading are checked to lie between the clock read before
    // the walk and the clock read after it.
    const TimeValue before = CurrentTime();
    const auto entries = Read();
    const TimeValue after = CurrentTime();
    const TimeValue may12 = ParseTime(L"2013-05-12 00:00:00");
    EXPECT_EQ(Find(entries, L"M32:D1")->installDate, may12);
    EXPECT_EQ(Find(entries, L"M32:D2")->installDate, may12);
    for (const wchar_t* id : {L"M32:D3", L"M32:D4"}) {
        EXPECT_GE(Find(entries, id)->installDate, before) << id;
        EXPECT_LE(Find(entries, id)->installDate, after) << id;
    }
    // The expected value is whatever ParseTime gives for the eight characters reshaped as
    // year-month-day, so this holds however ParseTime treats text that is not a date.
    EXPECT_EQ(Find(entries, L"M32:D5")->installDate, ParseTime(L"abcd-ef-gh 00:00:00"));
}

namespace {
constexpr const wchar_t* kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
// A second profile's SID under HKEY_USERS, so the walk must cover users other than the current
// one.
constexpr const wchar_t* kSecondUser = L"S-1-5-21-7-7-7-1001";
}  // namespace

TEST(UninstallKeys, WalksBothMachineViewsAndEveryUser) {
    ScratchKey m32(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"{qv32}", KEY_WOW64_32KEY);
    m32.Text(L"DisplayName", L"Qv thirty-two");
    ScratchKey m64(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"{abc}", KEY_WOW64_64KEY);
    m64.Text(L"DisplayName", L"Qv sixty-four");
    ScratchKey current(HKEY_CURRENT_USER, std::wstring(kUninstall) + L"{qvuser}");
    current.Text(L"DisplayName", L"Qv user");
    ScratchKey second(HKEY_USERS, std::wstring(kSecondUser) + L"\\" + kUninstall + L"{abc}");
    second.Text(L"DisplayName", L"Qv second user");
    // A user key without an Uninstall key must be skipped without stopping the walk.
    ScratchKey noUninstall(HKEY_USERS, L"S-1-5-21-7-7-7-1002\\Software");  // a user without an Uninstall key

    ProgramList list;
    // A leftover empty entry: the walk must clear the list first, which the count of the empty
    // identifier checks.
    list.entries.push_back(ProgramEntry());  // emptied first
    EnumerateUninstallKeys(list);
    // A 32-bit Windows has one machine view: what was written "in the 64-bit view" is its only key, walked
    // as "M32:", and no "M64:" walk runs.
    const bool sixtyFour = IsNative64BitSystem();
    const std::wstring abc = sixtyFour ? L"M64:{ABC}" : L"M32:{ABC}";
    EXPECT_EQ(Count(list.entries, L""), 0u);
    EXPECT_EQ(Count(list.entries, L"M32:{QV32}"), 1u);
    EXPECT_EQ(Count(list.entries, L"M64:{QV32}"), 0u);
    EXPECT_EQ(Count(list.entries, abc), 1u);
    // The key must not also appear under the other view's prefix.
    EXPECT_EQ(Count(list.entries, sixtyFour ? L"M32:{ABC}" : L"M64:{ABC}"), 0u);
    EXPECT_EQ(Count(list.entries, L"U[S-1-5-21-0-0-0-1000]:{QVUSER}"), 1u);
    EXPECT_EQ(Count(list.entries, L"U[S-1-5-21-7-7-7-1001]:{ABC}"), 1u);
    // Machine keys come first, the 32-bit view before the 64-bit view, then the users.
    size_t p32 = 0, p64 = 0, pUser = 0;
    // Positions of one entry from each walk; with a single machine view on 32-bit Windows, both
    // machine entries come from one walk and only their order against the user entry is checked.
    for (size_t i = 0; i < list.entries.size(); ++i) {
        if (list.entries[i].identifier == L"M32:{QV32}") p32 = i;
        if (list.entries[i].identifier == abc) p64 = i;
        if (list.entries[i].identifier == L"U[S-1-5-21-7-7-7-1001]:{ABC}") pUser = i;
    }
    if (sixtyFour) {
        EXPECT_LT(p32, p64);
    }
    EXPECT_LT(p64, pUser);
    EXPECT_LT(p32, pUser);
}

TEST(UninstallKeys, ThirtyTwoBitSystemWalksNoSixtyFourBitView) {
    ScratchKey m32(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"{qv32only}", KEY_WOW64_32KEY);
    m32.Text(L"DisplayName", L"Qv thirty-two");
    ScratchKey m64(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"{qv64only}", KEY_WOW64_64KEY);
    m64.Text(L"DisplayName", L"Qv sixty-four");
    ScratchKey second(HKEY_USERS, std::wstring(kSecondUser) + L"\\" + kUninstall + L"{qvuser}");
    second.Text(L"DisplayName", L"Qv second user");
    ProgramList list;
    // The second argument turns the 64-bit walk off, so even on 64-bit Windows the key written in
    // the 64-bit view is not listed, while users are still walked.
    EnumerateUninstallKeys(list, false);
    EXPECT_EQ(Count(list.entries, L"M32:{QV32ONLY}"), 1u);
    EXPECT_EQ(Count(list.entries, L"M64:{QV64ONLY}"), 0u);
    EXPECT_EQ(Count(list.entries, L"U[S-1-5-21-7-7-7-1001]:{QVUSER}"), 1u);
    // No identifier at all may start with M64:.
    for (const auto& e : list.entries) EXPECT_NE(e.identifier.compare(0, 4, L"M64:"), 0) << e.identifier;
}

TEST(UninstallKeys, RefreshGivesInstallerPackagesToMatchingEntriesAndChildren) {
    // {76543210-BA98-FEDC-1032-547698BADCFE} packs as 0123456789ABCDEF0123456789ABCDEF.
    const std::wstring code = L"{76543210-ba98-fedc-1032-547698badcfe}";  // lower case in the Uninstall key
    ScratchKey setup(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"QvPackSetup", KEY_WOW64_64KEY);
    setup.Text(L"DisplayName", L"Qv Packaged");
    ScratchKey msi(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + code, KEY_WOW64_64KEY);
    // It has the same display name as QvPackSetup, so this installer entry is folded as its child.
    msi.Text(L"DisplayName", L"Qv Packaged").Dword(L"WindowsInstaller", 1);
    ScratchKey top(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"{11111111-2222-3333-4444-555555555555}", KEY_WOW64_64KEY);
    top.Text(L"DisplayName", L"Qv Top").Dword(L"WindowsInstaller", 1);

    const std::wstring userData = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\";
    // Installer data for the system account, one subkey per packed product code, each with
    // InstallProperties holding a LocalPackage.
    ScratchKey system(HKEY_LOCAL_MACHINE, userData + L"S-1-5-18\\Products");
    SubKey(system.Get(), L"0123456789ABCDEF0123456789ABCDEF\\InstallProperties")
        .Text(L"DisplayName", L"Qv Packaged").Text(L"LocalPackage", L"C:\\Windows\\Installer\\child.msi");
    SubKey(system.Get(), L"11111111222233334444555555555555\\InstallProperties")
        .Text(L"DisplayName", L"Qv Top").Text(L"LocalPackage", L"C:\\Windows\\Installer\\system.msi");
    // A package whose product has no Uninstall entry must not be attached to anything.
    SubKey(system.Get(), L"99999999999999999999999999999999\\InstallProperties")
        .Text(L"DisplayName", L"Qv Nobody").Text(L"LocalPackage", L"C:\\Windows\\Installer\\nobody.msi");
    // The same product as Qv Top registered again under a user SID.
    ScratchKey user(HKEY_LOCAL_MACHINE, userData + L"S-1-5-21-7-7-7-1001\\Products");
    SubKey(user.Get(), L"11111111222233334444555555555555\\InstallProperties")
        .Text(L"DisplayName", L"Qv Top").Text(L"LocalPackage", L"C:\\Windows\\Installer\\user.msi");

    ProgramList list;
    // Packages are expected on entries whose product code matches the packed key, folded children
    // included, even though the Uninstall key names the code in lower case.
    RefreshCatalogue(list);
    // The registrations were written in the 64-bit view: on a 32-bit Windows that is the one machine view.
    const std::wstring machine = IsNative64BitSystem() ? L"M64:" : L"M32:";
    const ProgramEntry* parent = Find(list.entries, machine + L"QVPACKSETUP");
    ASSERT_TRUE(parent);
    ASSERT_EQ(parent->children.size(), 1u);
    EXPECT_EQ(parent->children[0].localPackage, L"C:\\Windows\\Installer\\child.msi");
    // The setup parent is no installer entry, so it has no product code and gets no package.
    EXPECT_TRUE(parent->localPackage.empty());
    const ProgramEntry* topEntry = Find(list.entries, machine + L"{11111111-2222-3333-4444-555555555555}");
    ASSERT_TRUE(topEntry);
    EXPECT_EQ(topEntry->localPackage, L"C:\\Windows\\Installer\\user.msi");  // the later registration wins
    for (const auto& e : list.entries) EXPECT_NE(e.localPackage, L"C:\\Windows\\Installer\\nobody.msi");
}

namespace {

// Every open that a walk makes through its view, as the registry was asked.
std::vector<REGSAM> g_openedAccess;

// Has the signature of RegOpenKeyExW: it notes the access mask, then opens the key unchanged.
LONG WINAPI RecordingOpen(HKEY parent, LPCWSTR subkey, DWORD options, REGSAM access, PHKEY result) {
    g_openedAccess.push_back(access);
    return ::RegOpenKeyExW(parent, subkey, options, access, result);
}

}  // namespace

// Three subkeys but two entries: the nameless key is still opened before it is refused, so three
// opens are expected.
TEST_F(PrivateUninstallKey, EveryProgramSubkeyIsOpenedInTheViewOfItsWalk) {
    Program(L"First", L"First");
    Program(L"Second", L"Second");
    Program(L"NoName", nullptr);
    for (REGSAM flag : {static_cast<REGSAM>(KEY_WOW64_32KEY), static_cast<REGSAM>(KEY_WOW64_64KEY)}) {
        g_openedAccess.clear();
        ProgramList list({L"C:\\Program Files"});
        ReadUninstallKey(L"M32:", key_.Get(), list, Qorvel::CRegistryView(flag, RecordingOpen));
        EXPECT_EQ(list.entries.size(), 2u);
        // Without the flag a 32-bit process on 64-bit Windows would read each subkey from the 32-bit view.
        ASSERT_EQ(g_openedAccess.size(), 3u) << "every subkey is opened through the walk's view";
        // Only the view bits are compared, and they must be exactly the walk's flag.
        for (REGSAM access : g_openedAccess) EXPECT_EQ(access & (KEY_WOW64_32KEY | KEY_WOW64_64KEY), flag) << access;
    }
}

// TwoViewProducts writes QvBothViews with different data in each view and QvOnly64 only in the
// 64-bit view.
TEST(UninstallKeys, EachMachineViewIsReadWithItsOwnData) {
    qvtest::TwoViewProducts products;
    ASSERT_TRUE(products.both32.Valid() && products.both64.Valid() && products.only64.Valid());
    const bool sixtyFour = IsNative64BitSystem();

    // The walk over both views.
    ProgramList list;
    EnumerateUninstallKeys(list);
    const ProgramEntry* both32 = Find(list.entries, L"M32:QVBOTHVIEWS");
    ASSERT_TRUE(both32);
    // On 32-bit Windows both writes hit the one registry, and BothName then gives the data written
    // last.
    EXPECT_EQ(both32->displayName, products.BothName(false));
    if (sixtyFour) {
        EXPECT_EQ(both32->installLocation, L"C:\\QvBoth\\x86");
        const ProgramEntry* both64 = Find(list.entries, L"M64:QVBOTHVIEWS");
        ASSERT_TRUE(both64);
        EXPECT_EQ(both64->displayName, L"Qv Both (64-bit view)");
        EXPECT_EQ(both64->installLocation, L"C:\\QvBoth\\x64");
        ASSERT_TRUE(Find(list.entries, L"M64:QVONLY64"));
        EXPECT_EQ(Find(list.entries, L"M64:QVONLY64")->installLocation, L"C:\\QvOnly64");
        EXPECT_FALSE(Find(list.entries, L"M32:QVONLY64"));
    } else {
        EXPECT_TRUE(Find(list.entries, L"M32:QVONLY64"));  // the one machine view
        EXPECT_FALSE(Find(list.entries, L"M64:QVBOTHVIEWS"));
    }

    // One key walked with each view flag explicitly: the subkeys come from the view of the walk.
    struct Case { REGSAM flag; bool sixtyFourBitView; } cases[] = {{KEY_WOW64_32KEY, false}, {KEY_WOW64_64KEY, true}};
    // Each pass opens the Uninstall key through the view and walks it under the neutral prefix M:,
    // so only the data shows which view the subkeys came from.
    for (const auto& c : cases) {
        const Qorvel::CRegistryView view(c.flag);
        qv::RegKey uninstall;
        ASSERT_EQ(view.Open(uninstall, HKEY_LOCAL_MACHINE, kUninstallKey, KEY_READ), ERROR_SUCCESS);
        ProgramList one({L"C:\\Program Files"});
        ReadUninstallKey(L"M:", uninstall.Get(), one, view);
        const ProgramEntry* both = Find(one.entries, L"M:QVBOTHVIEWS");
        ASSERT_TRUE(both) << c.flag;
        EXPECT_EQ(both->displayName, products.BothName(c.sixtyFourBitView)) << c.flag;
        // QvOnly64 is seen in a 32-bit view walk only on 32-bit Windows, where the two views are
        // one.
        EXPECT_EQ(Count(one.entries, L"M:QVONLY64"), c.sixtyFourBitView || !sixtyFour ? 1u : 0u) << c.flag;
    }
}
