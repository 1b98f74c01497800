#include "sources/LocalPathGate.h"

namespace Qorvel {

namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

bool CLocalPathGate::Admits(const std::wstring& path) {
    // "x:\" or "x:/" and more: everything else either names another machine or a device, or depends on a
    // current folder.
    if (path.size() < 4 || path[1] != L':' || !IsSeparator(path[2])) return false;
    wchar_t letter = path[0];
    if (letter >= L'a' && letter <= L'z') letter = static_cast<wchar_t>(letter - L'a' + L'A');
    if (letter < L'A' || letter > L'Z') return false;
    auto known = local_.find(letter);
    if (known != local_.end()) return known->second;
    const wchar_t root[] = {letter, L':', L'\\', L'\0'};
    // Without a way to ask, nothing is taken for local.
    const bool local = driveType_ && driveType_(root) != DRIVE_REMOTE;
    local_.emplace(letter, local);
    return local;
}

}  // namespace Qorvel
