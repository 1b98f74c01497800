// A host program of QVPSAPI, built under an admitted and under a refused executable name. Like the
// suite's programs it loads the library with LoadLibrary; each command runs one scenario and prints
// "name=value" lines for the test that started it.
#include "AggregatingOuter.h"
#include "QVPSAPI.h"
#include "api/FlatExports.h"
#include "support/SystemTimeZone.h"

#include <windows.h>
#include <objbase.h>
#include <wrl/client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

using Microsoft::WRL::ComPtr;

namespace {

using CreateFn = DWORD(WINAPI*)(DWORD, DWORD, HQVPSMANAGER*);
using CloseFn = DWORD(WINAPI*)(HQVPSMANAGER);
using GetFn = DWORD(WINAPI*)(HQVPSMANAGER, DWORD, const wchar_t*, DWORD, DWORD, DWORD, DWORD, ProgramStatisticsRecord*);
using GetClassObjectFn = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
using CanUnloadFn = HRESULT(WINAPI*)();

// The five function pointers stay null until Load has resolved them. The scenarios call them
// without checking, so they may only run after Load has returned true.
struct Library {
    HMODULE module = nullptr;
    CreateFn create = nullptr;
    CloseFn close = nullptr;
    GetFn get = nullptr;
    GetClassObjectFn getClassObject = nullptr;
    CanUnloadFn canUnload = nullptr;

