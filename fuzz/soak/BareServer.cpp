// The soak's floor: the barest COM local server that serves the process inspection interface through
// the same type-library marshaling as Ondrix64, and does nothing else: no privileges, no libraries, no
// monitor thread, no caches. What a client and this server grow per object lifetime is the platform's
// own cost of an out-of-process object; Ondrix64 is measured against it.
// The soak registers it under its own class id, with the interface registered by Ondrix64's /RegServer.
#include <windows.h>
#include <objbase.h>

#include <new>

#include "Ondrix64_h.h"
#include "winsupport/ClassObjectRegistration.h"
#include "winsupport/ComApartment.h"
#include "SoakBareServer.h"

namespace {

// Objects go on the apartment's thread, so the last one can end the message loop itself.
class BareObject final : public IProcessInfo64 {
public:
    BareObject() noexcept { ::CoAddRefServerProcess(); }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_IProcessInfo64) {
            *object = static_cast<IProcessInfo64*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(::InterlockedIncrement(&refs_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        const LONG left = ::InterlockedDecrement(&refs_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count) *count = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
        return E_NOTIMPL;
    }

    // The two calls of the soak's lifetime: a string out and a number out.
    HRESULT STDMETHODCALLTYPE GetProcessCommandLine(LONG, BSTR* name) override {
        *name = ::SysAllocString(::GetCommandLineW());
        return *name ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE GetProcessInfoProcId(LONG* PID) override {
        *PID = static_cast<LONG>(::GetCurrentProcessId());
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE ShowFileProperty(LONG, BSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadLoadedModules(LONG) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetLoadedModulesCount(LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetLoadedModulesData(LONG, BSTR*, LONGLONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetThreadWin32StartAddr(LONG, LONGLONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateMiniDump(LONG, BSTR) override { return E_NOTIMPL; }

private:
    ~BareObject() {
        if (::CoReleaseServerProcess() == 0) ::PostQuitMessage(0);
    }

    LONG refs_ = 1;
};

// One static factory; it holds nothing, as Ondrix64's does not.
class BareFactory final : public IClassFactory {
public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        auto* instance = new (std::nothrow) BareObject();
        if (!instance) return E_OUTOFMEMORY;
        const HRESULT hr = instance->QueryInterface(riid, object);
        instance->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        if (lock) {
            ::CoAddRefServerProcess();
        } else if (::CoReleaseServerProcess() == 0) {
            ::PostQuitMessage(0);
        }
        return S_OK;
    }
};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    qv::ComApartment apartment;
    if (!apartment.Succeeded()) return static_cast<int>(apartment.Result());
    static BareFactory factory;
    qv::ClassObjectRegistration registration;
    HRESULT hr = ::CoRegisterClassObject(qvsoak::kBareServerClsid, &factory, CLSCTX_LOCAL_SERVER,
                                         REGCLS_MULTIPLEUSE | REGCLS_SUSPENDED, registration.Receive());
    if (SUCCEEDED(hr)) hr = ::CoResumeClassObjects();
    if (SUCCEEDED(hr)) {
        MSG message;
        while (::GetMessageW(&message, nullptr, 0, 0) > 0) ::DispatchMessageW(&message);
    }
    return static_cast<int>(hr);
}
