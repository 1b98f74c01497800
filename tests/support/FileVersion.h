// Reads a binary's VERSIONINFO back the way installers do: the fixed part and the US-English strings.
#pragma once

#include <windows.h>

#include <string>

namespace qvtest {

struct FileVersion {
    VS_FIXEDFILEINFO fixed{};
    WORD language = 0;
    WORD codePage = 0;
    std::wstring companyName;
    std::wstring productName;
    std::wstring fileDescription;
    std::wstring fileVersion;
    std::wstring productVersion;
    std::wstring originalFilename;
};

// False when the file has no readable version resource; error then says why.
bool ReadFileVersion(const std::wstring& path, FileVersion& version, std::wstring& error);

// "a.b.c.d" from the fixed part's file version.
std::wstring FixedFileVersionText(const VS_FIXEDFILEINFO& fixed);

}  // namespace qvtest
