// Prefetch entries in the prefix's Windows folder, removed again (with the folder, if it was made here).
#pragma once

#include <windows.h>
#include <string>
#include <vector>

namespace qvtest {

class PrefetchFixture {
public:
    PrefetchFixture();
    ~PrefetchFixture();
    PrefetchFixture(const PrefetchFixture&) = delete;
    PrefetchFixture& operator=(const PrefetchFixture&) = delete;

    const std::wstring& Folder() const { return folder_; }

    // Creates a file (or a folder) and gives it the creation time. Wine stores no creation time and
    // reports the last-write time instead, so both are set.
    bool AddFile(const std::wstring& name, const FILETIME& created);
    bool AddFolder(const std::wstring& name, const FILETIME& created);

    // Moves the folder aside for the fixture's lifetime (for the "no Prefetch folder" case).
    bool HideFolder();

private:
    bool Stamp(const std::wstring& path, const FILETIME& created, bool folder);

    std::wstring folder_;
    std::wstring hidden_;
    bool created_ = false;
    std::vector<std::wstring> files_;
    std::vector<std::wstring> folders_;
};

// A UTC FILETIME from calendar fields.
FILETIME UtcFileTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms = 0);

}  // namespace qvtest
