/*
 * Builds UserAssist value data for tests at the offsets taken from the reader's own layout
 * constants. Each buffer is filled with the filler byte at the requested size, and fields are
 * written into it little-endian; bytes that fall outside the buffer are dropped. The file also
 * gives the Count key's path, the current user's hive, and the value names with their letters
 * rotated as the reader looks them up.
 */
#include "support/UserAssistRecord.h"

#include "winsupport/UniqueHandle.h"
#include "sources/Rot13.h"

#include <sddl.h>
#include <vector>

namespace qvtest {

namespace {

// Little-endian, and only the bytes that fall within the data.
void Put32(std::string& data, size_t offset, uint32_t value) {
    // A field that runs past a short buffer is cut: with size 6 and offset 4, only the two low
    // bytes are written.
    for (size_t i = 0; i < 4; ++i)
        if (offset + i < data.size()) data[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

void Put64(std::string& data, size_t offset, uint64_t value) {
    // The low half goes first, which keeps the 64-bit value little-endian.
    Put32(data, offset, static_cast<uint32_t>(value));
    Put32(data, offset + 4, static_cast<uint32_t>(value >> 32));
}

// Explorer's focus fields follow the run count.
constexpr size_t kFocusCountOffset = Qorvel::kUserAssistWindows7CountOffset + 4;
constexpr size_t kFocusTimeOffset = Qorvel::kUserAssistWindows7CountOffset + 8;

}  // namespace

std::string Windows7UserAssistData(const UserAssistRecord& record, size_t size, char filler) {
    std::string data(size, filler);
    Put32(data, Qorvel::kUserAssistWindows7CountOffset, record.runCount);
    if (record.focusCount || record.focusMs) {  // no focus written: a test's filler stays there
        Put32(data, kFocusCountOffset, record.focusCount);
        Put32(data, kFocusTimeOffset, record.focusMs);
    }
    Put64(data, Qorvel::kUserAssistWindows7TimeOffset, record.lastRun);
    return data;
}

std::string OlderUserAssistData(uint32_t storedCount, uint64_t lastRun, size_t size, char filler) {
    std::string data(size, filler);
    Put32(data, Qorvel::kUserAssistOlderCountOffset, storedCount);
    Put64(data, Qorvel::kUserAssistOlderTimeOffset, lastRun);
    return data;
}

const wchar_t* Windows7UserAssistGuid() {
    size_t count = 0;
    // count receives the number of GUIDs for the layout; only the first is used.
    return Qorvel::UserAssistGuids(Qorvel::UserAssistLayout::Windows7, count)[0];
}

std::wstring UserAssistCountPath(const std::wstring& hive, const std::wstring& guid) {
    std::wstring path = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\UserAssist\\" + guid + L"\\Count";
    // An empty hive gives a path relative to a user's root key, such as HKEY_CURRENT_USER.
    return hive.empty() ? path : hive + L"\\" + path;
}

std::wstring CurrentUserHive() {
    qv::UniqueHandle token;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Receive())) return {};
    // 512 bytes hold the TOKEN_USER and its SID; when that is too small, the call fails and the
    // result is empty.
    std::vector<BYTE> buffer(512);
    DWORD size = 0;
    if (!::GetTokenInformation(token.Get(), TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size))
        return {};
    wchar_t* text = nullptr;
    // ConvertSidToStringSidW allocates the text; it is copied and then released with LocalFree.
    if (!::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &text)) return {};
    std::wstring sid(text);
    ::LocalFree(text);
    return sid;
}

LSTATUS SetUserAssistValue(HKEY countKey, const std::wstring& path, const std::string& data) {
    // Rotating letters by 13 is its own inverse, so DecodeRot13 turns the plain path into the
    // stored value name.
    return ::RegSetValueExW(countKey, Qorvel::DecodeRot13(path).c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size()));
}

}  // namespace qvtest
