#pragma once

#include <windows.h>

#include <string>

// Creates every missing folder of the path; failures (existing parts, roots, network prefixes) are ignored.
// Long paths are never cut: each level is created as far as the system accepts it.
void CreateDirectoryPath(const std::wstring& path);

// The attributes of a path, asked with critical-error boxes ("no disk in the drive") off for the calling
// thread, whose error mode is as before afterwards: a check inside a host program must never show one.
using FileAttributesQuery = DWORD(WINAPI*)(LPCWSTR path);
DWORD QuietFileAttributes(const std::wstring& path, FileAttributesQuery query = ::GetFileAttributesW);
