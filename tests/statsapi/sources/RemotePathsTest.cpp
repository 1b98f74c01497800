// UserAssist data is every user's text: none of its paths may make this process open anything on
// another machine. What a run asks of the file system is seen through the reader's seams (its link object,
// drive types and file attributes), which answer for every path that is not a local test file without
// touching the file system themselves. Only loopback addresses are named.
#include "sources/LocalPathGate.h"
#include "sources/UserAssistReader.h"

#include "UserAssistFixtures.h"

#include "common/TextHelpers.h"
#include "support/ScopedEnvironmentVariable.h"
#include "support/ScratchKey.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>
#include <shlobj.h>
#include <wrl/client.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

using namespace Qorvel;
using namespace qvtest;

namespace {

constexpr wchar_t kRemoteLetter = L'Q';  // the drive the seam reports as a mapped network drive
constexpr const wchar_t* kHive = L"S-1-5-21-4242-7-qvremotepaths";

thread_local std::vector<std::wstring> t_driveRoots;
thread_local std::vector<std::wstring> t_attributePaths;
thread_local std::wstring t_localRoot;  // lower case; only paths below it reach the file system

UINT WINAPI FakeDriveType(LPCWSTR root) {
    t_driveRoots.push_back(root);
    if (towupper(root[0]) == kRemoteLetter) return DRIVE_REMOTE;
    return ::GetDriveTypeW(root);
}

DWORD WINAPI RecordingAttributes(LPCWSTR path) {
    t_attributePaths.push_back(path);
    std::wstring lower = path;
    ToLowerAscii(lower);
    if (t_localRoot.empty() || lower.compare(0, t_localRoot.size(), t_localRoot) != 0) return INVALID_FILE_ATTRIBUTES;
    return ::GetFileAttributesW(path);
}

// A link object that only records what it is asked to load: the links it knows (by lower-case path) load
// and give their target, every other path fails. It never opens a file.
class RecordingShellLink : public IShellLinkW, public IPersistFile {
public:
    std::map<std::wstring, std::wstring> targets;
    std::vector<std::wstring> loaded;

    // IUnknown: the object lives on the test's stack, longer than every reference to it.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IShellLinkW) {
            *out = static_cast<IShellLinkW*>(this);
        } else if (iid == IID_IPersistFile || iid == IID_IPersist) {
            *out = static_cast<IPersistFile*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return 2; }
    STDMETHODIMP_(ULONG) Release() override { return 1; }

    // IPersistFile
    STDMETHODIMP Load(LPCOLESTR name, DWORD) override {
        loaded.push_back(name);
        auto found = targets.find(name);
        if (found == targets.end()) return STG_E_FILENOTFOUND;
        current_ = found->second;
        return S_OK;
    }
    STDMETHODIMP GetClassID(CLSID*) override { return E_NOTIMPL; }
    STDMETHODIMP IsDirty() override { return S_FALSE; }
    STDMETHODIMP Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
    STDMETHODIMP SaveCompleted(LPCOLESTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }

