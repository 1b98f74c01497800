/*
 * Checks CProductResolver, which maps an executable path to the identifier of the installed
 * product owning it, and its helpers for scoring name matches, merging shell records and reading
 * Uninstall keys. Most tests build the resolver from fixed system and Program Files folders, a
 * product list and a catalogue callback, so each resolution step can be checked without the
 * registry. The registry tests write scratch keys first and then default-construct a resolver,
 * which reads them at construction. Resolved identifiers come back upper-cased, while the product
 * list keeps the case it read.
 */
#include "catalogue/InstalledApps.h"
#include "catalogue/NameMatch.h"
#include "catalogue/ProductResolver.h"
#include "catalogue/UninstallKeys.h"

#include "support/ScratchKey.h"
#include "TwoViewProducts.h"

#include <gtest/gtest.h>

#include <objbase.h>

#include <atomic>
#include <thread>

using namespace Qorvel;
using qvtest::ScratchKey;

// The cases give the scale: 100 for names equal ignoring case, 95 for equality after marks are
// dropped or when the first name begins the second, 90 and 85 once blanks are removed or a suffix
// follows. A first name longer than the second scores 0. Only code 32 counts as a blank.
TEST(NameMatch, Scores) {
    struct Case { const wchar_t* a; const wchar_t* b; int score; } cases[] = {
        {L"foo suite", L"Foo(TM) Suite", 95},   // equal once the mark is removed
        {L"foo suite", L"Foo(TM) Suite 2", 90},
        {L"foosuite", L"Foo Suite", 90},
        {L"foosuite", L"Foo Suite 2", 85},
        {L"foo", L"Foo Player", 95},
        {L"foo", L"FOO", 100},
        {L"foo", L"Bar", 0},
        {L"foo player", L"Foo", 0},
        {L"foo", L"Foo(r)(c)", 95},
        {L"foo", L"(tm)Foo", 95},
        {L"foo", L"F(tm)oo", 95},
        {L"foo\tbar", L"Foo Bar", 0},             // only code 32 counts as a blank
        {L"", L"Anything", 95},
    };
    for (const auto& c : cases) EXPECT_EQ(NameMatchScore(c.a, c.b), c.score) << c.a << " / " << c.b;
    // StripMarks by itself drops only the lower-case marks; the final "(TM)" is kept.
    EXPECT_EQ(StripMarks(L"a(tm)b(r)c(c)d(TM)"), L"abcd(TM)");
}

namespace {

// Builds a product with just identifier, display name, install location and uninstall string;
// other fields keep their defaults.
InstalledProduct Product(const wchar_t* id, const wchar_t* name, const wchar_t* location = L"",
                         const wchar_t* uninstall = L"") {
    InstalledProduct p;
    p.identifier = id;
    p.displayName = name;
    p.installLocation = location;
    p.uninstallString = uninstall;
    return p;
}

// The resolver gets C:\Windows as its system folder, four Program Files folders including both
// Common Files, and a catalogue callback that answers for one path only. The lambda keeps the
// asked pointer itself, so the vector it points to must outlive every lookup made through the
// returned resolver.
CProductResolver MakeResolver(std::vector<InstalledProduct> products, std::vector<std::wstring>* asked = nullptr) {
    return CProductResolver({L"C:\\Windows"},
                            {L"C:\\Program Files", L"C:\\Program Files (x86)", L"C:\\Program Files\\Common Files",
                             L"C:\\Program Files (x86)\\Common Files"},
                            std::move(products), [asked](const std::wstring& path) -> std::vector<std::wstring> {
                                if (asked) asked->push_back(path);
                                if (path == L"e:\\catalogued\\tool\\tool.exe") return {L"U[S-1]:CATALOGUED"};
                                return {};
                            });
}

}  // namespace

