/*
 * Loads QVPSAPI.dll from the folder of the running program and resolves its four flat exports. It
 * creates the COM statistics object and maps its failures to CommandError with exit statuses and
 * messages. Manager wraps a handle from the create export and closes it again in its destructor;
 * it keeps a reference to the StatsLibrary, so that library must outlive it. Helpers list COM
 * program lists into strings and read a product's DisplayName from the Uninstall registry keys
 * named by its identifier prefix.
 */
#include "StatsClient.h"

#include "Format.h"
#include "Options.h"
#include "winsupport/RegKey.h"

#include <cstring>
#include <cwchar>

using Microsoft::WRL::ComPtr;

namespace qvps {

namespace {

std::wstring ProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        // A return value equal to the buffer size means the path was cut, so the buffer doubles
        // and the call is repeated.
        DWORD n = ::GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
        if (n == 0) return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t slash = path.find_last_of(L"\\/");
    // The folder keeps its trailing separator, so the DLL name can be appended directly. When no
    // folder is found the result is empty and LoadLibraryW gets the bare name.
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

template <typename Fn>
Fn Export(HMODULE module, const char* name, const std::wstring& path) {
    FARPROC proc = ::GetProcAddress(module, name);
    if (!proc) {
        // The error code is read at once, before building the message can change it.
        const DWORD code = ::GetLastError();
        throw CommandError(kExitFailure, path + L" has no export " + std::wstring(name, name + std::strlen(name)) + L": " +
                                             Win32ErrorText(code));
    }
    // The function address is converted through void* to the requested function pointer type.
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
}

std::wstring ReadDisplayName(HKEY root, const std::wstring& subkey, REGSAM view) {
    qv::RegKey key;
    const std::wstring path = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\" + subkey;
    // `view` chooses the 32-bit or 64-bit registry view, and 0 leaves the default view.
    if (key.Open(root, path.c_str(), KEY_QUERY_VALUE | view) != ERROR_SUCCESS) return std::wstring();
    DWORD type = 0, size = 0;
    // The first query only reads the value's type and its size in bytes. Only string types with
    // data are read.
    if (::RegQueryValueExW(key.Get(), L"DisplayName", nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0)
        return std::wstring();
    // One character more than the reported size, so a value stored without a terminator still ends
    // in a null.
    std::wstring text(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(key.Get(), L"DisplayName", nullptr, &type, reinterpret_cast<BYTE*>(&text[0]), &size) !=
        ERROR_SUCCESS)
        return std::wstring();
    // The string is cut at the first null, which drops the terminator and anything after it.
    text.resize(std::wcslen(text.c_str()));
    return text;
}

}  // namespace

void Check(HRESULT hr, const wchar_t* call) {
    // Every failed HRESULT becomes exit status 1, with the call's name in the message.
    if (FAILED(hr)) throw CommandError(kExitFailure, std::wstring(call) + L" failed: " + HresultText(hr));
}

StatsLibrary::StatsLibrary() {
    path_ = ProgramFolder() + L"QVPSAPI.dll";
    module_.Reset(::LoadLibraryW(path_.c_str()));
    if (!module_) {
        const DWORD code = ::GetLastError();
        throw CommandError(kExitFailure, L"cannot load " + path_ + L": " + Win32ErrorText(code));
    }
    // All four exports are resolved here, so a missing one fails before any command does its work.
    prefetchDate_ = Export<PrefetchDateFn>(module_.Get(), "QVPSGetPrefetchDate", path_);
    create_ = Export<CreateFn>(module_.Get(), "QVPSCreateProgramStatisticsManager", path_);
    close_ = Export<CloseFn>(module_.Get(), "QVPSCloseProgramStatisticsManager", path_);
    get_ = Export<GetFn>(module_.Get(), "QVPSGetProgramStatistics", path_);
}

FILETIME StatsLibrary::PrefetchDate() const {
    FILETIME date{};
    const DWORD rc = prefetchDate_(&date);
    if (rc != ERROR_SUCCESS) throw CommandError(kExitFailure, L"QVPSGetPrefetchDate failed: " + Win32ErrorText(rc));
    return date;
}

ComPtr<IQorvelProgramStatistics> StatsLibrary::CreateStatisticsObject() const {
    ComPtr<IQorvelProgramStatistics> object;
    const HRESULT hr = ::CoCreateInstance(CLSID_QorvelProgramStatistics, nullptr, CLSCTX_INPROC_SERVER,
                                          IID_IQorvelProgramStatistics, reinterpret_cast<void**>(object.GetAddressOf()));
    // Two HRESULTs get their own messages because they have their own remedies; any other failure
    // goes through Check.
    if (hr == REGDB_E_CLASSNOTREG) {
        throw CommandError(kExitFailure, L"the statistics class is not registered (" + HresultText(hr) +
                                             L"); register QVPSAPI.dll with qvpsreg /register");
    }
    if (hr == E_NOTIMPL) {
        throw CommandError(kExitFailure, L"QVPSAPI refused this program as a host: the class object was denied (" +
                                             HresultText(hr) + L")");
    }
    Check(hr, L"creating the statistics object (CoCreateInstance)");
    return object;
}

Manager::Manager(const StatsLibrary& library, DWORD createFlags) : library_(library) {
    const DWORD rc = library_.create_(1, createFlags, &handle_);
    // ERROR_INVALID_DATA is reported as the library refusing this host, separate from other
    // failures.
    if (rc == ERROR_INVALID_DATA) {
        throw CommandError(kExitFailure, L"QVPSCreateProgramStatisticsManager refused this program as a host: " +
                                             Win32ErrorText(rc));
    }
    // Success with a null handle is also treated as failure. The handle is reset so the destructor
    // will not close it.
    if (rc != ERROR_SUCCESS || !handle_) {
        handle_ = nullptr;
        throw CommandError(kExitFailure, L"QVPSCreateProgramStatisticsManager failed: " + Win32ErrorText(rc));
    }
}

Manager::~Manager() {
    if (handle_) library_.close_(handle_);
}

ProgramStatisticsRecord Manager::Statistics(const std::wstring& productId, DWORD queryFlags) const {
    ProgramStatisticsRecord record{};
    // The record starts zeroed, and cbSize is set before the call.
    record.cbSize = Qorvel::kProgramStatisticsRecordSize;
    const DWORD rc = library_.get_(handle_, queryFlags, productId.c_str(), 0, 0, 0, 0, &record);
    if (rc != ERROR_SUCCESS) {
        throw CommandError(kExitFailure, L"QVPSGetProgramStatistics for " + productId + L" failed: " + Win32ErrorText(rc));
    }
    return record;
}

std::vector<std::wstring> ListItems(IQorvelProgramList* list) {
    std::vector<std::wstring> items;
    // A null list gives an empty result. Otherwise the first failing Count or Item call throws,
    // and items collected so far are lost.
    if (!list) return items;
    long count = 0;
    Check(list->Count(&count), L"IQorvelProgramList::Count");
    for (long i = 0; i < count; ++i) {
        qv::BStr item;
        Check(list->Item(i, item.Receive()), L"IQorvelProgramList::Item");
        items.push_back(item.Text());
    }
    return items;
}

std::wstring DisplayNameOf(const std::wstring& productId) {
    // Compares the prefix without regard to ASCII case, and requires at least one character after
    // it.
    auto upperPrefix = [&](const wchar_t* prefix) {
        const size_t n = std::wcslen(prefix);
        if (productId.size() <= n) return false;
        for (size_t i = 0; i < n; ++i) {
            wchar_t c = productId[i];
            if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    // M means HKEY_LOCAL_MACHINE and U means HKEY_CURRENT_USER; 32 or 64 selects the registry
    // view. Example: "m64:Foo" reads Uninstall\Foo under HKEY_LOCAL_MACHINE in the 64-bit view.
    if (upperPrefix(L"M32:")) return ReadDisplayName(HKEY_LOCAL_MACHINE, productId.substr(4), KEY_WOW64_32KEY);
    if (upperPrefix(L"M64:")) return ReadDisplayName(HKEY_LOCAL_MACHINE, productId.substr(4), KEY_WOW64_64KEY);
    if (upperPrefix(L"U32:")) return ReadDisplayName(HKEY_CURRENT_USER, productId.substr(4), KEY_WOW64_32KEY);
    if (upperPrefix(L"U64:")) return ReadDisplayName(HKEY_CURRENT_USER, productId.substr(4), KEY_WOW64_64KEY);
    // "U[name]:rest" opens the HKEY_USERS subkey given between the brackets and reads rest there
    // in the default view. A missing "]:" or an empty name gives an empty result, as do
    // unrecognized prefixes.
    if (upperPrefix(L"U[")) {
        const size_t close = productId.find(L"]:");
        if (close == std::wstring::npos) return std::wstring();
        const std::wstring user = productId.substr(2, close - 2);
        const std::wstring rest = productId.substr(close + 2);
        qv::RegKey hive;
        if (user.empty() || hive.Open(HKEY_USERS, user.c_str(), KEY_READ) != ERROR_SUCCESS) return std::wstring();
        return ReadDisplayName(hive.Get(), rest, 0);
    }
    return std::wstring();
}

}  // namespace qvps