    // Succeeds only when the DLL loads and all five exports resolve. If one export is missing, it
    // returns false with the module still loaded, and wmain then prints load=0 and exits with 3.
    bool Load() {
        module = ::LoadLibraryW(L"QVPSAPI.dll");
        if (!module) return false;
        // The cast goes through void* so that the FARPROC turns into the typed pointer without a
        // direct cast between unrelated function-pointer types.
        create = reinterpret_cast<CreateFn>(reinterpret_cast<void*>(::GetProcAddress(module, "QVPSCreateProgramStatisticsManager")));
        close = reinterpret_cast<CloseFn>(reinterpret_cast<void*>(::GetProcAddress(module, "QVPSCloseProgramStatisticsManager")));
        get = reinterpret_cast<GetFn>(reinterpret_cast<void*>(::GetProcAddress(module, "QVPSGetProgramStatistics")));
        getClassObject = reinterpret_cast<GetClassObjectFn>(reinterpret_cast<void*>(::GetProcAddress(module, "DllGetClassObject")));
        canUnload = reinterpret_cast<CanUnloadFn>(reinterpret_cast<void*>(::GetProcAddress(module, "DllCanUnloadNow")));
        return create && close && get && getClassObject && canUnload;
    }
};

void Print(const char* name, long long value) { std::printf("%s=%lld\n", name, value); }
// Pads the HRESULT to eight hex digits, so the tests can compare codes as fixed text.
void PrintHex(const char* name, HRESULT value) { std::printf("%s=0x%08lX\n", name, static_cast<unsigned long>(value)); }
void PrintDate(const char* name, double value) { std::printf("%s=%.8f\n", name, value); }
void PrintText(const char* name, const wchar_t* value) {
    // One byte is held back from the conversion, so the text stays zero-terminated. A null value
    // is printed as "(null)" instead of being converted.
    char buffer[4096] = {};
    ::WideCharToMultiByte(CP_UTF8, 0, value ? value : L"(null)", -1, buffer, sizeof(buffer) - 1, nullptr, nullptr);
    std::printf("%s=%s\n", name, buffer);
}

// Every byte, padding included, is first set to the same pattern and then only cbSize is set. Any
// field the library writes therefore differs from the pattern, and Untouched can compare the whole
// struct.
ProgramStatisticsRecord Record(uint32_t size) {
    ProgramStatisticsRecord record;
    std::memset(&record, 0x5A, sizeof(record));
    record.cbSize = size;
    return record;
}

// Rebuilds the patterned record for the same size and compares every byte. It returns true only if
// the library wrote nothing into the record.
bool Untouched(const ProgramStatisticsRecord& record, uint32_t size) {
    ProgramStatisticsRecord expected = Record(size);
    return std::memcmp(&record, &expected, sizeof(record)) == 0;
}

// A nonzero value that create is expected to overwrite; comparing against it afterwards shows
// whether create stored a handle at all.
HQVPSMANAGER Sentinel() { return reinterpret_cast<HQVPSMANAGER>(static_cast<uintptr_t>(0x1234)); }

// Creation and admission.
int Admission(Library& lib) {
    ComPtr<IClassFactory> factory;
    PrintHex("class_object", lib.getClassObject(CLSID_QorvelProgramStatistics, IID_IClassFactory,
                                                reinterpret_cast<void**>(factory.GetAddressOf())));
    ComPtr<IUnknown> psFactory;
    // Passes the interface ID as the class ID. CrossApartment's ps_info check shows that this ID
    // is the proxy/stub class of the interfaces.
    PrintHex("proxy_factory", lib.getClassObject(IID_IQorvelPrograms, IID_IUnknown,
                                                 reinterpret_cast<void**>(psFactory.GetAddressOf())));
    const CLSID unknown = {0x5ca1ab1e, 0x1234, 0x4321, {0x80, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77}};
    // ReleaseAndGetAddressOf drops the proxy factory from the previous call before the export
    // writes into the same pointer.
    PrintHex("unknown_class", lib.getClassObject(unknown, IID_IUnknown,
                                                 reinterpret_cast<void**>(psFactory.ReleaseAndGetAddressOf())));
    PrintHex("null_output", lib.getClassObject(CLSID_QorvelProgramStatistics, IID_IClassFactory, nullptr));
    HQVPSMANAGER manager = Sentinel();
    Print("create", lib.create(1, 0, &manager));
    // Prints 1 only if create wrote a handle; only such a handle is closed on the next line.
    Print("create_stored", manager != Sentinel());
    if (manager != Sentinel()) lib.close(manager);
    return 0;
}

// The flat manager functions and their bad input.
int Flat(Library& lib) {
    // Versions 0 and 2 sit on either side of version 1, which every other create call uses. For
    // each, both the result and whether the handle was written are printed.
    for (DWORD version : {0u, 2u}) {
        HQVPSMANAGER manager = Sentinel();
        char name[32];
        std::snprintf(name, sizeof(name), "create_version_%lu", static_cast<unsigned long>(version));
        Print(name, lib.create(version, 0, &manager));
        std::snprintf(name, sizeof(name), "create_version_%lu_stored", static_cast<unsigned long>(version));
        Print(name, manager != Sentinel());
    }
    Print("create_null_out", lib.create(1, 0, nullptr));

    HQVPSMANAGER manager = nullptr;
    Print("create", lib.create(1, 0, &manager));
    // The handle is kept as a number for the foreign-handle probes further down.
    const uintptr_t value = reinterpret_cast<uintptr_t>(manager);
    // ComHandle receives the same kind of handle through a long, so a handle must be nonzero and
    // fit in 31 bits.
    Print("handle_fits_long", value != 0 && value <= 0x7FFFFFFF);

    // 20 is the cbSize the queries are meant to accept; the bad-size loop below checks that other
    // sizes are refused.
    ProgramStatisticsRecord record = Record(20);
    Print("query", lib.get(manager, 1, L"M32:QVHOSTAPP", 0, 0, 0, 0, &record));
    Print("query_size", record.cbSize);
    Print("query_starts", record.StartCounter);
    Print("query_running", record.RunningTime);
    record = Record(20);
    // The same id in lower case; its printed start count lets the test compare it with the
    // upper-case query above.
    Print("query_lower", lib.get(manager, 1, L"m32:qvhostapp", 0, 0, 0, 0, &record));
    Print("query_lower_starts", record.StartCounter);
    record = Record(20);
    Print("query_unknown", lib.get(manager, 0, L"M32:NOBODY", 0, 0, 0, 0, &record));
    // For an id with no data, the record is expected to come back with zero counters and a zero
    // LastUsed while cbSize keeps its value of 20.
    Print("query_unknown_zero", record.StartCounter == 0 && record.RunningTime == 0 && record.LastUsed.dwLowDateTime == 0 &&
                                    record.LastUsed.dwHighDateTime == 0 && record.cbSize == 20);

    int badSizes = 0;
    // Sizes 0, 19, 21 and 24 must each give 13 and leave the record unchanged, so a full pass
    // prints 4.
    for (uint32_t size : {0u, 19u, 21u, 24u}) {
        record = Record(size);
        if (lib.get(manager, 1, L"M32:QVHOSTAPP", 0, 0, 0, 0, &record) == 13 && Untouched(record, size)) ++badSizes;
    }
    Print("bad_sizes_refused", badSizes);
    record = Record(24);
    // Both the size and the handle are wrong here; the printed code shows which of the two checks
    // runs first.
    Print("size_before_handle", lib.get(Sentinel(), 1, L"X", 0, 0, 0, 0, &record));
    Print("null_record", lib.get(manager, 1, L"X", 0, 0, 0, 0, nullptr));
    record = Record(20);
    Print("null_id", lib.get(manager, 1, nullptr, 0, 0, 0, 0, &record));
    // Even with a valid handle and size, a null id must not write into the record.
    Print("null_id_untouched", Untouched(record, 20));

    // The quote, percent sign and underscore are special in SQL text and LIKE patterns; the
    // printed start count shows whether the id is matched literally.
    const std::wstring quoted = L"M32:it's 100% a_b";
    record = Record(20);
    Print("quoted_id", lib.get(manager, 1, quoted.c_str(), 0, 0, 0, 0, &record));
    Print("quoted_id_starts", record.StartCounter);
    const std::wstring longId(10000, L'Q');
    record = Record(20);
    Print("long_id", lib.get(manager, 1, longId.c_str(), 0, 0, 0, 0, &record));
    record = Record(20);
    Print("empty_id", lib.get(manager, 1, L"", 0, 0, 0, 0, &record));

    int foreign = 0;
    // The handles are zero, an offset past the live handle, the first value beyond 31 bits, and
    // all bits set. Each must give 6 from both get and close and leave the record unchanged, so a
    // full pass prints 4.
    for (uintptr_t handle : {uintptr_t(0), value + 1000, uintptr_t(0x80000000u), ~uintptr_t(0)}) {
        record = Record(20);
        if (lib.get(reinterpret_cast<HQVPSMANAGER>(handle), 1, L"X", 0, 0, 0, 0, &record) == 6 && Untouched(record, 20) &&
            lib.close(reinterpret_cast<HQVPSMANAGER>(handle)) == 6) {
            ++foreign;
        }
    }
    Print("foreign_handles_refused", foreign);

    Print("close", lib.close(manager));
    // Closing a handle that is already closed, and then querying it, shows that closing makes the
    // handle unusable.
    Print("close_again", lib.close(manager));
    record = Record(20);
    Print("query_closed", lib.get(manager, 1, L"X", 0, 0, 0, 0, &record));
    return 0;
}

// Threads that create, query and close their own managers while others try any handle value.
struct ConcurrencyState {
    // This state is shared by all twelve threads. The counters are changed only with Interlocked
    // calls, and stop is set by Concurrency once every owner thread has finished.
    Library* lib;
    volatile LONG failures;
    volatile LONG stop;
    // The largest handle value created so far; the probers use it to bound their probes.
    volatile LONG highest;
    volatile LONG created;
};

DWORD WINAPI OwnerThread(void* parameter) {
    auto* state = static_cast<ConcurrencyState*>(parameter);
    // Eight owners run 15 rounds each, so created reaches at most 120 and only when no create
    // fails.
    for (int round = 0; round < 15; ++round) {
        HQVPSMANAGER manager = nullptr;
        if (state->lib->create(1, 0, &manager) != 0) {
            ::InterlockedIncrement(&state->failures);
            continue;
        }
        ::InterlockedIncrement(&state->created);
        // The truncation to LONG relies on handles fitting in 31 bits, which Flat's
        // handle_fits_long check expects.
        const LONG value = static_cast<LONG>(reinterpret_cast<uintptr_t>(manager));
        // Raises highest without a lock, re-reading it after each failed exchange. Example:
        // highest is 7 and value is 9; if another thread sets 12 before the exchange, the exchange
        // fails, 12 is re-read, and the loop stops because 9 is not above 12.
        for (LONG seen = state->highest; value > seen; seen = state->highest) {
            if (::InterlockedCompareExchange(&state->highest, value, seen) == seen) break;
        }
        ProgramStatisticsRecord record = Record(20);
        // Each thread's own manager must answer the query and report a start count of 5 for this
        // id.
        if (state->lib->get(manager, 1, L"M32:QVHOSTAPP", 0, 0, 0, 0, &record) != 0 || record.StartCounter != 5) {
            ::InterlockedIncrement(&state->failures);
        }
        // The first close must give 0 and the second 6, even while other threads are creating and
        // closing their own managers.
        if (state->lib->close(manager) != 0 || state->lib->close(manager) != 6) ::InterlockedIncrement(&state->failures);
    }
    return 0;
}

DWORD WINAPI ProberThread(void* parameter) {
    auto* state = static_cast<ConcurrencyState*>(parameter);
    uintptr_t probe = 0;
    while (!state->stop) {
        // Live, closed or never issued: 0, 6 or 13 from a record of the wrong size, never a crash.
        ProgramStatisticsRecord record = Record(24);
        const DWORD rc = state->lib->get(reinterpret_cast<HQVPSMANAGER>(probe), 1, L"X", 0, 0, 0, 0, &record);
        if (rc != 13 || !Untouched(record, 24)) ::InterlockedIncrement(&state->failures);
        record = Record(20);
        // The offset puts the handle far above the probed range, and only 6 counts as success.
        const DWORD found = state->lib->get(reinterpret_cast<HQVPSMANAGER>(probe + 1000000), 1, L"X", 0, 0, 0, 0, &record);
        if (found != 6) ::InterlockedIncrement(&state->failures);
        // Cycles through 0 up to highest + 1. With highest at 3 the modulus is 5, giving 0, 1, 2,
        // 3, 4, 0, and the range grows as more handles are created.
        probe = (probe + 1) % static_cast<uintptr_t>(state->highest + 2);
    }
    return 0;
}

int Concurrency(Library& lib) {
    ConcurrencyState state{&lib, 0, 0, 0, 0};
    HANDLE owners[8];
    HANDLE probers[4];
    // The probers start first, so they are already running while the owners create and close
    // handles.
    for (HANDLE& t : probers) t = ::CreateThread(nullptr, 0, ProberThread, &state, 0, nullptr);
    for (HANDLE& t : owners) t = ::CreateThread(nullptr, 0, OwnerThread, &state, 0, nullptr);
    ::WaitForMultipleObjects(8, owners, TRUE, INFINITE);
    ::InterlockedExchange(&state.stop, 1);
    ::WaitForMultipleObjects(4, probers, TRUE, INFINITE);
    for (HANDLE t : owners) ::CloseHandle(t);
    for (HANDLE t : probers) ::CloseHandle(t);
    Print("created", state.created);
    Print("highest", state.highest);
    Print("failures", state.failures);
    return 0;
}

// The module's lock count as DllCanUnloadNow reports it.
int Unload(Library& lib) {
    // DllCanUnloadNow returns S_OK when the module may unload and S_FALSE while something holds
    // it.
    PrintHex("initial", lib.canUnload());
    {
        ComPtr<IClassFactory> factory;
        lib.getClassObject(CLSID_QorvelProgramStatistics, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
        PrintHex("factory_held", lib.canUnload());
        // After LockServer(TRUE), releasing the factory should still leave the module held by the
        // lock alone.
        factory->LockServer(TRUE);
        factory.Reset();
        PrintHex("server_locked", lib.canUnload());
        // A new factory is needed to call LockServer(FALSE), which balances the earlier lock.
        lib.getClassObject(CLSID_QorvelProgramStatistics, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
        factory->LockServer(FALSE);
        ComPtr<IQorvelPrefetchInfo> object;
        PrintHex("create", factory->CreateInstance(nullptr, IID_IQorvelPrefetchInfo, reinterpret_cast<void**>(object.GetAddressOf())));
        // The factory is released before the check, so only the live object holds the module.
        factory.Reset();
        PrintHex("object_alive", lib.canUnload());
    }
    PrintHex("all_released", lib.canUnload());
    {
        ComPtr<IClassFactory> factory;
        lib.getClassObject(CLSID_QorvelProgramStatistics, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
        qvtest::AggregatingOuter outer;
        PrintHex("aggregate_create",
                 factory->CreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(outer.inner.GetAddressOf())));
        factory.Reset();
        ComPtr<IQorvelPrefetchInfo> prefetch;
        // The interface is asked for through the outer object.
        PrintHex("aggregate_query", outer.QueryInterface(IID_IQorvelPrefetchInfo, reinterpret_cast<void**>(prefetch.GetAddressOf())));
        prefetch.Reset();
        PrintHex("aggregate_alive", lib.canUnload());
        outer.inner.Reset();
        // Printed after the inner object is released, so the test can check the reference count
        // left on the outer object.
        Print("outer_refs", static_cast<long>(outer.refs));
    }
    PrintHex("aggregate_released", lib.canUnload());
    return 0;
}

// The handle of the statistics object used with the flat functions.
int ComHandle(Library& lib) {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        ComPtr<IClassFactory> factory;
        // The factory comes straight from the export, not through COM activation, although the
        // apartment is initialized for the object.
        lib.getClassObject(CLSID_QorvelProgramStatistics, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
        ComPtr<IQorvelProgramStatistics> statistics;
        PrintHex("create", factory->CreateInstance(nullptr, IID_IQorvelProgramStatistics,
                                                   reinterpret_cast<void**>(statistics.GetAddressOf())));
        long handle = 0;
        PrintHex("get_handle", statistics->GetStatisticsHandle(&handle));
        Print("handle_nonzero", handle != 0);
        long again = 0;
        statistics->GetStatisticsHandle(&again);
        // Two calls must return the same handle for one object.
        Print("handle_stable", again == handle);
        ProgramStatisticsRecord record = Record(20);
        // The long is widened to a pointer through intptr_t, which matches the handle values Flat
        // expects to fit in 31 bits.
        const HQVPSMANAGER flat = reinterpret_cast<HQVPSMANAGER>(static_cast<intptr_t>(handle));
        Print("query", lib.get(flat, 1, L"M32:QVHOSTAPP", 0, 0, 0, 0, &record));
        Print("query_starts", record.StartCounter);
        // The object's handle is closed through the flat function, and then closed a second time,
        // before the object itself is released.
        Print("close", lib.close(flat));
        Print("close_again", lib.close(flat));
        // Reset returns the reference count left after the release, and that count is printed.
        Print("release", statistics.Reset());
    }
    ::CoUninitialize();
    return 0;
}

// The library carries only the proxies and stubs of these two interfaces: the host implements them to
// see the generated code carry each parameter shape.
class HostProgramInfo final : public IQorvelProgramInfo, public IQorvelProgramSlowInfo {
public:
    // IUnknown and IQorvelProgramInfo return the same base pointer, so identity checks through
    // IUnknown compare one address. Any other interface, IClientSecurity included, gets
    // E_NOINTERFACE.
    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IQorvelProgramInfo)) {
            *out = static_cast<IQorvelProgramInfo*>(this);
        } else if (IsEqualGUID(iid, IID_IQorvelProgramSlowInfo)) {
            *out = static_cast<IQorvelProgramSlowInfo*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
    // The count starts at 1, so the creator owns the first reference; the object deletes itself
    // when the count reaches zero.
    STDMETHODIMP_(ULONG) Release() override {
        LONG refs = ::InterlockedDecrement(&refs_);
        if (refs == 0) delete this;
        return static_cast<ULONG>(refs);
    }
    // The values cover different shapes through the proxy. These include a non-ASCII character and
    // an empty string, a short of -1 and one of 7, a 64-bit value above 32 bits, and a negative
    // double and long.
    STDMETHODIMP GetProductId(BSTR* v) override { return Text(v, L"M32:{ABC}"); }
    STDMETHODIMP GetDisplayName(BSTR* v) override { return Text(v, L"Host Program \u00e9"); }
    STDMETHODIMP GetPublisher(BSTR* v) override { return Text(v, L"Host"); }
    STDMETHODIMP GetDisplayVersion(BSTR* v) override { return Text(v, L"1.2"); }
    STDMETHODIMP GetInstallLocation(BSTR* v) override { return Text(v, L"c:\\host"); }
    STDMETHODIMP GetUninstallString(BSTR* v) override { return Text(v, L""); }
    STDMETHODIMP GetIconPath(BSTR* v) override { return Text(v, L"c:\\host\\host.ico"); }
    STDMETHODIMP GetHelpLink(BSTR* v) override { return Text(v, L"help"); }
    STDMETHODIMP GetIsWindowsInstaller(short* v) override { return Short(v, -1); }
    STDMETHODIMP GetCanModify(short* v) override { return Short(v, 0); }
    STDMETHODIMP GetCanRepair(short* v) override { return Short(v, 7); }
    STDMETHODIMP GetInstallDateText(BSTR* v) override { return Text(v, L"2024-07-15"); }
    STDMETHODIMP GetInstallDate(double* v) override { *v = 45488.5; return S_OK; }
    STDMETHODIMP GetEstimatedSize(hyper* v) override { *v = 0x123456789ALL; return S_OK; }
    STDMETHODIMP GetLastUsed(double* v) override { *v = -1.0; return S_OK; }
    STDMETHODIMP GetUsageFrequency(long* v) override { *v = -42; return S_OK; }

private:
    // Fails with E_OUTOFMEMORY when SysAllocString returns null. An empty text still gives a
    // non-null, zero-length BSTR.
    static HRESULT Text(BSTR* v, const wchar_t* text) {
        *v = ::SysAllocString(text);
        return *v ? S_OK : E_OUTOFMEMORY;
    }
    static HRESULT Short(short* v, short value) {
        *v = value;
        return S_OK;
    }
    volatile LONG refs_ = 1;
};

// Each stream is consumed by one CoGetInterfaceAndReleaseStream call, which also releases it;
// infoStream may be null, and then the worker skips that part.
struct CrossApartmentCall {
    IStream* stream = nullptr;
    IStream* infoStream = nullptr;
};

void CallProgramInfo(IStream* stream) {
    ComPtr<IQorvelProgramInfo> info;
    PrintHex("info_unmarshal", ::CoGetInterfaceAndReleaseStream(stream, IID_IQorvelProgramInfo,
                                                                reinterpret_cast<void**>(info.GetAddressOf())));
    if (!info) return;
    ComPtr<IClientSecurity> security;
    // HostProgramInfo itself refuses IClientSecurity, so a success here can only come from a
    // proxy.
    Print("info_is_proxy", SUCCEEDED(info.As(&security)));
    BSTR text = nullptr;
    info->GetProductId(&text);
    PrintText("info_product_id", text);
    ::SysFreeString(text);
    // The pointer is reset after each free, so the next call writes into a null out parameter.
    text = nullptr;
    info->GetHelpLink(&text);
    PrintText("info_help_link", text);
    ::SysFreeString(text);
    short flag = 0;
    info->GetIsWindowsInstaller(&flag);
    Print("info_installer", flag);
    info->GetCanRepair(&flag);
    Print("info_repair", flag);
    ComPtr<IQorvelProgramSlowInfo> slow;
    // The second interface is asked for through the proxy, which relies on both interfaces sharing
    // one proxy/stub class.
    PrintHex("slow_qi", info.As(&slow));
    if (!slow) return;
    text = nullptr;
    slow->GetInstallDateText(&text);
    PrintText("slow_text", text);
    ::SysFreeString(text);
    double value = 0;
    slow->GetInstallDate(&value);
    PrintDate("slow_date", value);
    hyper size = 0;
    slow->GetEstimatedSize(&size);
    Print("slow_size", size);
    slow->GetLastUsed(&value);
    PrintDate("slow_last_used", value);
    long frequency = 0;
    slow->GetUsageFrequency(&frequency);
    Print("slow_frequency", frequency);
}

// Runs in the multithreaded apartment, so every call to the objects of the main thread goes
// through proxies. The main thread pumps messages until this thread ends.
DWORD WINAPI WorkerInOtherApartment(void* parameter) {
    auto* call = static_cast<CrossApartmentCall*>(parameter);
    ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    {
        ComPtr<IQorvelProgramStatistics> statistics;
        PrintHex("unmarshal", ::CoGetInterfaceAndReleaseStream(call->stream, IID_IQorvelProgramStatistics,
                                                               reinterpret_cast<void**>(statistics.GetAddressOf())));
        if (statistics) {
            ComPtr<IClientSecurity> security;
            Print("is_proxy", SUCCEEDED(statistics.As(&security)));

            DATE date = 0;
            PrintHex("first_run_hr", statistics->GetFirstRun(&date));
            PrintDate("first_run", date);
            long days = 0;
            // The two DATE values give a wide forward range; the next call swaps its ends to check
            // how a reversed range is treated.
            PrintHex("usage_days_hr", statistics->GetSystemUsageDays(40000.0, 73000.0, &days));
            Print("usage_days", days);
            PrintHex("reversed_days_hr", statistics->GetSystemUsageDays(50000.0, 40000.0, &days));

            ComPtr<IQorvelPrefetchInfo> prefetch;
            PrintHex("prefetch_info", statistics->GetPrefetchInfo(prefetch.GetAddressOf()));
            PrintHex("prefetch_date_hr", prefetch->GetPrefetchDate(&date));
            Print("prefetch_date_positive", date > 0.0);

            ComPtr<IQorvelPrograms> programs;
            PrintHex("programs", statistics->GetPrograms(programs.GetAddressOf()));
            ComPtr<IQorvelProgramList> list;
            // A negative count is tried first. The next call uses ReleaseAndGetAddressOf so that
            // any list returned here is released before the pointer is reused.
            PrintHex("idle_negative", programs->GetIdlePrograms(-1, list.GetAddressOf()));
            PrintHex("idle", programs->GetIdlePrograms(5, list.ReleaseAndGetAddressOf()));
            ComPtr<IClientSecurity> listSecurity;
            // A list passed back through the proxy is checked for being a proxy as well; a null
            // list prints 0.
            Print("list_is_proxy", list && SUCCEEDED(list.As(&listSecurity)));
            long count = -1;
            if (list) list->Count(&count);
            Print("idle_count", count);
            ComPtr<IQorvelProgramInfo> info;
            // A null product id is passed through the proxy.
            PrintHex("program_info", programs->GetProgramInfo(nullptr, info.GetAddressOf()));

            ComPtr<IQorvelProgramUsageInfo> usage;
            // The usage interface is asked for from the same statistics proxy.
            PrintHex("usage_qi", statistics.As(&usage));
            BSTR history = nullptr;
            // The id is allocated as a BSTR because it is passed as a BSTR parameter. It is freed
            // only after both usage calls.
            BSTR id = ::SysAllocString(L"M32:QVHOSTAPP");
            PrintHex("history_hr", usage->GetStartCounterHistory(id, 2, 1, &history));
            PrintText("history", history);
            long counter = 0;
            PrintHex("usage_counter_hr", usage->GetUsageCounter(id, 1, &counter));
            PrintHex("usage_null_id", usage->GetUsageCounter(nullptr, 1, &counter));
            ::SysFreeString(history);
            ::SysFreeString(id);
            long handle = 0;
            PrintHex("handle_hr", statistics->GetStatisticsHandle(&handle));
            Print("handle_nonzero", handle != 0);
        }
        // The program-info test runs even if unmarshalling the statistics object failed.
        if (call->infoStream) CallProgramInfo(call->infoStream);
    }
    ::CoUninitialize();
    return 0;
}

// The object lives in this single-threaded apartment; a thread of the multithreaded apartment calls it
// through the proxy/stub.
int CrossApartment() {
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    {
        ComPtr<IQorvelProgramStatistics> statistics;
        // Unlike the other commands, this one activates the object through COM registration rather
        // than through the loaded library's exports.
        PrintHex("create", ::CoCreateInstance(CLSID_QorvelProgramStatistics, nullptr, CLSCTX_INPROC_SERVER,
                                              IID_IQorvelProgramStatistics, reinterpret_cast<void**>(statistics.GetAddressOf())));
        CLSID psClsid{};
        // Both interfaces must be registered with the same proxy/stub class, whose ID is
        // IID_IQorvelPrograms.
        Print("ps_info", SUCCEEDED(::CoGetPSClsid(IID_IQorvelProgramInfo, &psClsid)) && IsEqualGUID(psClsid, IID_IQorvelPrograms));
        Print("ps_slow_info", SUCCEEDED(::CoGetPSClsid(IID_IQorvelProgramSlowInfo, &psClsid)) && IsEqualGUID(psClsid, IID_IQorvelPrograms));
        if (statistics) {
            CrossApartmentCall call;
            PrintHex("marshal", ::CoMarshalInterThreadInterfaceInStream(IID_IQorvelProgramStatistics, statistics.Get(), &call.stream));
            ComPtr<IQorvelProgramInfo> info;
            // Attach takes over the reference the constructor started with, so no extra AddRef is
            // left behind.
            info.Attach(new HostProgramInfo());
            PrintHex("info_marshal", ::CoMarshalInterThreadInterfaceInStream(IID_IQorvelProgramInfo, info.Get(), &call.infoStream));
            HANDLE worker = ::CreateThread(nullptr, 0, WorkerInOtherApartment, &call, 0, nullptr);
            // Serve the calls that arrive through the proxy until the worker is done.
            for (;;) {
                // WAIT_OBJECT_0 means the worker has ended, and WAIT_OBJECT_0 + 1 means messages
                // are waiting. A timeout of 60 seconds also ends the loop. The apartment's
                // incoming calls are delivered as window messages, so they must be dispatched
                // here.
                DWORD wait = ::MsgWaitForMultipleObjects(1, &worker, FALSE, 60000, QS_ALLINPUT);
                if (wait != WAIT_OBJECT_0 + 1) break;
                MSG msg;
                while (::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) ::DispatchMessageW(&msg);
            }
            ::CloseHandle(worker);
        }
    }
    ::CoUninitialize();
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // The C runtime would read a Unix-style TZ wrongly: follow the system zone, as the tests do.
    qvtest::FollowSystemTimeZone();
    // Output is unbuffered, so each line is written as soon as it is printed.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // A missing command gives exit code 2, the same as an unknown one.
    if (argc < 2) return 2;
    const std::wstring command = argv[1];
    // This command is checked before Load because it does not use the library's exports.
    if (command == L"crossapartment") return CrossApartment();  // through COM's own activation
    Library lib;
    if (!lib.Load()) {
        std::printf("load=0\n");
        return 3;
    }
    if (command == L"admission") return Admission(lib);
    if (command == L"flat") return Flat(lib);
    if (command == L"unload") return Unload(lib);
    if (command == L"comhandle") return ComHandle(lib);
    if (command == L"concurrency") return Concurrency(lib);
    return 2;
}
