#pragma once

#include <string>

// Creates every missing folder of the path; failures (existing parts, roots, network prefixes) are ignored.
// Long paths are never cut: each level is created as far as the system accepts it.
void CreateDirectoryPath(const std::wstring& path);
