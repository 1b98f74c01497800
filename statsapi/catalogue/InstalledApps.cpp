/*
 * Reads the shell's installed-applications enumerator and folds its data into products found
 * elsewhere. CollectInstalledApps creates the enumerator inside a COM apartment, walks it with
 * Reset and Next, copies five text fields of each application's info into a record and keeps only
 * records that have a display name. MergeInstalledApps then matches those records to products by
 * exact display name and copies over their non-empty values.
 */
#include "catalogue/InstalledApps.h"

#include <windows.h>
#include <objbase.h>
#include <shappmgr.h>
#include <wrl/client.h>

#include <unordered_map>

#include "winsupport/ComApartment.h"

namespace Qorvel {

namespace {

// The installed-applications interfaces, declared here as far as they are called: the toolchain's
// headers carry only their base interface.
const CLSID kClsidEnumInstalledApps = {0x0B124F8F, 0x91F0, 0x11D1, {0xB8, 0xB5, 0x00, 0x60, 0x08, 0x05, 0x93, 0x82}};
const IID kIidEnumInstalledApps = {0x1BC752E1, 0x9046, 0x11D1, {0xB8, 0xB3, 0x00, 0x60, 0x08, 0x05, 0x93, 0x82}};

// The order of the declared methods fixes which vtable slots after IUnknown's the calls use, so it
// must follow the real interface; reordering them would call other methods.
struct IEnumInstalledAppsCall : public IUnknown {
    // Hands out an IInstalledApp, whose first methods are those of IShellApp.
    virtual HRESULT STDMETHODCALLTYPE Next(IShellApp** app) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
};

// Owns the strings that GetAppInfo hands out.
class AppInfo {
public:
    AppInfo() {
        data_.cbSize = sizeof(data_);
        // Only these five fields are requested; the others stay null from the zero initialisation
        // unless the provider fills them.
        data_.dwMask = AIM_DISPLAYNAME | AIM_PUBLISHER | AIM_PRODUCTID | AIM_INSTALLLOCATION | AIM_INSTALLSOURCE;
    }
    // Frees every string field that is set, whichever the provider filled; copying is deleted so
    // each string is freed once.
    ~AppInfo() {
        for (LPWSTR* field : {&data_.pszDisplayName, &data_.pszVersion, &data_.pszPublisher, &data_.pszProductID,
                              &data_.pszRegisteredOwner, &data_.pszRegisteredCompany, &data_.pszLanguage,
                              &data_.pszSupportUrl, &data_.pszSupportTelephone, &data_.pszHelpLink,
                              &data_.pszInstallLocation, &data_.pszInstallSource, &data_.pszInstallDate,
                              &data_.pszContact, &data_.pszComments, &data_.pszImage, &data_.pszReadmeUrl,
                              &data_.pszUpdateInfoUrl})
            if (*field) ::CoTaskMemFree(*field);
    }
    AppInfo(const AppInfo&) = delete;
    AppInfo& operator=(const AppInfo&) = delete;
    APPINFODATA* Get() { return &data_; }
    static std::wstring Text(const wchar_t* text) { return text ? std::wstring(text) : std::wstring(); }

private:
    APPINFODATA data_ = {};
};

}  // namespace

std::vector<InstalledAppRecord> CollectInstalledApps(const FolderTest& isRootFolder) {
    std::vector<InstalledAppRecord> records;
    // Declared before the interface pointers, so they are released before the apartment ends.
    qv::ComApartment apartment;
    Microsoft::WRL::ComPtr<IEnumInstalledAppsCall> apps;
    // Failure, or success without a pointer, gives the empty list.
    if (FAILED(::CoCreateInstance(kClsidEnumInstalledApps, nullptr, CLSCTX_ALL, kIidEnumInstalledApps,
                                  reinterpret_cast<void**>(apps.GetAddressOf()))) ||
        !apps)
        return records;
    apps->Reset();
    for (;;) {
        Microsoft::WRL::ComPtr<IShellApp> app;
        // Anything but S_OK, such as S_FALSE at the end of the list, stops the walk.
        if (apps->Next(app.GetAddressOf()) != S_OK || !app) break;
        AppInfo info;
        // An application whose info cannot be read is skipped, not the whole list.
        if (FAILED(app->GetAppInfo(info.Get()))) continue;
        const APPINFODATA& data = *info.Get();
        InstalledAppRecord record;
        record.productId = AppInfo::Text(data.pszProductID);
        record.displayName = AppInfo::Text(data.pszDisplayName);
        record.publisher = AppInfo::Text(data.pszPublisher);
        record.installLocation = AppInfo::Text(data.pszInstallLocation);
        if (isRootFolder(record.installLocation)) record.installLocation.clear();
        record.installSource = AppInfo::Text(data.pszInstallSource);
        if (!record.displayName.empty()) records.push_back(std::move(record));
    }
    return records;
}

void MergeInstalledApps(std::vector<InstalledProduct>& products, const std::vector<InstalledAppRecord>& records,
                        const FolderTest& isRootFolder) {
    if (records.empty()) return;
    // Maps each display name to every product index with it, so duplicate names all receive the
    // record's values; the match is exact and case-sensitive.
    std::unordered_map<std::wstring, std::vector<size_t>> byName;
    for (size_t i = 0; i < products.size(); ++i) byName[products[i].displayName].push_back(i);
    // Overwrites only with a non-empty value: product publisher "" and record "X" give "X", while
    // record "" keeps the product's own.
    auto take = [](std::wstring& mine, const std::wstring& theirs) {
        if (!theirs.empty() && theirs != mine) mine = theirs;
    };
    for (const auto& record : records) {
        auto found = byName.find(record.displayName);
        if (found == byName.end()) continue;
        for (size_t i : found->second) {
            InstalledProduct& product = products[i];
            if (!isRootFolder(record.installLocation)) take(product.installLocation, record.installLocation);
            take(product.installSource, record.installSource);
            take(product.productId, record.productId);
            take(product.publisher, record.publisher);
        }
    }
}

}  // namespace Qorvel
