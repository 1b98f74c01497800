// Whole files as bytes, for fixtures and tools that write or check file contents.
#pragma once

#include <cstddef>
#include <string>

namespace qvtest {

// The file's whole contents. Readers share the file with writers and deleters: tests read files that
// the code under test may still hold open. False when the file cannot be opened (the last error says why).
bool ReadFileBytes(const std::wstring& path, std::string& bytes);
// The file's whole contents, or empty when it cannot be read.
std::string ReadFileBytes(const std::wstring& path);
// At most the first `count` bytes of the file, or empty when it cannot be read.
std::string ReadFileHead(const std::wstring& path, size_t count);

// Writes the bytes to a new file; false on failure.
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

}  // namespace qvtest
