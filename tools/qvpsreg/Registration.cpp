/*
 * Writes and removes the COM registration of QVPSAPI under HKEY_LOCAL_MACHINE\Software\Classes. It
 * covers the statistics class with its in-process server path, threading model and ProgID mapping
 * both ways. It also registers a proxy/stub class served by the same DLL, and an Interface key for
 * each entry of kInterfaces that points at that proxy/stub. Registration writes keys in a fixed
 * order, stops at the first failing write and then removes everything again. Removal tries every
 * key whatever fails and reports the first error.
 */
#include "Registration.h"

#include "winsupport/RegKey.h"

namespace qvpsreg {
namespace {

constexpr const wchar_t* kClasses = L"Software\\Classes";
constexpr const wchar_t* kStatisticsClsid = L"{00335A6F-0779-4CF4-98C6-705E72F9FD73}";
constexpr const wchar_t* kProxyStubClsid = L"{A7F5FD35-FD3A-48AB-B87D-C565BD58CDE9}";
constexpr const wchar_t* kProgId = L"Qorvel.ProgramStatistics";

// Pairs an interface IID with the name written as the default value of its Interface key.
struct InterfaceName {
    const wchar_t* iid;
    const wchar_t* name;
};
constexpr InterfaceName kInterfaces[] = {
    {L"{A7F5FD35-FD3A-48AB-B87D-C565BD58CDE9}", L"IQorvelPrograms"},
    {L"{04F3383C-86F4-490D-B38E-89BF4363FFFC}", L"IQorvelProgramStatistics"},
    {L"{B6627344-6963-40EA-88E0-554F2A20324F}", L"IQorvelProgramInfo"},
    {L"{2AB89C7A-6C3E-4FE0-B1D6-84E5ADDCF238}", L"IQorvelProgramUsageInfo"},
    {L"{948CC1A0-E378-4A41-892F-C195FD64657D}", L"IQorvelPrefetchInfo"},
    {L"{FAE607B5-6F8F-4467-85A1-D196C2C63DD7}", L"IQorvelProgramList"},
    {L"{290174FC-E97A-4D79-8F15-55476BD2500B}", L"IQorvelProgramSlowInfo"},
};

// REG_SZ data size is counted in bytes and includes the terminating null: "Both" is 5 characters,
// so 10 bytes.
LONG SetText(HKEY key, const wchar_t* name, const std::wstring& value) {
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Creates Software\Classes\<path> and sets its default value and, when given, one named value.
LONG WriteKey(const std::wstring& path, const std::wstring& defaultValue, const wchar_t* name = nullptr,
              const std::wstring& value = std::wstring()) {
    qv::RegKey key;
    LONG rc = key.Create(HKEY_LOCAL_MACHINE, (std::wstring(kClasses) + L"\\" + path).c_str(), KEY_SET_VALUE);
    if (rc != ERROR_SUCCESS) return rc;
    rc = SetText(key.Get(), nullptr, defaultValue);
    // The named value is written only when a name is given and the default value succeeded, so the
    // first error code is the one returned.
    if (rc == ERROR_SUCCESS && name) rc = SetText(key.Get(), name, value);
    return rc;
}

LONG DeleteTree(const std::wstring& path) {
    qv::RegKey classes;
    LONG rc = classes.Open(HKEY_LOCAL_MACHINE, kClasses, KEY_ALL_ACCESS);
    // A missing Classes key means there is nothing to delete, so it is reported as success.
    if (rc != ERROR_SUCCESS) return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
    rc = ::RegDeleteTreeW(classes.Get(), path.c_str());
    if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) {
        rc = ::RegDeleteKeyW(classes.Get(), path.c_str());
    }
    // ERROR_FILE_NOT_FOUND from either delete counts as success, so removing keys that are already
    // gone, or removing twice, is no error.
    return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

}  // namespace

LONG RegisterStatisticsServer(const std::wstring& dllPath) {
    const std::wstring clsid = std::wstring(L"CLSID\\") + kStatisticsClsid;
    // The object keeps a plain reference count: it lives in one apartment.
    LONG rc = WriteKey(clsid, L"Qorvel Program Statistics");
    if (rc == ERROR_SUCCESS) rc = WriteKey(clsid + L"\\InprocServer32", dllPath, L"ThreadingModel", L"Apartment");
    if (rc == ERROR_SUCCESS) rc = WriteKey(clsid + L"\\ProgID", kProgId);
    if (rc == ERROR_SUCCESS) rc = WriteKey(std::wstring(kProgId) + L"\\CLSID", kStatisticsClsid);

    const std::wstring proxy = std::wstring(L"CLSID\\") + kProxyStubClsid;
    if (rc == ERROR_SUCCESS) rc = WriteKey(proxy, L"QVPSAPI proxy/stub factory");
    if (rc == ERROR_SUCCESS) rc = WriteKey(proxy + L"\\InprocServer32", dllPath, L"ThreadingModel", L"Both");
    for (const InterfaceName& item : kInterfaces) {
        const std::wstring key = std::wstring(L"Interface\\") + item.iid;
        if (rc == ERROR_SUCCESS) rc = WriteKey(key, item.name);
        if (rc == ERROR_SUCCESS) rc = WriteKey(key + L"\\ProxyStubClsid32", kProxyStubClsid);
    }
    // A failed write can leave earlier keys behind, so everything is removed again; the removal's
    // own result is dropped and the first write error is returned.
    if (rc != ERROR_SUCCESS) UnregisterStatisticsServer();
    return rc;
}

LONG UnregisterStatisticsServer() {
    LONG result = ERROR_SUCCESS;
    auto remove = [&result](const std::wstring& path) {
        LONG rc = DeleteTree(path);
        // Only the first failure is kept; the later removals still run.
        if (result == ERROR_SUCCESS) result = rc;
    };
    remove(std::wstring(L"CLSID\\") + kStatisticsClsid);
    remove(kProgId);
    remove(std::wstring(L"CLSID\\") + kProxyStubClsid);
    for (const InterfaceName& item : kInterfaces) remove(std::wstring(L"Interface\\") + item.iid);
    return result;
}

}  // namespace qvpsreg
