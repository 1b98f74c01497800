/*
 * Parses UserAssist registry values in either layout. CurrentUserAssistLayout picks the layout by
 * system version. UserAssistGuids and UserAssistDataRoom give the subkeys to read and the buffer
 * size needed. ParseUserAssistValue checks the type, size and name before filling an entry from
 * fields at fixed offsets.
 */
#include "sources/UserAssistLayout.h"

#include "common/SystemVersion.h"

#include <cstring>

#include <utility>

namespace Qorvel {

namespace {

const wchar_t* const kWindows7Guids[] = {
    L"{CEBFF5CD-ACE2-4F4F-9178-9926F41749EA}",
    L"{F4E57C4B-2036-45F0-A9AB-443BCFE33D9F}",
};

const wchar_t* const kOlderGuids[] = {
    L"{0D6D4F41-2994-4BA0-8FEF-620E43CD2812}",
    L"{5E6AB780-7743-11CF-A12B-00AA004AE837}",
    L"{75048700-EF1F-11D0-9888-006097DEACF9}",
};

// The length of both "UEME_RUNPATH:" and "UEME_RUNPIDL:"; the path starts right after it.
constexpr size_t kOlderPrefixLength = 13;

// memcpy reads at any alignment. The exact size checks in ParseUserAssistValue keep every offset
// plus four bytes inside the data: 4+4 and 8+8 for the older layout, 60+8 for the newer.
uint32_t ReadUInt32(const BYTE* data, size_t offset) {
    uint32_t value;
    std::memcpy(&value, data + offset, sizeof(value));
    return value;
}

FILETIME ReadFileTime(const BYTE* data, size_t offset) {
    FILETIME value;
    value.dwLowDateTime = ReadUInt32(data, offset);
    value.dwHighDateTime = ReadUInt32(data, offset + 4);
    return value;
}

}  // namespace

UserAssistLayout CurrentUserAssistLayout() {
    return IsWindows7OrLater() ? UserAssistLayout::Windows7 : UserAssistLayout::Older;
}

const wchar_t* const* UserAssistGuids(UserAssistLayout layout, size_t& count) {
    if (layout == UserAssistLayout::Windows7) {
        // Counts come from the array sizes, so the GUID lists alone decide how many subkeys are
        // read.
        count = sizeof(kWindows7Guids) / sizeof(kWindows7Guids[0]);
        return kWindows7Guids;
    }
    count = sizeof(kOlderGuids) / sizeof(kOlderGuids[0]);
    return kOlderGuids;
}

DWORD UserAssistDataRoom(UserAssistLayout layout) {
    return layout == UserAssistLayout::Windows7 ? kUserAssistWindows7Size : kUserAssistOlderSize;
}

bool ParseUserAssistValue(UserAssistLayout layout, std::wstring decodedName, DWORD type, const BYTE* data,
                          DWORD size, UserAssistEntry& entry) {
    if (type != REG_BINARY || !data) return false;
    if (layout == UserAssistLayout::Windows7) {
        // Only the exact record size passes, and the whole decoded name becomes the path.
        if (size != kUserAssistWindows7Size || decodedName.empty()) return false;
        entry.path = std::move(decodedName);
        entry.runCount = static_cast<int32_t>(ReadUInt32(data, kUserAssistWindows7CountOffset));
        entry.lastRun = ReadFileTime(data, kUserAssistWindows7TimeOffset);
        return true;
    }
    if (size != kUserAssistOlderSize && size != kUserAssistOlderShortSize) return false;
    if (decodedName.compare(0, kOlderPrefixLength, L"UEME_RUNPATH:") != 0 &&
        decodedName.compare(0, kOlderPrefixLength, L"UEME_RUNPIDL:") != 0)
        return false;
    // A name that is only the prefix names no program.
    if (decodedName.size() == kOlderPrefixLength) return false;
    entry.path = decodedName.substr(kOlderPrefixLength);
    // Wrap-around arithmetic keeps stored counts below the bias negative.
    entry.runCount = static_cast<int32_t>(ReadUInt32(data, kUserAssistOlderCountOffset) - kUserAssistOlderCountBias);
    // The 8-byte form carries no time, so lastRun is zero.
    entry.lastRun = size == kUserAssistOlderSize ? ReadFileTime(data, kUserAssistOlderTimeOffset) : FILETIME{};
    return true;
}

}  // namespace Qorvel
