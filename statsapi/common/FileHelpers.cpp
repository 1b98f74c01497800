#include "common/FileHelpers.h"

#include <windows.h>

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

namespace {

// Adds SEM_FAILCRITICALERRORS to the thread's error mode while it lives.
class CriticalErrorsOff {
public:
    CriticalErrorsOff() { changed_ = ::SetThreadErrorMode(::GetThreadErrorMode() | SEM_FAILCRITICALERRORS, &previous_) != FALSE; }
    ~CriticalErrorsOff() {
        if (changed_) ::SetThreadErrorMode(previous_, nullptr);
    }
    CriticalErrorsOff(const CriticalErrorsOff&) = delete;
    CriticalErrorsOff& operator=(const CriticalErrorsOff&) = delete;

private:
    DWORD previous_ = 0;
    bool changed_ = false;
};

}  // namespace

DWORD QuietFileAttributes(const std::wstring& path, FileAttributesQuery query) {
    CriticalErrorsOff quiet;
    return query(path.c_str());
}
