/*
 * Reads installed programs into the list from the machine's Uninstall key and from each user hive.
 * The machine key is read in the 32-bit view and, on 64-bit systems, also in the 64-bit view. For
 * each key, subkeys are read into records, Installer records whose name matches a setup record are
 * folded under it, and the rest are appended. Each identifier is a view or user prefix plus the
 * subkey name, upper-cased, so the same subkey name in two views stays distinct.
 */
#include "catalogue/UninstallKeys.h"

#include "catalogue/FolderText.h"
#include "catalogue/RegistryWalk.h"
#include "common/ProcessPlatform.h"
#include "winsupport/RegKey.h"
#include "common/RegistryHelpers.h"

#include <unordered_map>
#include <vector>

namespace Qorvel {

namespace {

bool ReadProgram(HKEY parent, const Qorvel::CRegistryView& view, const std::wstring& name, const std::wstring& prefix,
                 const ProgramList& list, ProgramEntry& entry) {
    qv::RegKey key;
    if (view.Open(key, parent, name.c_str(), KEY_READ) != ERROR_SUCCESS) return false;
    HKEY k = key.Get();
    // A subkey without a DisplayName is skipped entirely; every other value is optional and leaves
    // its field empty when absent.
    if (!ReadRegistryText(k, L"DisplayName", entry.displayName)) return false;
    entry.identifier = ToUpperAsciiCopy(prefix + name);
    ReadRegistryText(k, L"ParentDisplayName", entry.parentDisplayName);
    ReadRegistryText(k, L"DisplayVersion", entry.displayVersion);
    ReadRegistryText(k, L"DisplayIcon", entry.iconLocation);
    entry.installDate = ReadInstallDate(k);
    ReadRegistryText(k, L"InstallLocation", entry.installLocation);
    // An install location that is only a Program Files folder says nothing about the program, so
    // it is dropped; otherwise it would claim every executable under that folder.
    if (list.IsProgramFilesRoot(entry.installLocation)) entry.installLocation.clear();
    ReadRegistryText(k, L"UninstallString", entry.uninstallString);
    ReadRegistryText(k, L"Publisher", entry.publisher);
    entry.windowsInstaller = ReadRegistryFlag(k, L"WindowsInstaller");
    // A record with a parent display name counts as hidden, the same as a system component.
    entry.hidden = !entry.parentDisplayName.empty() || ReadRegistryFlag(k, L"SystemComponent");
    // For Installer registrations the subkey name is the product code, which the package step of
    // the refresh matches against.
    if (entry.windowsInstaller) entry.productCode = ToUpperAsciiCopy(name);
    return true;
}

// Folds every Windows Installer record under each setup record of exactly the same display name.
void FoldDuplicates(std::vector<ProgramEntry>& records) {
    std::unordered_map<std::wstring, std::vector<size_t>> setupByName;
    for (size_t i = 0; i < records.size(); ++i)
        if (!records[i].windowsInstaller) setupByName[records[i].displayName].push_back(i);
    if (setupByName.empty()) return;

    std::vector<bool> folded(records.size(), false);
    for (size_t i = 0; i < records.size(); ++i) {
        if (!records[i].windowsInstaller) continue;
        auto found = setupByName.find(records[i].displayName);
        if (found == setupByName.end()) continue;
        // A record that matches several setup records of that name is copied under each of them;
        // it then leaves the top level.
        for (size_t parent : found->second) records[parent].children.push_back(records[i]);
        folded[i] = true;
    }
    std::vector<ProgramEntry> kept;
    kept.reserve(records.size());
    for (size_t i = 0; i < records.size(); ++i)
        if (!folded[i]) kept.push_back(std::move(records[i]));
    records.swap(kept);
}

}  // namespace

bool IsNative64BitSystem() { return CurrentProcessPlatform().nativeIs64Bit; }

void ReadUninstallKey(const std::wstring& prefix, HKEY key, ProgramList& list, const Qorvel::CRegistryView& view) {
    std::vector<ProgramEntry> records;
    ForEachSubkeyName(key, [&](const std::wstring& name) {
        ProgramEntry entry;
        if (ReadProgram(key, view, name, prefix, list, entry)) records.push_back(std::move(entry));
    });
    FoldDuplicates(records);
    list.entries.reserve(list.entries.size() + records.size());
    for (auto& record : records) list.entries.push_back(std::move(record));
}

void EnumerateUninstallKeys(ProgramList& list) { EnumerateUninstallKeys(list, IsNative64BitSystem()); }

void EnumerateUninstallKeys(ProgramList& list, bool nativeSystemIs64Bit) {
    list.entries.clear();
    const auto readMachineView = [&list](REGSAM flag, const wchar_t* prefix) {
        const Qorvel::CRegistryView view(flag);
        qv::RegKey machine;
        if (view.Open(machine, HKEY_LOCAL_MACHINE, kUninstallKey, KEY_READ) == ERROR_SUCCESS)
            ReadUninstallKey(prefix, machine.Get(), list, view);
    };
    readMachineView(KEY_WOW64_32KEY, L"M32:");
    // A 32-bit system has a single view, and it was read just above.
    if (nativeSystemIs64Bit) readMachineView(KEY_WOW64_64KEY, L"M64:");
    for (const auto& user : ListUserHives()) {
        qv::RegKey userKey;
        const std::wstring path = user + L"\\" + kUninstallKey;
        if (userKey.Open(HKEY_USERS, path.c_str(), KEY_READ) == ERROR_SUCCESS)
            ReadUninstallKey(L"U[" + user + L"]:", userKey.Get(), list);
    }
}

TimeValue ReadInstallDate(HKEY key) {
    std::wstring value;
    std::wstring text = L"now";
    // The first eight characters, yyyymmdd, become "yyyy-mm-dd 00:00:00"; a shorter or missing
    // value falls back to "now".
    if (ReadRegistryText(key, L"InstallDate", value) && value.size() > 7)
        text = value.substr(0, 4) + L"-" + value.substr(4, 2) + L"-" + value.substr(6, 2) + L" 00:00:00";
    return ParseTime(text);
}

}  // namespace Qorvel