TEST(ProductResolver, ResolvesThroughEachStep) {
    std::vector<std::wstring> asked;
    // The first install location ends in a doubled backslash; the matches on C:\Tools\Foo below
    // show that trailing separators do not stop a location from owning its folder.
    const CProductResolver resolver = MakeResolver(
        {
            Product(L"M32:{foo}", L"Tools of Foo", L"C:\\Tools\\Foo\\\\"),
            Product(L"M64:Quoted", L"Quoted", L"", L"\"c:\\quoted\\uninst.exe\" /x"),
            Product(L"U32:Uninst", L"Uninst by string", L"", L"C:\\Apps\\Un\\uninstall.exe /S"),
            Product(L"M32:Games", L"Foo Player(TM)", L"", L""),
            Product(L"M32:Later", L"Foo Player", L"C:\\Tools\\Foo"),
        },
        &asked);
    // Cases follow the order of the steps: system folder, install location, uninstall string, then
    // folder-name matching against display names, then the catalogue. A found identifier is
    // upper-cased, so "M32:{foo}" comes back as "M32:{FOO}".
    struct Case { const wchar_t* path; bool found; const wchar_t* id; } cases[] = {
        {L"c:\\windows\\system32\\notepad.exe", true, L"__SYSTEM__"},
        {L"C:\\foo.exe", false, L""},                                    // drive root
        {L"c:\\tools\\foo\\bin\\foo.exe", true, L"M32:{FOO}"},           // install location owns subfolders
        {L"C:\\TOOLS\\FOO\\foo.exe", true, L"M32:{FOO}"},
        {L"c:\\tools\\foobar\\x.exe", false, L""},                       // a longer folder name is another folder
        {L"c:\\apps\\un\\x.exe", true, L"U32:UNINST"},                   // through the uninstall string
        {L"c:\\apps\\x.exe", true, L"U32:UNINST"},                       // the string begins with the folder
        {L"c:\\quoted\\foo.exe", false, L""},                            // quoted uninstall strings own nothing
        {L"c:\\program files\\foo\\foo.exe", false, L""},                // parent is a Program Files folder
        {L"c:\\program files\\foo\\bin\\foo.exe", false, L""},           // "bin" looks one level up
        {L"c:\\foo\\foo.exe", false, L""},                               // parent "c:" counts as a drive
        {L"d:\\games\\foo\\bin\\foo.exe", true, L"M32:GAMES"},           // name "foo" scores 95 against Foo Player(TM)
        {L"d:\\games\\foo player\\update\\x.exe", true, L"M32:GAMES"},
        {L"d:\\games\\bar\\bar.exe", false, L""},                        // no product scores
        {L"d:\\x\\windows\\a.exe", false, L""},                          // the name "windows"
        {L"e:\\catalogued\\tool\\tool.exe", true, L"U[S-1]:CATALOGUED"}, // the catalogue answers
    };
    for (const auto& c : cases) {
        // The id starts as "unchanged" so that a path that resolves to nothing is also shown to
        // leave the output untouched.
        std::wstring id = L"unchanged";
        EXPECT_EQ(resolver.ResolveExecutable(c.path, id), c.found) << c.path;
        EXPECT_EQ(id, c.found ? c.id : L"unchanged") << c.path;
    }
    // The catalogue is asked only after steps 1 to 6 found nothing, with the full path.
    EXPECT_EQ(asked, (std::vector<std::wstring>{L"c:\\tools\\foobar\\x.exe", L"d:\\games\\foo\\bin\\foo.exe", L"d:\\games\\foo player\\update\\x.exe",
                                                L"d:\\games\\bar\\bar.exe", L"e:\\catalogued\\tool\\tool.exe"}));
}

TEST(ProductResolver, CaseRulesOfTheSpecialFolders) {
    // A single product named "Bin" lets the test see whether a folder called "Bin" is treated as a
    // name or skipped like "bin".
    const CProductResolver resolver = MakeResolver({Product(L"M32:Bin", L"Bin")});
    std::wstring id;
    // The upper-case Windows folder is no system folder, and "BIN" is no "bin".
    EXPECT_TRUE(resolver.ResolveExecutable(L"D:\\Games\\Bin\\x.exe", id));
    EXPECT_EQ(id, L"M32:BIN");
    // The system-folder test compares the path as given with a lower-case form of the configured
    // folder, so this upper-case path is not a system path. By contrast, install locations match
    // regardless of case. The name step then finds no product either.
    EXPECT_FALSE(resolver.ResolveExecutable(L"C:\\Windows\\System32\\notepad.exe", id));  // parent C:\Windows ... no match
    EXPECT_TRUE(resolver.IsUnderSystemFolder(L"c:\\windows\\x"));
    EXPECT_FALSE(resolver.IsUnderSystemFolder(L"C:\\Windows\\x"));
    EXPECT_FALSE(resolver.IsUnderSystemFolder(L""));
}

