// The class object of ProcessInfo64. It does not hold the server: only LockServer does.
#pragma once

#include <windows.h>
#include <unknwn.h>

class CProcessInfo64Factory final : public IClassFactory {
public:
    CProcessInfo64Factory() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;

private:
    ~CProcessInfo64Factory() = default;
    LONG refs_ = 1;
};
