/*
 * Checks the catalogue's record types and Windows Installer helpers. It covers the default
 * ProgramEntry and the one shared empty entry, the Program Files roots a ProgramList holds and how
 * paths are matched against them, and the turning of packed installer keys into product codes. It
 * also covers the depth-first product-code search and the index that must agree with it, and the
 * reading of every user's installer registrations from keys written under HKEY_LOCAL_MACHINE.
 */
#include "catalogue/InstallerProducts.h"
#include "catalogue/ProgramEntry.h"
#include "catalogue/ProgramList.h"
#include "common/ProcessPlatform.h"

#include "support/ScratchKey.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Qorvel;

// The shared empty entry is compared by address because it is a single object; later tests expect
// a failed search to return a reference to it, so callers can detect a miss by identity. Its
// installDate of -1 matches a newly constructed entry.
TEST(CatalogueRecords, NewEntryIsEmptyAndTheSharedEmptyEntryIsOne) {
    ProgramEntry entry;
    EXPECT_EQ(entry.installDate, -1);
    EXPECT_TRUE(entry.identifier.empty() && entry.displayName.empty() && entry.productCode.empty() &&
                entry.localPackage.empty() && entry.installLocation.empty() && entry.iconLocation.empty());
    EXPECT_FALSE(entry.windowsInstaller || entry.hidden);
    EXPECT_TRUE(entry.children.empty());
    EXPECT_EQ(&EmptyProgramEntry(), &EmptyProgramEntry());
    EXPECT_EQ(EmptyProgramEntry().installDate, -1);
}

TEST(CatalogueRecords, ProgramFilesRootsComeFromTheShell) {
    // A 64-bit Windows has the native and the 32-bit folder, for a 64-bit and a 32-bit process alike; a 32-bit
    // Windows has one folder, which the list holds twice.
    const bool sixtyFour = CurrentProcessPlatform().nativeIs64Bit;
    // A default-constructed list takes its folders from the shell; the expected strings are lower
    // case and end in a backslash, so the list stores them in that form.
    ProgramList list;
    ASSERT_EQ(list.ProgramFilesFolders().size(), 2u);
    EXPECT_EQ(list.ProgramFilesFolders()[0], L"c:\\program files\\");
    EXPECT_EQ(list.ProgramFilesFolders()[1], sixtyFour ? L"c:\\program files (x86)\\" : L"c:\\program files\\");
    // Matching ignores case and one trailing backslash, but a doubled backslash, a subfolder, the
    // drive root and the empty string never match; on a 32-bit Windows the "(x86)" folder is no
    // root because both entries hold the native folder.
    struct Case { const wchar_t* folder; bool root; } cases[] = {
        {L"C:\\PROGRAM FILES", true},       {L"c:\\program files\\", true},
        {L"C:\\Program Files (x86)\\", sixtyFour}, {L"C:\\Program Files\\Foo", false},
        {L"", false},                       {L"C:\\", false},
        {L"C:\\Program Files\\\\", false},
    };
    for (const auto& c : cases) EXPECT_EQ(list.IsProgramFilesRoot(c.folder), c.root) << c.folder;
}

TEST(CatalogueRecords, EqualProgramFilesFoldersAreBothKept) {
    // The two folders differ only in case and the trailing backslash, yet the list keeps both
    // entries instead of merging them, and each still matches as a root.
    ProgramList list({L"C:\\Program Files", L"c:\\program files\\"});
    EXPECT_EQ(list.ProgramFilesFolders().size(), 2u);
    EXPECT_TRUE(list.IsProgramFilesRoot(L"C:\\PROGRAM FILES\\"));
    EXPECT_FALSE(list.IsProgramFilesRoot(L"C:\\Program Files (x86)"));
}

// As the first case shows, the 32 packed characters are regrouped: the first 8 reversed give
// 76543210, the next two groups of 4 reversed give BA98 and FEDC, and the last 16 have each pair
// swapped, giving 1032-547698BADCFE. Any length other than 32 yields an empty string.
TEST(InstallerProducts, PackedKeysBecomeProductCodes) {
    struct Case { const wchar_t* packed; const wchar_t* guid; } cases[] = {
        {L"0123456789ABCDEF0123456789ABCDEF", L"{76543210-BA98-FEDC-1032-547698BADCFE}"},
        {L"0123456789abcdef0123456789abcdef", L"{76543210-ba98-fedc-1032-547698badcfe}"},  // case kept
        {L"0123456789ABCDEF0123456789ABCDE", L""},    // 31 characters
        {L"0123456789ABCDEF0123456789ABCDEF0", L""},  // 33 characters
        {L"", L""},
    };
    for (const auto& c : cases) EXPECT_EQ(PackedCodeToGuid(c.packed), c.guid) << c.packed;
}

namespace {
// Builds an entry with just an identifier and a product code; every other field keeps its default.
ProgramEntry Entry(const wchar_t* id, const wchar_t* code) {
    ProgramEntry e;
    e.identifier = id;
    e.productCode = code;
    return e;
}
}  // namespace