TEST(ProductResolver, ProgramFilesFolderTest) {
    const CProductResolver resolver = MakeResolver({});
    // The test expects true for short or drive-like strings, even "xyz", and false only for the
    // empty string and for a subfolder of a listed folder. Listed folders match ignoring case and
    // a trailing backslash.
    struct Case { const wchar_t* folder; bool root; } cases[] = {
        {L"", false},           {L"C", true},          {L"C:", true},
        {L"C:\\", true},        {L"xyz", true},        {L"C:\\PROGRAM FILES", true},
        {L"c:\\program files (x86)\\common files\\", true},
        {L"C:\\Program Files\\Foo", false},
    };
    for (const auto& c : cases) EXPECT_EQ(resolver.IsProgramFilesFolder(c.folder), c.root) << c.folder;
}

// A 260-character folder or file name and a 40-character extension are refused outright, as is the
// empty path. A 240-character folder under c:\windows is still accepted and resolves as a system
// path.
TEST(ProductResolver, OverlongPartsAreRefused) {
    const CProductResolver resolver = MakeResolver({Product(L"M32:Any", L"A")});
    std::wstring id;
    EXPECT_FALSE(resolver.ResolveExecutable(L"d:\\" + std::wstring(260, L'a') + L"\\a.exe", id));
    EXPECT_FALSE(resolver.ResolveExecutable(L"d:\\a\\" + std::wstring(260, L'b') + L".exe", id));
    EXPECT_FALSE(resolver.ResolveExecutable(L"d:\\a\\b." + std::wstring(40, L'e'), id));
    EXPECT_FALSE(resolver.ResolveExecutable(L"", id));
    EXPECT_TRUE(resolver.ResolveExecutable(L"c:\\windows\\" + std::wstring(240, L'a') + L"\\a.exe", id));
    EXPECT_EQ(id, L"__SYSTEM__");
}

// However the resolver indexes names internally, its name step must pick the same product as a
// linear scan does: the first in list order scoring 85 or more. The names include a doubled blank,
// compact forms and short prefixes, and P6 has an empty display name.
TEST(ProductResolver, IndexedLookupsAgreeWithTheLinearRules) {
    std::vector<InstalledProduct> products = {
        Product(L"P0", L"Zeta (c) Tools"), Product(L"P1", L"Alpha Beta"), Product(L"P2", L"Alpha"),
        Product(L"P3", L"alpha(tm) beta gamma"), Product(L"P4", L"Gamma Delta 7"), Product(L"P5", L"Gam(r)ma"),
        Product(L"P6", L""),
    };
    const CProductResolver resolver = MakeResolver(products);
    const wchar_t* names[] = {L"alpha", L"alpha beta", L"alphabeta", L"alphabetagamma", L"gamma", L"gammadelta",
                              L"zeta  tools", L"zetatools", L"zeta", L"delta", L"omega", L"al", L"gam", L"z"};
    for (const wchar_t* name : names) {
        // Expected is the first product in list order scoring at least 85, or empty when none
        // does.
        std::wstring expected;
        for (const auto& p : products)
            if (NameMatchScore(name, p.displayName) >= 85) {
                expected = p.identifier;
                break;
            }
        std::wstring id;
        // d:\x is in no special folder, so only the name step can match here; the catalogue
        // callback answers nothing for these paths.
        const bool found = resolver.ResolveExecutable(std::wstring(L"d:\\x\\") + name + L"\\a.exe", id);
        EXPECT_EQ(found, !expected.empty()) << name;
        if (found) {
            EXPECT_EQ(id, expected) << name;
        }
    }
}

TEST(ProductResolver, DisplayNameOfComparesUpperCase) {
    // The identifiers differ only in case, so upper-cased comparison makes them collide; the test
    // expects the earlier product's name.
    const CProductResolver resolver = MakeResolver({Product(L"M32:{abc}", L"Abc"), Product(L"M32:{ABC}", L"Second")});
    EXPECT_EQ(resolver.DisplayNameOf(L"m32:{abc}"), L"Abc");
    EXPECT_EQ(resolver.DisplayNameOf(L"M32:{XYZ}"), L"");
}

