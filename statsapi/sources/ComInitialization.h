// Scoped CoInitialize on the calling thread: ends it only when this object's call succeeded, so a thread
// that already lives in another apartment is left exactly as it was found.
#pragma once

#include <objbase.h>

namespace qv {

class ComInitialization {
public:
    ComInitialization() noexcept : result_(::CoInitialize(nullptr)) {}
    ~ComInitialization() {
        if (Succeeded()) ::CoUninitialize();
    }
    ComInitialization(const ComInitialization&) = delete;
    ComInitialization& operator=(const ComInitialization&) = delete;

    // S_OK or S_FALSE; RPC_E_CHANGED_MODE on a thread of the multithreaded apartment.
    HRESULT Result() const noexcept { return result_; }
    bool Succeeded() const noexcept { return result_ == S_OK || result_ == S_FALSE; }

private:
    HRESULT result_;
};

}  // namespace qv
