/*
 * The constructor takes the Prefetch folder under the Windows folder and creates it when it is
 * missing. AddFile, AddFolder and HideFolder record what they make or move aside. The destructor
 * undoes that in order: files first, then folders, then the hidden folder moved back, and last the
 * Prefetch folder itself if this object created it.
 */
#include "support/PrefetchFixture.h"

#include "winsupport/UniqueHandle.h"

namespace qvtest {

FILETIME UtcFileTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms) {
    SYSTEMTIME st{};
    st.wYear = year;
    st.wMonth = month;
    st.wDay = day;
    st.wHour = hour;
    st.wMinute = minute;
    st.wSecond = second;
    st.wMilliseconds = ms;
    FILETIME ft{};
    ::SystemTimeToFileTime(&st, &ft);
    return ft;
}

PrefetchFixture::PrefetchFixture() {
    wchar_t windows[MAX_PATH] = {};
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    folder_ = std::wstring(windows) + L"\\Prefetch";
    // This is true only when this object made the folder; an existing folder makes the call fail
    // and is left in place at the end.
    created_ = ::CreateDirectoryW(folder_.c_str(), nullptr) != FALSE;
}

PrefetchFixture::~PrefetchFixture() {
    for (const auto& file : files_) ::DeleteFileW(file.c_str());
    for (const auto& folder : folders_) ::RemoveDirectoryW(folder.c_str());
    if (!hidden_.empty()) ::MoveFileW(hidden_.c_str(), folder_.c_str());
    if (created_) ::RemoveDirectoryW(folder_.c_str());
}

bool PrefetchFixture::Stamp(const std::wstring& path, const FILETIME& created, bool folder) {
    // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a folder; FILE_WRITE_ATTRIBUTES is
    // all that SetFileTime needs.
    qv::UniqueFile handle(::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                        OPEN_EXISTING, folder ? FILE_FLAG_BACKUP_SEMANTICS : 0, nullptr));
    // The creation and last-write times get the same value, and the last-access time is left as it
    // is.
    return handle && ::SetFileTime(handle.Get(), &created, nullptr, &created);
}

bool PrefetchFixture::AddFile(const std::wstring& name, const FILETIME& created) {
    std::wstring path = folder_ + L"\\" + name;
    {
        qv::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file) return false;
    }
    // The path is recorded before stamping, so a file whose stamp fails is still deleted.
    files_.push_back(path);
    return Stamp(path, created, false);
}

bool PrefetchFixture::AddFolder(const std::wstring& name, const FILETIME& created) {
    std::wstring path = folder_ + L"\\" + name;
    if (!::CreateDirectoryW(path.c_str(), nullptr)) return false;
    folders_.push_back(path);
    return Stamp(path, created, true);
}

bool PrefetchFixture::HideFolder() {
    hidden_ = folder_ + L".hidden-by-test";
    if (!::MoveFileW(folder_.c_str(), hidden_.c_str())) {
        // Clearing hidden_ on failure keeps the destructor from moving anything back.
        hidden_.clear();
        return false;
    }
    return true;
}

}  // namespace qvtest