// The shell records are built in the order productId, name, publisher, location, source, as the
// checks below show.
TEST(ProductResolver, ShellRecordsMergeByDisplayName) {
    std::vector<InstalledProduct> products = {Product(L"A", L"Foo", L"C:\\Old"), Product(L"B", L"Foo"),
                                              Product(L"C", L"foo"), Product(L"D", L"Bar", L"C:\\Bar")};
    products[0].publisher = L"Old Inc.";
    InstalledAppRecord foo{L"{PID}", L"Foo", L"New Inc.", L"C:\\New", L"D:\\Setup"};
    // Bar's shell location is C:\Program Files, which the callback reports as a Program Files
    // folder, so product D keeps C:\Bar.
    InstalledAppRecord bar{L"", L"Bar", L"", L"C:\\Program Files", L""};   // a root location is not taken
    InstalledAppRecord none{L"{NONE}", L"Nobody", L"X", L"C:\\X", L"Y"};
    const CProductResolver folders = MakeResolver({});
    // The folder callback borrows the Program Files list of a resolver built with no products.
    MergeInstalledApps(products, {foo, bar, none}, [&](const std::wstring& f) { return folders.IsProgramFilesFolder(f); });
    // Both products named exactly "Foo" take every field from the one shell record; "foo" takes
    // none, and a record with no matching product adds nothing.
    for (int i : {0, 1}) {
        EXPECT_EQ(products[i].productId, L"{PID}");
        EXPECT_EQ(products[i].publisher, L"New Inc.");
        EXPECT_EQ(products[i].installLocation, L"C:\\New");
        EXPECT_EQ(products[i].installSource, L"D:\\Setup");
    }
    EXPECT_TRUE(products[2].productId.empty());  // display names compare exactly
    EXPECT_EQ(products[3].installLocation, L"C:\\Bar");
    EXPECT_EQ(products.size(), 4u);
}

TEST(ProductResolver, ShellEnumeratorMissingGivesNoRecords) {
    // Where the shell has no installed-applications enumerator, construction finds nothing there.
    const CLSID enumInstalledApps = {0x0B124F8F, 0x91F0, 0x11D1, {0xB8, 0xB5, 0x00, 0x60, 0x08, 0x05, 0x93, 0x82}};
    ::CoInitialize(nullptr);
    // The probe only asks whether the class can be created; any interface it returns is released
    // straight away.
    IUnknown* probe = nullptr;
    const HRESULT hr = ::CoCreateInstance(enumInstalledApps, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&probe));
    if (probe) probe->Release();
    ::CoUninitialize();
    // Where the class exists, the test skips instead of checking an empty result it could not
    // produce.
    if (SUCCEEDED(hr)) GTEST_SKIP() << "this system has the enumerator";
    EXPECT_TRUE(CollectInstalledApps([](const std::wstring&) { return false; }).empty());
    // The thread's apartment is left as it was: COM can be initialised and released again.
    EXPECT_TRUE(SUCCEEDED(::CoInitialize(nullptr)));
    ::CoUninitialize();
}

namespace {
// Relative to the 32-bit or 64-bit registry view chosen by each scratch key.
constexpr const wchar_t* kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
}

