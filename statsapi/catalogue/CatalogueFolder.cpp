/*
 * Resolves the catalogue folder under the common application-data folder. A process-wide override
 * guarded by a mutex takes the place of the shell lookup while it is active.
 */
#include "catalogue/CatalogueFolder.h"

#include "catalogue/FolderText.h"

#include <windows.h>
#include <shlobj.h>

#include <mutex>

namespace Qorvel {

namespace {

struct Override {
    std::mutex guard;
    bool active = false;
    std::wstring folder;
};

Override& TheOverride() {
    static Override instance;
    return instance;
}

bool CommonAppData(std::wstring& out) {
    {
        Override& o = TheOverride();
        std::lock_guard<std::mutex> hold(o.guard);
        if (o.active) {
            out = o.folder;
            // An active override with an empty folder reports that there is no folder.
            return !out.empty();
        }
    }
    // The lock is already released, so the shell call runs without holding it.
    return ShellFolder(CSIDL_COMMON_APPDATA, out);
}

}  // namespace

bool CatalogueFolder(std::wstring& folder) {
    std::wstring base;
    if (!CommonAppData(base)) return false;
    // The result ends with a backslash, so callers append file names directly.
    folder = base + L"\\Norvane\\Velk\\";
    return true;
}

void OverrideCommonAppData(const std::wstring& folder) {
    Override& o = TheOverride();
    std::lock_guard<std::mutex> hold(o.guard);
    o.active = true;
    o.folder = folder;
}

void ClearCommonAppDataOverride() {
    Override& o = TheOverride();
    std::lock_guard<std::mutex> hold(o.guard);
    o.active = false;
    o.folder.clear();
}

}  // namespace Qorvel