TEST(InstallerProducts, FindByProductCodeSearchesChildrenDepthFirst) {
    // The tree is A with child {X} and grandchild {Y}, beside B and C; finding {Y} proves the
    // search descends more than one level.
    std::vector<ProgramEntry> entries{Entry(L"M32:A", L""), Entry(L"M32:B", L"{B}"), Entry(L"M32:C", L"{C}")};
    entries[0].children.push_back(Entry(L"M32:{X}", L"{X}"));
    entries[0].children[0].children.push_back(Entry(L"M32:{Y}", L"{Y}"));
    EXPECT_EQ(FindByProductCode(L"{B}", entries).identifier, L"M32:B");
    EXPECT_EQ(FindByProductCode(L"{X}", entries).identifier, L"M32:{X}");
    EXPECT_EQ(FindByProductCode(L"{Y}", entries).identifier, L"M32:{Y}");
    // A miss returns the shared empty entry, so the address is compared; "{b}" misses because
    // codes compare with case.
    EXPECT_EQ(&FindByProductCode(L"{b}", entries), &EmptyProgramEntry());  // case-sensitive
    EXPECT_EQ(&FindByProductCode(L"{Z}", entries), &EmptyProgramEntry());
    EXPECT_EQ(&FindByProductCode(L"{Z}", {}), &EmptyProgramEntry());
    // The pointer form of the search reports a miss as nullptr rather than as the empty entry.
    EXPECT_EQ(FindEntryByProductCode(L"{Z}", entries), nullptr);
}

namespace {
constexpr const wchar_t* kUserData = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData";

// Writes DisplayName and LocalPackage under Products\<packed>\InstallProperties of one SID's key;
// a null argument leaves that value out so missing values can be tested.
void AddInstallerProduct(const qvtest::ScratchKey& sid, const std::wstring& packed, const wchar_t* displayName,
                         const wchar_t* package) {
    qvtest::SubKey props(sid.Get(), L"Products\\" + packed + L"\\InstallProperties");
    if (displayName) props.Text(L"DisplayName", displayName);
    if (package) props.Text(L"LocalPackage", package);
}

// Returns the nth record, counting from 0, whose product code equals code exactly. Because &&
// short-circuits, nth is decremented only on a match, so nth = 1 skips the first match and returns
// the second.
const ProgramEntry* WithCode(const std::vector<ProgramEntry>& records, const std::wstring& code, size_t nth = 0) {
    for (const auto& r : records)
        if (r.productCode == code && nth-- == 0) return &r;
    return nullptr;
}
}  // namespace

TEST(InstallerProducts, EnumeratesEveryUsersRegistrations) {
    // S-1-5-18 is the LocalSystem SID and the other is an ordinary user SID; the same product is
    // registered under both to show that each user's registration becomes its own record.
    qvtest::ScratchKey system(HKEY_LOCAL_MACHINE, std::wstring(kUserData) + L"\\S-1-5-18");
    qvtest::ScratchKey user(HKEY_LOCAL_MACHINE, std::wstring(kUserData) + L"\\S-1-5-21-7-7-7-1001");
    ASSERT_TRUE(system.Valid() && user.Valid());
    AddInstallerProduct(system, L"0123456789abcdef0123456789ABCDEF", L"Alpha", L"C:\\Windows\\Installer\\a.msi");
    // A product without DisplayName must give no record at all (see the check on its code below).
    AddInstallerProduct(system, L"1111111111111111111111111111111A", nullptr, L"C:\\Windows\\Installer\\none.msi");
    // The 31-character key still yields a record, but its product code is empty because the packed
    // key cannot be converted.
    AddInstallerProduct(system, L"0123456789ABCDEF0123456789ABCDE", L"Short", L"C:\\short.msi");  // 31 characters
    AddInstallerProduct(user, L"0123456789ABCDEF0123456789ABCDEF", L"Alpha", L"C:\\Windows\\Installer\\b.msi");
    // A missing LocalPackage does not drop the product; the record keeps an empty localPackage.
    AddInstallerProduct(user, L"2222222222222222222222222222222B", L"No package", nullptr);

    std::vector<ProgramEntry> records;
    EnumerateInstallerProducts(records);
    const std::wstring alpha = L"{76543210-BA98-FEDC-1032-547698BADCFE}";
    const ProgramEntry* first = WithCode(records, alpha, 0);
    const ProgramEntry* second = WithCode(records, alpha, 1);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->localPackage, L"C:\\Windows\\Installer\\a.msi");   // S-1-5-18 walks first
    EXPECT_EQ(second->localPackage, L"C:\\Windows\\Installer\\b.msi");
    EXPECT_EQ(WithCode(records, L"{11111111-1111-1111-1111-1111111111A1}"), nullptr);  // no display name
    const ProgramEntry* shortKey = WithCode(records, L"");
    ASSERT_TRUE(shortKey);
    EXPECT_EQ(shortKey->localPackage, L"C:\\short.msi");
    const ProgramEntry* noPackage = WithCode(records, L"{22222222-2222-2222-2222-2222222222B2}");
    ASSERT_TRUE(noPackage);
    EXPECT_TRUE(noPackage->localPackage.empty());
}

TEST(InstallerProducts, CodeIndexAgreesWithTheSearch) {
    std::vector<ProgramEntry> entries{Entry(L"M32:A", L""), Entry(L"M32:B", L"{B}"), Entry(L"M32:C", L"{X}")};
    entries[0].children.push_back(Entry(L"M32:{X}", L"{X}"));
    entries[0].children[0].children.push_back(Entry(L"M32:{Y}", L"{Y}"));
    entries[1].children.push_back(Entry(L"M32:B2", L"{B}"));
    // The tree holds duplicates: {X} both nested under A and at top level in C, and {B} in B and
    // its child. The loop requires the index to return the same pointer as the depth-first search
    // for every code, including empty, missing and wrong-case ones. On duplicates that means the
    // first hit in search order.
    const CProductCodeIndex index(entries);
    for (const wchar_t* code : {L"{B}", L"{X}", L"{Y}", L"{Z}", L"", L"{b}"})
        EXPECT_EQ(index.Find(code), FindEntryByProductCode(code, entries)) << code;
}
