/*
 * Creates a folder under the temporary folder with a process-specific, counter-based name, and
 * removes it with everything in it through RemoveTree when the object is destroyed.
 */
#include "support/TempFolder.h"

#include <windows.h>
#include <atomic>

#include "winsupport/UniqueHandle.h"

namespace qvtest {

TempFolder::TempFolder() {
    // The counter is shared by every TempFolder in the process and is atomic, so constructors
    // running at the same time get distinct numbers.
    static std::atomic<unsigned> counter{0};
    wchar_t temp[MAX_PATH + 1] = {};
    ::GetTempPathW(MAX_PATH, temp);
    // When a name is taken, the loop tries again with the next counter value and a new tick count.
    for (;;) {
        path_ = std::wstring(temp) + L"qvtest-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount());
        if (::CreateDirectoryW(path_.c_str(), nullptr)) break;
    }
}

TempFolder::~TempFolder() { RemoveTree(path_); }

void RemoveTree(const std::wstring& path) {
    WIN32_FIND_DATAW entry;
    qv::UniqueFind search(::FindFirstFileW((path + L"\\*").c_str(), &entry));
    if (search) {
        do {
            std::wstring name = entry.cFileName;
            // Skipping these entries keeps the recursion from entering the folder itself or its
            // parent.
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + name;
            // Subfolders are emptied first, because RemoveDirectoryW removes only empty folders.
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(child);
            } else {
                ::SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                ::DeleteFileW(child.c_str());
            }
        } while (::FindNextFileW(search.Get(), &entry));
    }
    ::RemoveDirectoryW(path.c_str());
}

}  // namespace qvtest
