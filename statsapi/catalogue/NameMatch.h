// Similarity of a folder name and a program's display name.
#pragma once

#include <string>

namespace Qorvel {

// Removes every "(tm)", then every "(r)", then every "(c)".
std::wstring StripMarks(const std::wstring& text);

// Removes every blank (code 32) and nothing else.
std::wstring WithoutSpaces(const std::wstring& text);

// 100, 95, 90, 85 or 0: how well the name a matches the display name b, both compared in lower case.
int NameMatchScore(const std::wstring& a, const std::wstring& b);

}  // namespace Qorvel
