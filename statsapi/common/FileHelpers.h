#pragma once

#include <windows.h>

#include <string>

namespace Qorvel {

// Creates every missing folder of the path; failures (existing parts, roots, network prefixes) are ignored.
// Long paths are never cut: each level is created as far as the system accepts it.
void CreateDirectoryPath(const std::wstring& path);

// Adds SEM_FAILCRITICALERRORS to the calling thread's error mode while it lives, and puts the mode back.
class CriticalErrorsOff {
public:
    CriticalErrorsOff();
    ~CriticalErrorsOff();
    CriticalErrorsOff(const CriticalErrorsOff&) = delete;
    CriticalErrorsOff& operator=(const CriticalErrorsOff&) = delete;

private:
    DWORD previous_ = 0;
    bool changed_ = false;
};

// The attributes of a path, asked with critical-error boxes ("no disk in the drive") off for the calling
// thread, whose error mode is as before afterwards: a check inside a host program must never show one.
using FileAttributesQuery = DWORD(WINAPI*)(LPCWSTR path);
// The type of a drive from its root ("c:\"), as GetDriveTypeW answers.
using DriveTypeQuery = UINT(WINAPI*)(LPCWSTR root);
DWORD QuietFileAttributes(const std::wstring& path, FileAttributesQuery query = ::GetFileAttributesW);

}  // namespace Qorvel
