// Uninstall and Windows Installer registrations with hostile values beside well-formed ones: values of the
// wrong type, strings without their terminator, strings up to 1 MB, install dates and sizes that are not
// numbers, install locations in \\?\ and device form, "..", the empty text, and thousands of subkeys. The
// well-formed products must still be found with the right data: by the Uninstall walk, the Installer walk,
// the executable resolver and the catalogue.
#include "harness/DriverStart.h"
#include "harness/FuzzHarness.h"

#include "catalogue/FolderText.h"
#include "catalogue/InstallerProducts.h"
#include "catalogue/ProductResolver.h"
#include "catalogue/ProgramManager.h"
#include "catalogue/UninstallKeys.h"
#include "common/TextHelpers.h"
#include "common/TimeHelpers.h"
#include "statsapi/catalogue/CatalogueFolderGuard.h"
#include "support/ScratchKey.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <memory>
#include <vector>

namespace {

constexpr const wchar_t* kUninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
constexpr const wchar_t* kUserData = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\";

// One well-formed Uninstall registration: the values WriteGood stores under subkey, and what
// CheckEntry expects to read back for identifier. The program file exe sits inside location, so
// the resolver and the catalogue can be asked who owns it.
struct GoodProduct {
    std::wstring identifier;  // as the catalogue forms it: upper case
    std::wstring subkey;
    std::wstring displayName, publisher, version, location, uninstall, icon;
    std::wstring exe;  // a program file inside the location
};

// The one well-formed Installer product of an input: its braced product code, and the LocalPackage
// path the Installer walk must return for it.
struct GoodInstallerProduct {
    std::wstring code, package;
};

// The values HostileProduct may write into a hostile key, each one independently and with its own
// random type and content.
const wchar_t* const kValueNames[] = {L"DisplayName",  L"DisplayVersion",   L"Publisher",     L"InstallLocation",
                                      L"UninstallString", L"DisplayIcon",   L"InstallDate",   L"EstimatedSize",
                                      L"WindowsInstaller", L"SystemComponent", L"ParentKeyName", L"ParentDisplayName",
                                      L"InstallSource", L"LocalPackage"};

// Picks a text for a hostile value. It may be a run of 2040 to 2060 'x', a run of 100000 to 524288
// 'Q', or one of the fixed texts. A fixed text sometimes gets one extra code unit.
std::wstring HostileText(qvfuzz::Rng& rng) {
    static const wchar_t* const kTexts[] = {
        L"", L"..", L"..\\..\\..", L"\\\\?\\C:\\windows", L"\\\\?\\UNC\\server\\share", L"\\Device\\HarddiskVolume1\\windows",
        L"\\\\.\\C:\\", L"C:", L"C:\\", L"C:\\Program Files", L"C:\\Program Files\\", L"C:\\PROGRAM FILES (X86)\\",
        L"\\\\server\\share\\", L"abcdefgh", L"2024", L"99999999", L"20241345", L"00000000", L"-1", L"1e309", L"huge",
        L"\"C:\\x.exe\" /S", L"%ProgramFiles%\\x", L"C:\\windows\\system32\\msiexec.exe /X{0}", L"'", L"%", L"_",
        L"\uFFFF\uFFFE", L"\U0001F600"};
    if (rng.Chance(10)) return std::wstring(static_cast<size_t>(rng.Range(2040, 2060)), L'x');  // about the readers' room
    if (rng.Chance(4)) return std::wstring(static_cast<size_t>(rng.Range(100000, 512 * 1024)), L'Q');  // up to 1 MB
    std::wstring text = rng.Pick(kTexts);
    // The code unit is any nonzero value up to 0xFFFF, so it can be a lone surrogate half or a
    // noncharacter.
    if (rng.Chance(20)) text += static_cast<wchar_t>(rng.Range(1, 0xFFFF));
    return text;
}

// One value, hostile in type, terminator or content.
void HostileValue(HKEY key, const wchar_t* name, qvfuzz::Rng& rng) {
    const std::wstring text = HostileText(rng);
    const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    const DWORD withNul = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    switch (rng.Below(8)) {
    case 0: {  // no terminator, or an odd byte count
        // The size drops the terminator and sometimes one more byte. For "ab", withNul is 6, so
        // size is 4 or 3. For the empty text, withNul is 2, so size is 0, or it wraps to
        // 0xFFFFFFFF, which the check below turns into 0.
        const DWORD size = withNul - static_cast<DWORD>(sizeof(wchar_t)) - (rng.Chance(50) ? 1u : 0u);
        ::RegSetValueExW(key, name, 0, REG_SZ, bytes, size > withNul ? 0 : size);
        break;
    }
    case 1: {
        const DWORD value = static_cast<DWORD>(rng.Next());
        ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
        break;
    }
    case 2: {
        // Raw bytes, 0 to 63 of them, stored under a type that does not match them, including the
        // type 0x12345, which has no name.
        const std::string raw = rng.Bytes(rng.Below(64));
        static const DWORD kTypes[] = {REG_BINARY, REG_NONE, REG_QWORD, REG_DWORD, REG_LINK, 0x12345};
        ::RegSetValueExW(key, name, 0, rng.Pick(kTypes), reinterpret_cast<const BYTE*>(raw.data()), static_cast<DWORD>(raw.size()));
        break;
    }
    // The string text is stored as REG_MULTI_SZ, so the second terminator that type expects is
    // missing.
    case 3: ::RegSetValueExW(key, name, 0, REG_MULTI_SZ, bytes, withNul); break;
    case 4: ::RegSetValueExW(key, name, 0, REG_EXPAND_SZ, bytes, withNul); break;
    default: ::RegSetValueExW(key, name, 0, REG_SZ, bytes, withNul); break;
    }
}

// Creates the subkey name under parent and fills it with a random subset of the hostile values.
void HostileProduct(HKEY parent, const std::wstring& name, qvfuzz::Rng& rng) {
    qvtest::SubKey key(parent, name);
    for (const wchar_t* value : kValueNames)
        if (rng.Chance(40)) HostileValue(key.Get(), value, rng);
}

// Each name starts with QvFuzzBad and the serial, so no two hostile keys of one input share a
// name. Up to two odd pieces are appended, such as braces, quotes or a prefix in the catalogue's
// identifier form.
std::wstring HostileSubkeyName(qvfuzz::Rng& rng, unsigned serial) {
    static const wchar_t* const kNames[] = {L"{", L"}", L" ", L"..", L"'", L"%", L"_", L"\u00E9", L"M32:", L"U[x]:", L"{00000000-0000-0000-0000-000000000000}"};
    std::wstring name = L"QvFuzzBad" + std::to_wstring(serial);
    const unsigned pieces = static_cast<unsigned>(rng.Below(3));
    for (unsigned i = 0; i < pieces; ++i) name += rng.Pick(kNames);
    if (rng.Chance(3)) name.append(static_cast<size_t>(rng.Range(100, 240)), L'K');  // near the name limit of 255
    return name;
}

void WriteGood(HKEY key, const GoodProduct& good) {
    // The same well-formed data every time: the install date 20240715 and the size 1234 are what
    // CheckEntry checks against.
    qvtest::SubKey(key, good.subkey)
        .Text(L"DisplayName", good.displayName)
        .Text(L"Publisher", good.publisher)
        .Text(L"DisplayVersion", good.version)
        .Text(L"InstallLocation", good.location)
        .Text(L"UninstallString", good.uninstall)
        .Text(L"DisplayIcon", good.icon)
        .Text(L"InstallDate", L"20240715")
        .Dword(L"EstimatedSize", 1234);
}

// The packed form of a product code as the Installer stores it (the inverse of PackedCodeToGuid).
std::wstring Packed(const std::wstring& guid) {
    // Each packed position names the guid character to take. The first eight reverse the first hex
    // group. For "{1234ABCD-...", indexes 7 down to 0 plus one give "DCBA4321".
    static const int kOrder[] = {7, 6, 5, 4, 3, 2, 1, 0, 12, 11, 10, 9, 17, 16, 15, 14, 20, 19, 22, 21, 25, 24, 27, 26, 29, 28, 31, 30, 33, 32, 35, 34};
    std::wstring packed;
    // The +1 skips the opening brace, so the indexes count from the first hex digit.
    for (int position : kOrder) packed += guid[static_cast<size_t>(position) + 1];
    return packed;
}

// An ASCII case-blind compare. The resolver's identifier may differ in case from the upper-case
// form the test builds.
bool SameText(std::wstring a, std::wstring b) {
    Qorvel::ToLowerAscii(a);
    Qorvel::ToLowerAscii(b);
    return a == b;
}

void CheckEntry(qvfuzz::Harness& harness, const std::vector<Qorvel::ProgramEntry>& entries, const GoodProduct& good,
                const char* where) {
    unsigned found = 0;
    // The InstallDate text "20240715" must come back as this midnight time.
    const Qorvel::TimeValue date = Qorvel::ParseTime(L"2024-07-15 00:00:00");
    for (const Qorvel::ProgramEntry& entry : entries) {
        if (entry.identifier != good.identifier) continue;
        ++found;
        // windowsInstaller and hidden must both be false, because WriteGood stores no
        // WindowsInstaller or SystemComponent value.
        if (entry.displayName != good.displayName || entry.publisher != good.publisher || entry.displayVersion != good.version ||
            entry.installLocation != good.location || entry.uninstallString != good.uninstall || entry.iconLocation != good.icon ||
            entry.installDate != date || entry.windowsInstaller || entry.hidden)
            harness.Fail("%s: %s read with other data", where, qvfuzz::Printable(good.identifier).c_str());
    }
    // Exactly one match is required: a product missing from the walk fails, and so does a product
    // read twice.
    if (found != 1) harness.Fail("%s: %s found %u times", where, qvfuzz::Printable(good.identifier).c_str(), found);
}

int Run(qvfuzz::Harness& harness) {
    qvtest::TempFolder scratch;
    qvtest::CatalogueFolderGuard catalogueFolder(scratch.Path() + L"\\appdata");
    const std::wstring pid = std::to_wstring(::GetCurrentProcessId());
    // The process id ends both made-up SIDs, so each process of the fuzzer writes under a test
    // user of its own.
    const std::wstring hive = L"S-1-5-21-4343-4343-4343-" + pid;
    const std::wstring installerSid = L"S-1-5-21-4444-4444-4444-" + pid;
    unsigned long long goodFound = 0, hostileKeys = 0;

    const int result = harness.Run([&](qvfuzz::Rng& rng, uint64_t input) {
        // A thousands run puts 2000 to 3999 keys beside the good ones. Other runs put fewer than
        // 40.
        const bool thousands = rng.Chance(7);
        const unsigned hostileCount = thousands ? static_cast<unsigned>(rng.Range(2000, 4000)) : static_cast<unsigned>(rng.Below(40));
        harness.Describe("%u hostile registrations%s", hostileCount, thousands ? " (thousands of subkeys)" : "");

        // Keys of the run: each removed with its guard, the test hive and Installer user whole.
        std::vector<std::unique_ptr<qvtest::ScratchKey>> keys;
        qvtest::ScratchKey user(HKEY_USERS, hive + L"\\" + kUninstall + L"QvFuzzAnchor");
        // The Uninstall key of the test hive. It is opened after the anchor guard above, and the
        // good and hostile user products are written under it.
        qvtest::SubKey userUninstall(HKEY_USERS, hive + L"\\" + kUninstall);
        qvtest::ScratchKey installer(HKEY_LOCAL_MACHINE, kUserData + installerSid + L"\\Products");

        std::vector<GoodProduct> goods;
        struct Place {
            HKEY root;
            REGSAM view;
            std::wstring prefix;
        };
        // A 32-bit system has one machine view: its registrations all read as "M32:".
        const bool native64 = Qorvel::IsNative64BitSystem();
        // The first place is the machine's native view. On a 32-bit system it is the 32-bit view,
        // so both machine places then give "M32:" identifiers.
        const Place places[] = {{HKEY_LOCAL_MACHINE, static_cast<REGSAM>(native64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY), native64 ? L"M64:" : L"M32:"},
                                {HKEY_LOCAL_MACHINE, KEY_WOW64_32KEY, L"M32:"},
                                {HKEY_USERS, 0, L"U[" + hive + L"]:"}};
        for (unsigned i = 0; i < 4; ++i) {
            const Place& place = places[rng.Below(3)];
            GoodProduct good;
            // The process id, the input and the index make the subkey unique for each input. The
            // identifier is prefix plus subkey in upper case, for example "M64:QVFUZZGOOD77-5-0".
            good.subkey = L"QvFuzzGood" + pid + L"-" + std::to_wstring(input) + L"-" + std::to_wstring(i);
            good.identifier = Qorvel::ToUpperAsciiCopy(place.prefix + good.subkey);
            good.displayName = L"QvFuzz Good Product " + std::to_wstring(i) + L" of input " + std::to_wstring(input);
            good.publisher = L"QvFuzz Publisher " + std::to_wstring(i);
            good.version = L"1.2." + std::to_wstring(i);
            good.location = scratch.Path() + L"\\Good" + std::to_wstring(i);
            good.exe = good.location + L"\\app.exe";
            ::CreateDirectoryW(good.location.c_str(), nullptr);
            qvtest::WriteFileBytes(good.exe, "MZ");
            good.uninstall = L"\"" + good.location + L"\\uninst.exe\" /S";
            good.icon = good.exe + L",0";
            // User products go straight under the hive's Uninstall key and go away with the hive's
            // guard. A machine product gets a ScratchKey guard of its own, which removes it after
            // the input.
            if (place.root == HKEY_USERS) {
                WriteGood(userUninstall.Get(), good);
            } else {
                keys.emplace_back(new qvtest::ScratchKey(place.root, kUninstall + good.subkey, place.view));
                qvtest::SubKey parent(place.root, std::wstring(kUninstall), place.view);
                WriteGood(parent.Get(), good);
            }
            goods.push_back(good);
        }
        GoodInstallerProduct goodInstaller;
        // input % 9000 + 1000 is always four digits, so the code keeps the GUID shape. Input 12345
        // gives 3345 + 1000 = 4345.
        goodInstaller.code = L"{1234ABCD-" + std::to_wstring(1000 + input % 9000) + L"-4ABC-8DEF-0123456789AB}";
        goodInstaller.package = L"C:\\windows\\Installer\\qvfuzz" + std::to_wstring(input) + L".msi";
        // The good product is stored where the Installer keeps it: under its packed code, in
        // InstallProperties.
        qvtest::SubKey(installer.Get(), Packed(goodInstaller.code) + L"\\InstallProperties")
            .Text(L"DisplayName", L"QvFuzz Installer Product")
            .Text(L"LocalPackage", goodInstaller.package);

        for (unsigned i = 0; i < hostileCount; ++i) {
            const std::wstring name = HostileSubkeyName(rng, i);
            // In a thousands run every hostile key goes to the test user. Most of them are bulk
            // keys holding only a plain DisplayName, and only some are fully hostile.
            if (thousands || rng.Chance(50)) {
                if (thousands && !rng.Chance(5)) {
                    qvtest::SubKey(userUninstall.Get(), name).Text(L"DisplayName", L"QvFuzz bulk " + std::to_wstring(i));
                } else {
                    HostileProduct(userUninstall.Get(), name, rng);
                }
            } else if (rng.Chance(70)) {
                // Below(2) keeps hostile machine keys to the two machine places; each one is
                // removed by its own guard.
                const Place& place = places[rng.Below(2)];
                keys.emplace_back(new qvtest::ScratchKey(place.root, kUninstall + name, place.view));
                // The empty name makes HostileProduct write its values into the guarded key
                // itself.
                HostileProduct(keys.back()->Get(), L"", rng);
            } else {
                // Installer products: packed codes of any length, properties of any type, or none.
                std::wstring packed = rng.Chance(50) ? Packed(goodInstaller.code) : name;
                // A hostile key that would reuse the good packed code gets one of its 32
                // characters turned into 'Z'. 'Z' is no hex digit, so the key can never carry the
                // good product's code.
                if (packed == Packed(goodInstaller.code)) packed[static_cast<size_t>(rng.Below(32))] = L'Z';
                if (rng.Chance(30)) {
                    qvtest::SubKey(installer.Get(), packed);  // no InstallProperties
                } else {
                    HostileProduct(installer.Get(), packed + L"\\InstallProperties", rng);
                }
            }
            ++hostileKeys;
        }

        harness.Step("Uninstall walk");
        Qorvel::ProgramList list;
        Qorvel::EnumerateUninstallKeys(list);
        for (const GoodProduct& good : goods) CheckEntry(harness, list.entries, good, "Uninstall walk");

        harness.Step("Installer walk");
        std::vector<Qorvel::ProgramEntry> installerProducts;
        Qorvel::EnumerateInstallerProducts(installerProducts);
        // The lookup result is checked by its code and its package. An entry that is found but
        // carries other data fails the same way as a missing one.
        const Qorvel::ProgramEntry& found = Qorvel::FindByProductCode(goodInstaller.code, installerProducts);
        if (found.productCode != goodInstaller.code || found.localPackage != goodInstaller.package)
            harness.Fail("Installer walk: %s not found with its package", qvfuzz::Printable(goodInstaller.code).c_str());

        harness.Step("executable resolver");
        {
            Qorvel::CProductResolver resolver;
            for (const GoodProduct& good : goods) {
                if (good.identifier.compare(0, 2, L"U[") == 0) continue;  // the resolver reads the current user only
                std::wstring identifier;
                // The resolver must succeed, and the identifier it gives must name the same
                // registration as the good product, ignoring ASCII case.
                if (!resolver.ResolveExecutable(good.exe, identifier) || !SameText(identifier, good.identifier))
                    harness.Fail("resolver: %s gave %s, not %s", qvfuzz::Printable(good.exe).c_str(),
                                 qvfuzz::Printable(identifier).c_str(), qvfuzz::Printable(good.identifier).c_str());
            }
        }

        // The catalogue is built only on one input in five, when input % 5 is 4, and on every
        // thousands run.
        if (input % 5 == 4 || thousands) {
            harness.Step("catalogue construction");
            std::shared_ptr<Qorvel::CProgramManager> catalogue = Qorvel::GetProgramManager(true);
            if (!catalogue) {
                harness.Fail("the catalogue was not built");
            } else {
                for (const GoodProduct& good : goods) {
                    CheckEntry(harness, catalogue->Entries(), good, "catalogue");
                    const std::vector<std::wstring> owners = catalogue->FindProgramsByExecutable(good.exe);
                    // The good product's program must have exactly one owner, and that owner must
                    // be the product itself. On failure, the message lists the other entries whose
                    // install location is the same folder.
                    if (owners.size() != 1 || owners[0] != good.identifier) {
                        std::wstring found;
                        for (const Qorvel::ProgramEntry& entry : catalogue->Entries())
                            if (SameText(entry.installLocation, good.location) && entry.identifier != good.identifier)
                                found += L" " + entry.identifier + L" (" + entry.installLocation + L")";
                        harness.Fail("catalogue: %s not found as the owner of its program (%s; %zu owners; same folder:%s)",
                                     qvfuzz::Printable(good.identifier).c_str(),
                                     qvfuzz::Printable(owners.empty() ? L"" : owners[0]).c_str(), owners.size(),
                                     qvfuzz::Printable(found, 400).c_str());
                    }
                }
            }
        }
        // Adds the number of well-formed products written for this input, whether or not any check
        // failed.
        goodFound += goods.size();
        harness.SetExtraSummary(", " + std::to_string(goodFound) + " well-formed products found right beside " +
                                std::to_string(hostileKeys) + " hostile registrations");
    });
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return qvfuzz::RunDriver("uninstall", argc, argv, Run); }
