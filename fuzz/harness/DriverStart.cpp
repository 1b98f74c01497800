#include "DriverStart.h"

#include <objbase.h>

namespace qvfuzz {

namespace {

// Leaves the apartment only when entering it succeeded, so a failed start is not unbalanced.
class ApartmentScope {
public:
    ApartmentScope() noexcept : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}
    ~ApartmentScope() {
        if (SUCCEEDED(result_)) ::CoUninitialize();
    }
    ApartmentScope(const ApartmentScope&) = delete;
    ApartmentScope& operator=(const ApartmentScope&) = delete;

private:
    HRESULT result_;
};

}  // namespace

int RunDriver(const char* surface, int argc, wchar_t** argv, DriverBody body, ChildRole child) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;
    if (child && options.child) return child();
    Harness harness(surface, options);
    ApartmentScope apartment;
    return body(harness);
}

}  // namespace qvfuzz
