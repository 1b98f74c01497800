#pragma once

#include <string>

// Creates every missing folder of the path; failures (existing parts, roots, network prefixes) are ignored.
// Paths of 260 characters or more are cut at the 259th character.
void CreateDirectoryPath(const std::wstring& path);
