// A fresh folder under the temporary folder, removed with everything in it when the object goes.
#pragma once

#include <string>

namespace qvtest {

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};

// Removes a folder tree; files that are read-only are made writable first.
void RemoveTree(const std::wstring& path);

}  // namespace qvtest
