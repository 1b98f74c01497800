/*
 * Keeps one COM module per process: a lock count that DllCanUnloadNow tests, and class factories
 * created lazily from kObjectMap under a critical section. GetClassObject finds the CLSID's slot,
 * makes its CachedClassFactory on first request and returns the queried interface. A cached
 * factory counts the cache's reference as its first. A second reference locks the module, dropping
 * back to one unlocks it, and Term releases the cache's reference.
 */
#include "api/ComModule.h"

#include <new>

namespace QVPSAPI_COM {
namespace {

// The standard factory, cached by the module: the cache holds one reference, and every further
// reference held by a client holds a module lock too.
class CachedClassFactory final : public IClassFactory {
public:
    explicit CachedClassFactory(CreatorFunction creator) : creator_(creator) {}
    CachedClassFactory(const CachedClassFactory&) = delete;
    CachedClassFactory& operator=(const CachedClassFactory&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (::IsEqualGUID(iid, IID_IUnknown) || ::IsEqualGUID(iid, IID_IClassFactory)) {
            AddRef();
            *out = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHODIMP_(ULONG) AddRef() override {
        LONG refs = ::InterlockedIncrement(&refs_);
        // Only the step from 1 to 2 locks. For example, refs go 1 (cache), 2 (client, lock taken),
        // 3, then back to 2 and 1 (lock dropped), so any number of client references hold a single
        // module lock.
        if (refs == 2) CComModule::Instance().Lock();
        return static_cast<ULONG>(refs);
    }
    STDMETHODIMP_(ULONG) Release() override {
        LONG refs = ::InterlockedDecrement(&refs_);
        if (refs == 0) {
            delete this;
        } else if (refs == 1) {
            CComModule::Instance().Unlock();
        }
        return static_cast<ULONG>(refs);
    }

    STDMETHODIMP CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Aggregation is accepted only when the outer object asks for IUnknown, as COM requires.
        if (outer && !::IsEqualGUID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        return creator_(outer, iid, out);
    }
    STDMETHODIMP LockServer(BOOL lock) override {
        if (lock) {
            CComModule::Instance().Lock();
        } else {
            CComModule::Instance().Unlock();
        }
        return S_OK;
    }

private:
    volatile LONG refs_ = 0;
    CreatorFunction creator_;
};

}  // namespace

CComModule& CComModule::Instance() {
    static CComModule module;
    return module;
}

CComModule::CComModule() { initialised_ = true; }

CComModule::~CComModule() { Term(); }

void CComModule::Term() {
    auto hold = guard_.Enter();
    initialised_ = false;
    for (IUnknown*& factory : factories_) {
        if (factory) factory->Release();
        factory = nullptr;
    }
}

HRESULT CComModule::GetClassObject(REFCLSID clsid, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    auto hold = guard_.Enter();
    if (!initialised_) return E_UNEXPECTED;
    static_assert(sizeof(factories_) / sizeof(factories_[0]) >= 1, "one factory slot per class");
    // The loop stops at the shorter of the object map and the slot array.
    for (size_t i = 0; i < kObjectMapSize && i < sizeof(factories_) / sizeof(factories_[0]); ++i) {
        if (!::IsEqualGUID(clsid, *kObjectMap[i].clsid)) continue;
        if (!factories_[i]) {
            CachedClassFactory* factory = new (std::nothrow) CachedClassFactory(kObjectMap[i].creator);
            if (!factory) return E_OUTOFMEMORY;
            factory->AddRef();  // the cache's own reference
            factories_[i] = factory;
        }
        // A failing QueryInterface leaves the cached factory in place for later requests.
        return factories_[i]->QueryInterface(iid, out);
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

}  // namespace QVPSAPI_COM
