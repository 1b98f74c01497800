// Folder texts in the form the catalogue compares them: ASCII lower case, one trailing backslash.
#pragma once

#include <string>

namespace Qorvel {

// Lower-cases the ASCII letters and appends a backslash when the text does not end in one.
std::wstring NormalizeFolder(const std::wstring& folder);

// Upper-cases the ASCII letters only, the counterpart of ToLowerAscii.
std::wstring ToUpperAsciiCopy(const std::wstring& text);

// SHGetFolderPathW for the CSIDL; false when the shell has no such folder.
bool ShellFolder(int csidl, std::wstring& out);

}  // namespace Qorvel
