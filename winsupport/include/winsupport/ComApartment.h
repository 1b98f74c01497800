// COM on the calling thread for the life of the object. It ends COM only when its own initialisation
// succeeded, so a thread that already lives in another apartment is left exactly as it was found.
#pragma once

#include <objbase.h>

namespace qv {

class ComApartment {
public:
    explicit ComApartment(DWORD model = COINIT_APARTMENTTHREADED) noexcept
        : result_(::CoInitializeEx(nullptr, model)) {}
    ~ComApartment() {
        if (Succeeded()) ::CoUninitialize();
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;

    // S_OK or S_FALSE; RPC_E_CHANGED_MODE on a thread of the other apartment model.
    HRESULT Result() const noexcept { return result_; }
    bool Succeeded() const noexcept { return SUCCEEDED(result_); }

private:
    HRESULT result_;
};

}  // namespace qv
