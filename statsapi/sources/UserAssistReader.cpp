#include "sources/UserAssistReader.h"

#include "winsupport/RegKey.h"
#include "common/RegistryHelpers.h"
#include "common/TextHelpers.h"
#include "sources/LongPathNames.h"
#include "sources/Rot13.h"
#include "sources/UserAssistMerge.h"

#include <shlobj.h>

#include <cwchar>
#include <unordered_map>
#include <utility>

namespace Qorvel {

namespace {

constexpr DWORD kNameRoom = 2048;

constexpr size_t kNoEntry = static_cast<size_t>(-1);

// Whether `lower` is `text` with its ASCII letters in lower case.
bool IsLowerCaseOf(const std::wstring& lower, const std::wstring& text) {
    if (lower.size() != text.size()) return false;
    for (size_t i = 0; i < text.size(); ++i)
        if (ToLowerAsciiChar(text[i]) != lower[i]) return false;
    return true;
}

// What one run keeps: the recorded paths already resolved, each with the place of its program file's entry
// in the merged sequence (kNoEntry when it names none), the drives already judged and the folders already
// listed.
struct RunCache {
    explicit RunCache(const CUserAssistReader& reader)
        : gate(reader.DriveType()), longNames(reader.DriveType(), reader.FileAttributes()) {}

    std::unordered_map<std::wstring, size_t> resolved;
    CLocalPathGate gate;
    CLongPathNames longNames;
};

void ReadCountKey(HKEY key, UserAssistLayout layout, CUserAssistReader& reader, CUserAssistMerge& merge, RunCache& cache) {
    std::vector<wchar_t> name(kNameRoom + 1);
    BYTE data[72];
    const DWORD dataRoom = UserAssistDataRoom(layout);
    for (DWORD index = 0;; ++index) {
        // Reset: only what the call reports is read, and the name is bounded by its reported length too.
        name[0] = L'\0';
        name[kNameRoom] = L'\0';
        std::fill(std::begin(data), std::end(data), BYTE{0});
        DWORD nameLength = kNameRoom;
        DWORD type = REG_NONE;
        DWORD size = dataRoom;
        LONG rc = ::RegEnumValueW(key, index, name.data(), &nameLength, nullptr, &type, data, &size);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        // A name or data that did not fit is skipped (a cut name would name another file); any other
        // failure would repeat for every index, so it ends this key.
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) break;
        if (nameLength > kNameRoom) nameLength = kNameRoom;
        std::wstring decoded = DecodeRot13(name.data(), wcsnlen(name.data(), nameLength));

        UserAssistEntry entry;
        if (!ParseUserAssistValue(layout, std::move(decoded), type, data, size, entry)) continue;
        if (entry.path.empty()) continue;

        // One run resolves and checks each recorded path once; a path met again merges into its entry.
        auto known = cache.resolved.find(entry.path);
        if (known != cache.resolved.end()) {
            if (known->second != kNoEntry) merge.MergeAt(known->second, entry.runCount, entry.lastRun);
            continue;
        }
        std::wstring path = entry.path;
        ResolveUserAssistPath(reader.ShellLink(), reader.KnownFolders(), cache.gate, path);
        // Name lookups ignore case: when resolution only lower-cased the path, the file system is asked
        // with the text as recorded, which usually is the case on disk and so the quickest to find.
        if (IsLowerCaseOf(path, entry.path)) path = entry.path;
        std::wstring recorded = std::move(entry.path);
        size_t place = kNoEntry;
        if (FinishUserAssistPath(path, cache.gate, cache.longNames)) {
            entry.path = std::move(path);
            place = merge.Add(std::move(entry));
        }
        cache.resolved.emplace(std::move(recorded), place);
    }
}

}  // namespace

CUserAssistReader::CUserAssistReader() : CUserAssistReader(nullptr, ::GetDriveTypeW, ::GetFileAttributesW) {
    if (FAILED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_ALL, IID_IShellLinkW,
                                  reinterpret_cast<void**>(shellLink_.GetAddressOf()))))
        shellLink_.Reset();
}

CUserAssistReader::CUserAssistReader(Microsoft::WRL::ComPtr<IShellLinkW> shellLink, DriveTypeQuery driveType,
                                     FileAttributesQuery fileAttributes)
    : shellLink_(std::move(shellLink)), driveType_(driveType), fileAttributes_(fileAttributes) {
    shell_.Reset(::LoadLibraryW(L"shell32.dll"));
    KnownFolderPathFn shellEntry = nullptr;
    if (shell_) {
        shellEntry =
            reinterpret_cast<KnownFolderPathFn>(reinterpret_cast<void*>(::GetProcAddress(shell_.Get(), "SHGetKnownFolderPath")));
    }
    knownFolders_ = MakeKnownFolderSource(shellEntry, CurrentProcessPlatform());
}

bool FinishUserAssistPath(std::wstring& path, CLocalPathGate& gate, CLongPathNames& longNames) {
    if (!gate.Admits(path)) return false;
    // The long-name step also says whether the file exists, mostly from the folder listings it made anyway.
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    longNames.ToLongPath(path, attributes);
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY)) return false;
    ToLowerAscii(path);
    return !path.empty();
}

bool ReadUserAssist(CUserAssistReader& reader, UserAssistLayout layout, const std::vector<std::wstring>& hives,
                    std::vector<UserAssistEntry>& entries) {
    CUserAssistMerge merge(entries);
    RunCache cache(reader);
    size_t guidCount = 0;
    const wchar_t* const* guids = UserAssistGuids(layout, guidCount);
    for (const std::wstring& hive : hives) {
        for (size_t g = 0; g < guidCount; ++g) {
            std::wstring subkey = hive + L"\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist\\" +
                                  guids[g] + L"\\Count";
            qv::RegKey key;
            if (key.Open(HKEY_USERS, subkey.c_str(), KEY_READ) != ERROR_SUCCESS) continue;
            ReadCountKey(key.Get(), layout, reader, merge, cache);
        }
    }
    return true;
}

bool ReadUserAssist(CUserAssistReader& reader, std::vector<UserAssistEntry>& entries) {
    return ReadUserAssist(reader, CurrentUserAssistLayout(), ListUserHives(), entries);
}

}  // namespace Qorvel