TEST(ProductResolver, ReadsTheUninstallKeysOfItsThreeViews) {
    // Three views are filled: the 32-bit machine view, the 32-bit current-user view and the 64-bit
    // machine view; their identifiers begin with M32:, U32: and M64:.
    ScratchKey m32(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"{QvRes32}", KEY_WOW64_32KEY);
    m32.Text(L"DisplayName", L"Qvres Thirty Two").Text(L"InstallLocation", L"C:\\QvRes\\32").Text(L"Publisher", L"Pub")
        .Text(L"InstallSource", L"D:\\src").Text(L"UninstallString", L"C:\\QvRes\\32\\u.exe");
    ScratchKey u32(HKEY_CURRENT_USER, std::wstring(kUninstall) + L"QvResUser", KEY_WOW64_32KEY);
    u32.Text(L"DisplayName", L"");  // an empty display name is accepted
    ScratchKey m64(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"QvRes64", KEY_WOW64_64KEY);
    m64.Text(L"DisplayName", L"Qvres Sixty Four").Text(L"InstallLocation", L"C:\\Program Files (x86)");
    ScratchKey hidden(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"QvResHidden", KEY_WOW64_64KEY);
    // A DWORD SystemComponent of 1 hides the entry; the string-typed flag below does not.
    hidden.Text(L"DisplayName", L"Hidden").Dword(L"SystemComponent", 1);
    ScratchKey part(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"QvResPart", KEY_WOW64_64KEY);
    // A ParentKeyName value, even an empty one, keeps the entry out of the list.
    part.Text(L"DisplayName", L"Part").Text(L"ParentKeyName", L"");
    ScratchKey wrong(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"QvResWrong", KEY_WOW64_64KEY);
    wrong.Text(L"DisplayName", L"Wrong type").Text(L"SystemComponent", L"1");  // a string: not a flag
    ScratchKey noName(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"QvResNoName", KEY_WOW64_64KEY);
    noName.Text(L"Publisher", L"x");
    const std::wstring long2500(2500, L'n'), long2047(2047, L'm');
    ScratchKey tooLong(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"QvResTooLong", KEY_WOW64_64KEY);
    // 2500 characters take 5000 bytes, too many for the display name, so the whole subkey is
    // skipped. The 2047-character name below, 4094 bytes, fits.
    tooLong.Raw(L"DisplayName", REG_SZ, long2500.c_str(), 5000);  // does not fit: the subkey is skipped
    ScratchKey fits(HKEY_LOCAL_MACHINE, std::wstring(kUninstall) + L"QvResFits", KEY_WOW64_64KEY);
    // The location is 11 characters in 22 bytes with no terminating null and must still be read
    // whole. The overlong publisher becomes empty instead of dropping the subkey.
    fits.Raw(L"DisplayName", REG_SZ, long2047.c_str(), 4094).Raw(L"InstallLocation", REG_SZ, L"D:\\QvNoNull", 22)
        .Raw(L"Publisher", REG_SZ, long2500.c_str(), 5000);

    // The default resolver reads the registry when it is constructed, so every key above must
    // already exist.
    const CProductResolver resolver;
    // A 32-bit Windows has one machine view (walked as "M32:") and no 32-bit Program Files folder of its own.
    const bool sixtyFour = IsNative64BitSystem();
    const std::wstring machine64 = sixtyFour ? L"M64:" : L"M32:";
    auto find = [&](const std::wstring& id) -> const InstalledProduct* {
        for (const auto& p : resolver.Products())
            if (p.identifier == id) return &p;
        return nullptr;
    };
    const InstalledProduct* p32 = find(L"M32:{QvRes32}");
    ASSERT_TRUE(p32);  // case kept in the product list
    EXPECT_EQ(p32->installLocation, L"C:\\QvRes\\32");
    EXPECT_EQ(p32->publisher, L"Pub");
    EXPECT_EQ(p32->installSource, L"D:\\src");
    EXPECT_EQ(p32->uninstallString, L"C:\\QvRes\\32\\u.exe");
    ASSERT_TRUE(find(L"U32:QvResUser"));
    ASSERT_TRUE(find(machine64 + L"QvRes64"));
    // On a 64-bit Windows "C:\Program Files (x86)" is a Program Files folder and is not taken as
    // an install location; on a 32-bit Windows it is an ordinary folder and is kept.
    EXPECT_EQ(find(machine64 + L"QvRes64")->installLocation, sixtyFour ? L"" : L"C:\\Program Files (x86)");
    EXPECT_FALSE(find(machine64 + L"QvResHidden"));
    EXPECT_FALSE(find(machine64 + L"QvResPart"));
    EXPECT_TRUE(find(machine64 + L"QvResWrong"));
    EXPECT_FALSE(find(machine64 + L"QvResNoName"));
    EXPECT_FALSE(find(machine64 + L"QvResTooLong"));
    const InstalledProduct* fitting = find(machine64 + L"QvResFits");
    ASSERT_TRUE(fitting);
    EXPECT_EQ(fitting->displayName, long2047);
    EXPECT_EQ(fitting->installLocation, L"D:\\QvNoNull");  // no terminating null stored
    EXPECT_EQ(fitting->publisher, L"");
    EXPECT_EQ(resolver.DisplayNameOf(L"m32:{qvres32}"), L"Qvres Thirty Two");

    std::wstring id;
    // The lookup returns the identifier upper-cased, although Products() keeps "M32:{QvRes32}".
    EXPECT_TRUE(resolver.ResolveExecutable(L"c:\\qvres\\32\\bin\\a.exe", id));
    EXPECT_EQ(id, L"M32:{QVRES32}");
    // The shell's folders: c:\windows is the system folder under Wine.
    EXPECT_TRUE(resolver.ResolveExecutable(L"c:\\windows\\system32\\notepad.exe", id));
    EXPECT_EQ(id, L"__SYSTEM__");
    EXPECT_TRUE(resolver.IsProgramFilesFolder(L"C:\\Program Files\\Common Files"));
}

