/*
 * Reads and writes whole files through the Win32 file calls. Every reader goes through one helper
 * that stops at a byte limit: the whole-file readers pass the largest size_t, and ReadFileHead
 * passes its count.
 */
#include "support/FileBytes.h"

#include <windows.h>

#include "winsupport/UniqueHandle.h"

namespace qvtest {

namespace {

// Up to `limit` bytes from the start of the file.
bool ReadFileStart(const std::wstring& path, size_t limit, std::string& bytes) {
    // Cleared first, so a file that cannot be opened leaves the result empty, and the
    // string-returning readers pass that on.
    bytes.clear();
    qv::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    char buffer[65536];
    DWORD read = 0;
    while (bytes.size() < limit) {
        const size_t room = limit - bytes.size();
        const DWORD ask = static_cast<DWORD>(room < sizeof(buffer) ? room : sizeof(buffer));
        // Each read asks for at most the room left under the limit: a limit of 70001 reads 65536
        // bytes and then 4465. A failed read, or one that returns 0 at the end of the file, ends
        // the loop, and the function still returns true with what it has read.
        if (!::ReadFile(file.Get(), buffer, ask, &read, nullptr) || read == 0) break;
        bytes.append(buffer, read);
    }
    return true;
}

}  // namespace

bool ReadFileBytes(const std::wstring& path, std::string& bytes) {
    return ReadFileStart(path, static_cast<size_t>(-1), bytes);
}

std::string ReadFileHead(const std::wstring& path, size_t count) {
    std::string bytes;
    ReadFileStart(path, count, bytes);
    return bytes;
}

std::string ReadFileBytes(const std::wstring& path) {
    std::string bytes;
    ReadFileBytes(path, bytes);
    return bytes;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    // CREATE_ALWAYS empties a file that already exists; share mode 0 keeps others out while it is
    // written.
    qv::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD written = 0;
    BOOL ok = ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    // A write that stores fewer bytes than given counts as a failure.
    return ok && written == bytes.size();
}

}  // namespace qvtest
