// UserAssist records of a test user with hostile values beside well-formed ones: random ROT13 names with
// embedded NULs, names of the maximum length, names that are not paths, data of every length from 0 to 200
// bytes and of other types, in both layouts, and subkeys whose names are no UserAssist GUID. The reader must
// still read every well-formed value right.
#include "harness/DriverStart.h"
#include "harness/FuzzHarness.h"

#include "common/TextHelpers.h"
#include "common/TimeHelpers.h"
#include "common/RegistryHelpers.h"
#include "sources/Rot13.h"
#include "sources/UserAssistLayout.h"
#include "sources/UserAssistReader.h"
#include "support/ScratchKey.h"
#include "support/UserAssistRecord.h"
#include "support/FileBytes.h"
#include "support/TempFolder.h"

#include <winternl.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

// The leading backslash lets the path follow a hive name. kUserAssist + 1 drops it for paths
// opened under the hive's own key.
constexpr const wchar_t* kUserAssist = L"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist\\";
constexpr unsigned kGoodFiles = 8;

// One well-formed UserAssist value: the name as written, the path the reader must report, and the
// count and time stored in its data.
struct Good {
    std::wstring recorded;  // the path as written in the value name
    std::wstring expected;  // the path the reader must give: long form, ASCII lower case
    int32_t runCount = 0;
    uint64_t lastRun = 0;
};

// Falls back to the path as given when GetLongPathNameW fails or returns 1024 or more, which is
// the size it would need. Either way the result is lowered to ASCII lower case.
std::wstring LongLower(const std::wstring& path) {
    wchar_t buffer[1024] = {};
    const DWORD n = ::GetLongPathNameW(path.c_str(), buffer, 1024);
    std::wstring result = n && n < 1024 ? std::wstring(buffer, n) : path;
    Qorvel::ToLowerAscii(result);
    return result;
}

// The value data of a well-formed record of the layout.
std::string GoodData(Qorvel::UserAssistLayout layout, int32_t runCount, uint64_t lastRun) {
    // The older layout stores the run count plus kUserAssistOlderCountBias. The Windows 7 layout
    // stores it as a record field.
    if (layout == Qorvel::UserAssistLayout::Older)
        return qvtest::OlderUserAssistData(static_cast<uint32_t>(runCount) + Qorvel::kUserAssistOlderCountBias, lastRun);
    qvtest::UserAssistRecord record;
    record.runCount = static_cast<uint32_t>(runCount);
    record.lastRun = lastRun;
    return qvtest::Windows7UserAssistData(record);
}

// Builds a hostile value name. It may be a name of the longest size, a path from others, or one to
// four pieces that may include embedded NULs and random code units.
std::wstring HostileName(qvfuzz::Rng& rng, const std::vector<std::wstring>& others) {
    static const wchar_t* const kPieces[] = {
        L"UEME_RUNPATH:", L"UEME_RUNPIDL:", L"UEME_CTLSESSION", L"UEME_CTLCUACount:ctor", L"C:\\", L"C:\\windows\\system32\\",
        L"notepad.exe", L"{1AC14E77-02E7-4E5D-B744-2EB1AE5198B7}\\cmd.exe", L"{6D809377-6AF0-444B-8957-A3773F02200E}\\",
        L"%windir%\\", L"\\\\server\\share\\tool.exe", L"\\\\?\\C:\\windows\\notepad.exe", L"..\\..\\", L".\\", L"x.lnk",
        L"::{645FF040-5081-101B-9F08-00AA002F954E}", L"Microsoft.Windows.Explorer", L"\\Device\\HarddiskVolume1\\",
        L"C:\\windows", L"C:\\windows\\", L"*", L"?", L":", L" ", L"CON", L"NUL.exe"};
    std::wstring name;
    switch (rng.Below(10)) {
    // 16383 characters is the registry's limit for a value name.
    case 0: return std::wstring(static_cast<size_t>(rng.Chance(50) ? 16383 : rng.Range(2040, 2060)), L'n');  // longest names
    case 1: {  // a folder or a non-program beside the good files
        // others holds a folder named like a program, a file that does not exist, and the scratch
        // folder with and without its trailing backslash. None of these may come back as an entry.
        name = others[rng.Below(others.size())];
        break;
    }
    default: {
        const unsigned pieces = static_cast<unsigned>(rng.Range(1, 5));
        for (unsigned i = 0; i < pieces; ++i) {
            switch (rng.Below(6)) {
            case 0: name += L'\0'; break;
            case 1: name += static_cast<wchar_t>(rng.Range(1, 0xFFFF)); break;
            default: name += rng.Pick(kPieces); break;
            }
        }
    }
    }
    // ROT13 is its own inverse, so decoding the plain name gives the rotated form that is stored.
    return Qorvel::DecodeRot13(name.data(), name.size());  // stored rotated, as Explorer stores them
}