TEST(ProductResolver, LookupsFromSeveralThreads) {
    // Four threads share one const resolver for 5000 rounds each, so lookups must give stable
    // answers without any locking by the caller. Wrong answers are counted in an atomic.
    const CProductResolver resolver = MakeResolver({Product(L"M32:{foo}", L"Tools of Foo", L"C:\\Tools\\Foo"),
                                                    Product(L"M32:Games", L"Foo Player")});
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 5000; ++i) {
                std::wstring id;
                if (!resolver.ResolveExecutable(L"c:\\tools\\foo\\x.exe", id) || id != L"M32:{FOO}") ++wrong;
                if (!resolver.ResolveExecutable(L"d:\\games\\foo\\x.exe", id) || id != L"M32:GAMES") ++wrong;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(ProductResolver, DevicePathsAreResolvedInDriveLetterForm) {
    // Under Wine drive C: is \Device\HarddiskVolume1.
    wchar_t device[MAX_PATH] = {};
    // QueryDosDeviceW gives the device name for C:, so the device paths below end in a folder on
    // that drive.
    ASSERT_NE(::QueryDosDeviceW(L"C:", device, MAX_PATH), 0u);
    const CProductResolver resolver = MakeResolver({Product(L"M32:{foo}", L"Tools of Foo", L"C:\\Tools\\Foo")});
    std::wstring id;
    // The device prefix is turned back into its drive letter before the usual steps run. An
    // unknown volume or an empty path resolves to nothing.
    EXPECT_TRUE(resolver.ResolveDevicePath(std::wstring(device) + L"\\tools\\foo\\x.exe", id));
    EXPECT_EQ(id, L"M32:{FOO}");
    id.clear();
    EXPECT_TRUE(resolver.ResolveDevicePath(std::wstring(device) + L"\\windows\\notepad.exe", id));
    EXPECT_EQ(id, L"__SYSTEM__");
    EXPECT_FALSE(resolver.ResolveDevicePath(L"\\Device\\NoSuchVolume\\tools\\foo\\x.exe", id));
    EXPECT_FALSE(resolver.ResolveDevicePath(L"", id));
}

TEST(ProductResolver, EachMachineViewIsReadWithItsOwnData) {
    // The support type writes the same product into both machine views and one only into the
    // 64-bit view, so each view's data can be told apart.
    qvtest::TwoViewProducts products;
    ASSERT_TRUE(products.both32.Valid() && products.both64.Valid() && products.only64.Valid());
    const bool sixtyFour = IsNative64BitSystem();
    const CProductResolver resolver;
    EXPECT_EQ(resolver.DisplayNameOf(L"M32:QvBothViews"), products.BothName(false));
    // On a 64-bit Windows each view keeps its own display name and install folder; the x64 and x86
    // folders resolve to different identifiers. On a 32-bit Windows the 64-bit view flag is
    // ignored, so every key lands in the one view and is read as M32:.
    if (sixtyFour) {
        EXPECT_EQ(resolver.DisplayNameOf(L"M64:QvBothViews"), L"Qv Both (64-bit view)");
        EXPECT_EQ(resolver.DisplayNameOf(L"M64:QvOnly64"), L"Qv Only 64");
        EXPECT_EQ(resolver.DisplayNameOf(L"M32:QvOnly64"), L"");
        std::wstring id;
        EXPECT_TRUE(resolver.ResolveExecutable(L"c:\\qvboth\\x64\\a.exe", id));
        EXPECT_EQ(id, L"M64:QVBOTHVIEWS");
        EXPECT_TRUE(resolver.ResolveExecutable(L"c:\\qvboth\\x86\\a.exe", id));
        EXPECT_EQ(id, L"M32:QVBOTHVIEWS");
    } else {
        EXPECT_EQ(resolver.DisplayNameOf(L"M32:QvOnly64"), L"Qv Only 64");
        EXPECT_EQ(resolver.DisplayNameOf(L"M64:QvBothViews"), L"");
    }
}

TEST(ProductResolver, ThirtyTwoBitSystemWalksNoSixtyFourBitView) {
    qvtest::TwoViewProducts products;
    ProcessPlatform thirtyTwo;  // a 32-bit Windows: no 64-bit view, no WoW64
    // A default-constructed ProcessPlatform stands for a 32-bit Windows, so the resolver must walk
    // no 64-bit machine view even when the test runs on a 64-bit system.
    const CProductResolver resolver(thirtyTwo, SystemFolderLookups());
    EXPECT_EQ(resolver.DisplayNameOf(L"M32:QvBothViews"), products.BothName(false));
    for (const auto& p : resolver.Products()) EXPECT_NE(p.identifier.compare(0, 4, L"M64:"), 0) << p.identifier;
}
