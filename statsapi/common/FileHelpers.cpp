#include "common/FileHelpers.h"

#include <windows.h>

namespace Qorvel {

void CreateDirectoryPath(const std::wstring& path) {
    // The working copy is as long as the path itself, so no length runs past it; a level the system
    // refuses (too long without the \\?\ form) fails like an existing part and is ignored.
    std::wstring part(path);
    for (size_t i = 0; i < path.size(); ++i) {
        const wchar_t c = path[i];
        if ((c == L'\\' || c == L'/') && (i == 0 || path[i - 1] != L':')) {
            part[i] = L'\0';
            ::CreateDirectoryW(part.c_str(), nullptr);
            part[i] = c;
        }
    }
    ::CreateDirectoryW(path.c_str(), nullptr);
}

CriticalErrorsOff::CriticalErrorsOff() {
    changed_ = ::SetThreadErrorMode(::GetThreadErrorMode() | SEM_FAILCRITICALERRORS, &previous_) != FALSE;
}

CriticalErrorsOff::~CriticalErrorsOff() {
    if (changed_) ::SetThreadErrorMode(previous_, nullptr);
}

DWORD QuietFileAttributes(const std::wstring& path, FileAttributesQuery query) {
    CriticalErrorsOff quiet;
    return query(path.c_str());
}

}  // namespace Qorvel