// The name goes in whole, embedded NULs included: the native call takes a counted string, where the
// Win32 one would cut the name at its first NUL.
void SetValue(HKEY key, const std::wstring& name, DWORD type, const std::string& data) {
    using SetValueKeyFn = LONG(NTAPI*)(HANDLE, UNICODE_STRING*, ULONG, ULONG, const void*, ULONG);
    // NtSetValueKey is looked up once, on the first call. If it is not found, SetValue writes
    // nothing.
    static const auto setValueKey = reinterpret_cast<SetValueKeyFn>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtSetValueKey")));
    UNICODE_STRING counted;
    counted.Buffer = const_cast<wchar_t*>(name.data());
    // Length counts bytes. Capping the name at 32767 characters keeps it within USHORT, and the
    // 16383-character names pass whole.
    counted.Length = static_cast<USHORT>(std::min<size_t>(name.size(), 32767) * sizeof(wchar_t));
    counted.MaximumLength = counted.Length;
    if (setValueKey) setValueKey(key, &counted, 0, type, data.data(), static_cast<ULONG>(data.size()));
}

int Run(qvfuzz::Harness& harness) {
    qvtest::TempFolder scratch;
    std::vector<std::wstring> goodPaths, others;
    for (unsigned i = 0; i < kGoodFiles; ++i) {
        const std::wstring path = scratch.Path() + L"\\Good Program " + std::to_wstring(i) + L".exe";
        qvtest::WriteFileBytes(path, "MZ");
        goodPaths.push_back(path);
    }
    ::CreateDirectoryW((scratch.Path() + L"\\folder.exe").c_str(), nullptr);
    others = {scratch.Path() + L"\\folder.exe", scratch.Path() + L"\\missing.exe", scratch.Path(), scratch.Path() + L"\\"};

    // A made-up SID ending in the process id, so the test user differs from process to process.
    const std::wstring hive = L"S-1-5-21-4242-4242-4242-" + std::to_wstring(::GetCurrentProcessId());
    unsigned long long goodRead = 0, hostileWritten = 0;
    const int result = harness.Run([&](qvfuzz::Rng& rng, uint64_t input) {
        const Qorvel::UserAssistLayout layout = rng.Chance(50) ? Qorvel::UserAssistLayout::Windows7 : Qorvel::UserAssistLayout::Older;
        size_t guidCount = 0;
        const wchar_t* const* guids = Qorvel::UserAssistGuids(layout, guidCount);
        const unsigned hostileCount = static_cast<unsigned>(rng.Below(60));
        harness.Describe("%s layout, %u hostile values", layout == Qorvel::UserAssistLayout::Windows7 ? "Windows 7" : "older", hostileCount);

        qvtest::ScratchKey user(HKEY_USERS, hive);  // the whole hive goes with the guard
        std::vector<Good> goods;
        for (unsigned i = 0; i < kGoodFiles; ++i) {
            // Each of the eight files is recorded on some inputs and not on others, so the set of
            // good values changes from input to input.
            if (!rng.Chance(60)) continue;
            Good good;
            // Recorded as written, upper-cased, or in short form: all name the same file.
            good.recorded = goodPaths[i];
            if (rng.Chance(30)) {
                for (wchar_t& c : good.recorded) c = static_cast<wchar_t>(::towupper(c));
            }
            // The reader must report the long, lower-case form whatever case the name was recorded
            // in.
            good.expected = LongLower(goodPaths[i]);
            good.runCount = static_cast<int32_t>(rng.Below(1000000));
            // A random last-run time below 0x01E0000000000000. It must come back bit for bit
            // through FileTimeBits.
            good.lastRun = rng.Below(0x01E0000000000000ull);
            // Windows 7 names are bare paths. Older names carry the UEME_RUNPATH: prefix.
            const std::wstring name = layout == Qorvel::UserAssistLayout::Windows7 ? good.recorded : L"UEME_RUNPATH:" + good.recorded;
            // Each good value goes into the Count key of one GUID of the layout, picked at random.
            qvtest::SubKey count(user.Get(), std::wstring(kUserAssist + 1) + guids[rng.Below(guidCount)] + L"\\Count");
            SetValue(count.Get(), Qorvel::DecodeRot13(name), REG_BINARY, GoodData(layout, good.runCount, good.lastRun));
            goods.push_back(good);
        }
        for (unsigned i = 0; i < hostileCount; ++i) {
            std::wstring subkey = std::wstring(kUserAssist + 1);
            switch (rng.Below(8)) {
            case 0: subkey += L"{NOT-A-GUID}\\Count"; break;
            // A subkey name of 1 to 250 '{' characters, which is no UserAssist GUID.
            case 1: subkey += std::wstring(static_cast<size_t>(rng.Range(1, 250)), L'{') + L"\\Count"; break;
            case 2: subkey += guids[rng.Below(guidCount)]; break;  // values beside Count, not in it
            default: subkey += std::wstring(guids[rng.Below(guidCount)]) + L"\\Count"; break;
            }
            static const DWORD kTypes[] = {REG_BINARY, REG_BINARY, REG_BINARY, REG_SZ, REG_DWORD, REG_NONE, REG_MULTI_SZ, REG_QWORD};
            static const size_t kSizes[] = {0, 1, 7, 8, 9, 15, 16, 17, 68, 71, 72, 73, 200};
            // Half the sizes come from the fixed list, and the others are any length from 0 to 200
            // bytes.
            const size_t size = rng.Chance(50) ? rng.Pick(kSizes) : static_cast<size_t>(rng.Below(201));
            qvtest::SubKey key(user.Get(), subkey);
            SetValue(key.Get(), HostileName(rng, others), rng.Pick(kTypes), rng.Bytes(size));
            ++hostileWritten;
        }

        harness.Step("reading the test hive");
        Qorvel::CUserAssistReader reader;
        std::vector<Qorvel::UserAssistEntry> entries;
        Qorvel::ReadUserAssist(reader, layout, {hive}, entries);
        for (const Good& good : goods) {
            unsigned found = 0;
            for (const Qorvel::UserAssistEntry& entry : entries) {
                // Matching is exact against the expected long, lower-case path, so the same file
                // read in another form counts as not found.
                if (entry.path != good.expected) continue;
                ++found;
                if (entry.runCount != good.runCount || Qorvel::FileTimeBits(entry.lastRun) != good.lastRun)
                    harness.Fail("%s read as %d runs, last %llu; written %d, %llu", qvfuzz::Printable(good.expected).c_str(),
                                 entry.runCount, static_cast<unsigned long long>(Qorvel::FileTimeBits(entry.lastRun)), good.runCount,
                                 static_cast<unsigned long long>(good.lastRun));
            }
            if (found != 1) harness.Fail("%s found %u times", qvfuzz::Printable(good.expected).c_str(), found);
            goodRead += found;
        }
        // Every entry must name an existing file that is not a folder. This catches hostile names
        // taken from others that were reported as programs.
        for (const Qorvel::UserAssistEntry& entry : entries) {
            const DWORD attributes = ::GetFileAttributesW(entry.path.c_str());
            if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY))
                harness.Fail("entry %s names no program file", qvfuzz::Printable(entry.path).c_str());
        }
        // Now and then the whole walk over every hive of the machine, the test hive among them.
        if (input % 8 == 7) {
            harness.Step("reading every hive");
            std::vector<Qorvel::UserAssistEntry> all;
            Qorvel::ReadUserAssist(reader, layout, Qorvel::ListUserHives(), all);
            for (const Good& good : goods) {
                bool seen = false;
                // This walk checks only that each good path appears, not how often it appears or
                // what data it carries.
                for (const Qorvel::UserAssistEntry& entry : all) seen = seen || entry.path == good.expected;
                if (!seen) harness.Fail("%s missing from the walk over every hive", qvfuzz::Printable(good.expected).c_str());
            }
        }
        harness.SetExtraSummary(", " + std::to_string(goodRead) + " well-formed values read right beside " +
                                std::to_string(hostileWritten) + " hostile ones");
    });
    return result;
}

}  // namespace

int wmain(int argc, wchar_t** argv) { return qvfuzz::RunDriver("userassist", argc, argv, Run); }
