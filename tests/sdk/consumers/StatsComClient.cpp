// A C++ client of the statistics class through COM alone: activation by class identifier, every
// interface of the class, the Prefetch date, and the manager handle that the class hands to the flat
// API of the library instance it was loaded from (found by name, not imported).
#include <windows.h>

#include <QVPSAPI.h>
#include <QVPSAPICom.h>

#include <cstdio>

namespace {

int failures = 0;

void Check(bool condition, const char* what, long got) {
    std::printf("%s %s (got 0x%lx)\n", condition ? "ok  " : "FAIL", what, static_cast<unsigned long>(got));
    if (!condition) ++failures;
}

// Holds one interface pointer and releases it on every path.
template <typename T>
class Ref {
public:
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p_) p_->Release();
    }
    T** Out() { return &p_; }
    void** OutVoid() { return reinterpret_cast<void**>(&p_); }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

void Run() {
    Ref<IQorvelProgramStatistics> statistics;
    HRESULT hr = ::CoCreateInstance(CLSID_QorvelProgramStatistics, nullptr, CLSCTX_INPROC_SERVER,
                                    IID_IQorvelProgramStatistics, statistics.OutVoid());
    Check(SUCCEEDED(hr) && statistics, "statistics class created", hr);
    if (!statistics) return;

    const IID* interfaces[] = {&IID_IQorvelPrograms, &IID_IQorvelProgramUsageInfo, &IID_IQorvelPrefetchInfo};
    for (const IID* iid : interfaces) {
        Ref<IUnknown> other;
        hr = statistics->QueryInterface(*iid, other.OutVoid());
        Check(SUCCEEDED(hr) && other, "the class offers its interface", hr);
    }
    {
        // Lists are objects of their own, handed out by IQorvelPrograms.
        Ref<IUnknown> list;
        hr = statistics->QueryInterface(IID_IQorvelProgramList, list.OutVoid());
        Check(hr == E_NOINTERFACE && !list, "the class itself is no list", hr);
    }

    Ref<IQorvelPrefetchInfo> prefetch;
    hr = statistics->GetPrefetchInfo(prefetch.Out());
    Check(SUCCEEDED(hr) && prefetch, "prefetch information", hr);
    if (prefetch) {
        DATE date = 0;
        hr = prefetch->GetPrefetchDate(&date);
        Check(SUCCEEDED(hr) && date > 0, "prefetch date", hr);
    }

    // The flat API of the very library COM loaded: the handle belongs to that instance.
    HMODULE library = ::GetModuleHandleW(L"QVPSAPI.dll");
    Check(library != nullptr, "COM loaded QVPSAPI.dll", 0);
    if (!library) return;
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(library, path, MAX_PATH);
    std::printf("QVPSAPI loaded from %ls\n", path);
    const auto getStatistics = reinterpret_cast<decltype(&QVPSGetProgramStatistics)>(
        reinterpret_cast<void*>(::GetProcAddress(library, "QVPSGetProgramStatistics")));
    Check(getStatistics != nullptr, "QVPSGetProgramStatistics exported by name", 0);

    long handle = 0;
    hr = statistics->GetStatisticsHandle(&handle);
    Check(SUCCEEDED(hr) && handle != 0, "statistics handle", hr);
    if (handle != 0 && getStatistics) {
        ProgramStatisticsRecord record = {};
        record.cbSize = QVPS_RECORD_SIZE;
        // The handle travels as a 32-bit value: widen it without sign extension.
        const auto manager = reinterpret_cast<HQVPSMANAGER>(static_cast<ULONG_PTR>(static_cast<unsigned long>(handle)));
        const DWORD rc = getStatistics(manager, QVPS_QUERY_DATABASE, L"NO-SUCH-PRODUCT", 0, 0, 0, 0, &record);
        Check(rc == QVPS_OK && record.StartCounter == 0, "the class's handle works with the flat API", rc);
    }
}

}  // namespace

int main() {
    const HRESULT hr = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Check(SUCCEEDED(hr), "COM initialised", hr);
    if (FAILED(hr)) return 1;
    Run();
    ::CoUninitialize();
    std::printf("statistics COM client: %s\n", failures ? "FAILED" : "passed");
    return failures ? 1 : 0;
}