    // IShellLinkW
    STDMETHODIMP GetPath(LPWSTR file, int room, WIN32_FIND_DATAW*, DWORD) override {
        if (!file || room <= 0) return E_INVALIDARG;
        lstrcpynW(file, current_.c_str(), room);
        return S_OK;
    }
    STDMETHODIMP GetIDList(PIDLIST_ABSOLUTE*) override { return E_NOTIMPL; }
    STDMETHODIMP SetIDList(PCIDLIST_ABSOLUTE) override { return E_NOTIMPL; }
    STDMETHODIMP GetDescription(LPWSTR, int) override { return E_NOTIMPL; }
    STDMETHODIMP SetDescription(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetWorkingDirectory(LPWSTR, int) override { return E_NOTIMPL; }
    STDMETHODIMP SetWorkingDirectory(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetArguments(LPWSTR, int) override { return E_NOTIMPL; }
    STDMETHODIMP SetArguments(LPCWSTR) override { return E_NOTIMPL; }
    STDMETHODIMP GetHotkey(WORD*) override { return E_NOTIMPL; }
    STDMETHODIMP SetHotkey(WORD) override { return E_NOTIMPL; }
    STDMETHODIMP GetShowCmd(int*) override { return E_NOTIMPL; }
    STDMETHODIMP SetShowCmd(int) override { return E_NOTIMPL; }
    STDMETHODIMP GetIconLocation(LPWSTR, int, int*) override { return E_NOTIMPL; }
    STDMETHODIMP SetIconLocation(LPCWSTR, int) override { return E_NOTIMPL; }
    STDMETHODIMP SetRelativePath(LPCWSTR, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP Resolve(HWND, DWORD) override { return E_NOTIMPL; }
    STDMETHODIMP SetPath(LPCWSTR) override { return E_NOTIMPL; }

private:
    std::wstring current_;
};

bool IsLocalTestPath(const std::wstring& path) {
    std::wstring lower = path;
    ToLowerAscii(lower);
    return lower.compare(0, t_localRoot.size(), t_localRoot) == 0;
}

}  // namespace

// The measured case and its relatives: names of network paths in another user's data are neither loaded as
// links nor looked at as files, before or after resolution; local files and links still are.
TEST(RemoteUserAssistPaths, AreNeverOpened) {
    TempFolder temp;
    t_localRoot = LowerAscii(temp.Path());
    const std::wstring local = temp.Path();
    ASSERT_TRUE(CreateEmptyFile(local + L"\\Tool.exe"));
    ASSERT_TRUE(CreateEmptyFile(local + L"\\Target.exe"));
    const std::wstring remote{kRemoteLetter, L':'};
    const std::wstring share = L"\\\\127.0.0.1\\share";
    ScopedEnvironmentVariable shareVariable(L"QVUA_SHARE", share);

    const std::wstring refused[] = {
        share + L"\\evil.lnk",
        L"//127.0.0.1/share/evil.lnk",
        L"/\\127.0.0.1\\share/evil.lnk",
        L"\\/127.0.0.1/share\\evil.lnk",
        L"\\\\?\\UNC\\127.0.0.1\\share\\evil.lnk",
        L"\\\\.\\UNC\\127.0.0.1\\share\\evil.lnk",
        L"\\\\?\\GLOBALROOT\\Device\\Mup\\127.0.0.1\\share\\evil.lnk",
        L"\\\\.\\pipe\\qvremote.lnk",
        L"%QVUA_SHARE%\\evil.lnk",  // a share reached by expansion
        remote + L"\\evil.lnk",     // a mapped network drive
        remote + L"\\tool.exe",
        remote + L"evil.lnk",      // relative to the network drive's current folder
        L"\\share\\evil.lnk",      // relative to the current drive
        L"share\\evil.lnk",        // relative to the current folder
        share + L"\\tool.exe",
        L"%QVUA_SHARE%\\tool.exe",
    };
    // Local links whose targets lie on the network: the link is read, its target is not looked at.
    const std::wstring toShare = local + L"\\ToShare.lnk";
    const std::wstring toRemoteDrive = local + L"\\ToRemoteDrive.lnk";
    const std::wstring toLocal = local + L"\\ToLocal.lnk";

    RecordingShellLink link;
    link.targets[LowerAscii(toShare)] = share + L"\\tool.exe";
    link.targets[LowerAscii(toRemoteDrive)] = remote + L"\\tool.exe";
    link.targets[LowerAscii(toLocal)] = local + L"\\Target.exe";

    ScratchKey count(HKEY_USERS, UserAssistCountPath(kHive, kWindows7Guid1));
    ASSERT_TRUE(count.Valid());
    for (const std::wstring& name : refused) count.Binary(Rot13(name), Windows7Data(3, 0x01D9000000000000ull));
    for (const std::wstring& name : {toShare, toRemoteDrive, toLocal, local + L"\\Tool.exe"})
        count.Binary(Rot13(name), Windows7Data(4, 0x01D9000000000000ull));

    t_driveRoots.clear();
    t_attributePaths.clear();
    std::vector<UserAssistEntry> entries;
    {
        CUserAssistReader reader(&link, FakeDriveType, RecordingAttributes);
        ASSERT_TRUE(ReadUserAssist(reader, UserAssistLayout::Windows7, {kHive}, entries));
    }

    const std::set<std::wstring> expectedLoads = {LowerAscii(toShare), LowerAscii(toRemoteDrive), LowerAscii(toLocal)};
    EXPECT_EQ(std::set<std::wstring>(link.loaded.begin(), link.loaded.end()), expectedLoads);
    for (const std::wstring& path : link.loaded) EXPECT_TRUE(IsLocalTestPath(path)) << "loaded " << ToUtf8(path);
    for (const std::wstring& path : t_attributePaths) EXPECT_TRUE(IsLocalTestPath(path)) << "looked at " << ToUtf8(path);
    for (const std::wstring& root : t_driveRoots) EXPECT_EQ(root.size(), 3u) << ToUtf8(root);

    std::set<std::wstring> paths;
    for (const UserAssistEntry& entry : entries) paths.insert(entry.path);
    EXPECT_EQ(paths, (std::set<std::wstring>{LowerAscii(local + L"\\Tool.exe"), LowerAscii(local + L"\\Target.exe")}));
    t_localRoot.clear();
}

TEST(LocalPathGate, AdmitsOnlyFullPathsOnDrivesThatAreNotNetworkDrives) {
    struct Case {
        const wchar_t* path;
        bool admitted;
    };
    const Case cases[] = {
        {L"c:\\windows\\notepad.exe", true},
        {L"C:/Windows/notepad.exe", true},
        {L"d:\\x.lnk", true},
        {L"q:\\x.lnk", false},  // the network drive
        {L"Q:/x.exe", false},
        {L"q:x.exe", false},
        {L"c:x.exe", false},
        {L"c:\\", false},  // a root names no file
        {L"\\\\127.0.0.1\\share\\x.exe", false},
        {L"//127.0.0.1/share/x.exe", false},
        {L"\\\\?\\c:\\x.exe", false},
        {L"\\\\?\\UNC\\127.0.0.1\\share\\x.exe", false},
        {L"\\\\.\\c:\\x.exe", false},
        {L"\\x.exe", false},
        {L"x.exe", false},
        {L"1:\\x.exe", false},
        {L"\u00C4:\\x.exe", false},
        {L"", false},
    };
    t_driveRoots.clear();
    CLocalPathGate gate(FakeDriveType);
    for (int pass = 0; pass < 2; ++pass) {
        for (const Case& c : cases) EXPECT_EQ(gate.Admits(c.path), c.admitted) << ToUtf8(c.path);
    }
    // Each letter once, as its root.
    std::vector<std::wstring> roots = t_driveRoots;
    std::sort(roots.begin(), roots.end());
    EXPECT_EQ(roots, (std::vector<std::wstring>{L"C:\\", L"D:\\", L"Q:\\"}));

    CLocalPathGate blind(nullptr);
    EXPECT_FALSE(blind.Admits(L"c:\\windows\\notepad.exe"));
}
