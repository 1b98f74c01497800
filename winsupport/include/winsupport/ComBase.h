// A small COM object layer: reference counting per threading model, interface maps, stand-alone and
// aggregated objects, each holding one lock on its module (the policy the class names) while it lives.
#pragma once

#include <windows.h>
#include <unknwn.h>
#include <cstddef>
#include <new>

namespace qv {

// One row of an interface map; the map ends with a row whose iid is null. The first row is the identity.
struct InterfaceEntry {
    const IID* iid;
    std::ptrdiff_t offset;  // of the interface within the implementing class
};

template <class Class, class Interface>
std::ptrdiff_t InterfaceOffset() {
    // Any non-null address serves: only the distance between the two views of one object matters.
    Class* object = reinterpret_cast<Class*>(0x1000);
    return reinterpret_cast<char*>(static_cast<Interface*>(object)) - reinterpret_cast<char*>(object);
}

// Plain counter: objects that one apartment uses at a time.
struct SingleThreadModel {
    static ULONG Increment(volatile LONG* value) { return static_cast<ULONG>(++*value); }
    static ULONG Decrement(volatile LONG* value) { return static_cast<ULONG>(--*value); }
};

// Atomic counter: objects used from any thread.
struct MultiThreadModel {
    static ULONG Increment(volatile LONG* value) { return static_cast<ULONG>(::InterlockedIncrement(value)); }
    static ULONG Decrement(volatile LONG* value) { return static_cast<ULONG>(::InterlockedDecrement(value)); }
};

// No module to hold: objects used where nothing counts them.
struct NoModuleLock {
    static void Lock() noexcept {}
    static void Unlock() noexcept {}
};

// The base of every COM class. The class lists its interfaces with
//   static const InterfaceEntry* InterfaceMap();
// and may override FinalConstruct, which runs once the object is fully built. ModuleLock says what a
// live object holds: a static Lock() and Unlock().
template <class ThreadModel, class ModuleLock = NoModuleLock>
class ComObjectRoot {
public:
    ComObjectRoot() = default;
    ComObjectRoot(const ComObjectRoot&) = delete;
    ComObjectRoot& operator=(const ComObjectRoot&) = delete;

    HRESULT FinalConstruct() { return S_OK; }
    // Asked for interfaces that the map does not list (for example an aggregated marshaler's).
    HRESULT QueryFallback(REFIID, void**) { return E_NOINTERFACE; }

    // The outer object when aggregated, null when stand-alone.
    IUnknown* OuterUnknown() const { return outer_; }

protected:
    ULONG InternalAddRef() { return ThreadModel::Increment(&refs_); }
    ULONG InternalRelease() { return ThreadModel::Decrement(&refs_); }

    static HRESULT MapQueryInterface(void* self, const InterfaceEntry* map, REFIID iid, void** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        for (const InterfaceEntry* entry = map; entry->iid; ++entry) {
            if (::IsEqualGUID(iid, *entry->iid)) {
                IUnknown* unknown = reinterpret_cast<IUnknown*>(static_cast<char*>(self) + entry->offset);
                unknown->AddRef();
                *out = unknown;
                return S_OK;
            }
        }
        return E_NOINTERFACE;
    }

    // The identity of a stand-alone object: its first interface.
    static IUnknown* MapIdentity(void* self, const InterfaceEntry* map) {
        return reinterpret_cast<IUnknown*>(static_cast<char*>(self) + map[0].offset);
    }

    static void LockModule() noexcept { ModuleLock::Lock(); }
    static void UnlockModule() noexcept { ModuleLock::Unlock(); }

    volatile LONG refs_ = 0;
    IUnknown* outer_ = nullptr;

    template <class> friend class ComObject;
    template <class> friend class ComAggObject;
    template <class> friend class ComContainedObject;
};

// A stand-alone object. Class answers its own interface map plus IUnknown (its identity).
template <class Class>
class ComObject final : public Class {
public:
    ComObject() { Class::LockModule(); }
    ~ComObject() { Class::UnlockModule(); }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (out && ::IsEqualGUID(iid, IID_IUnknown)) {
            IUnknown* identity = Class::MapIdentity(static_cast<Class*>(this), Class::InterfaceMap());
            identity->AddRef();
            *out = identity;
            return S_OK;
        }
        HRESULT hr = Class::MapQueryInterface(static_cast<Class*>(this), Class::InterfaceMap(), iid, out);
        if (hr == E_NOINTERFACE) hr = this->QueryFallback(iid, out);
        return hr;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return this->InternalAddRef(); }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG refs = this->InternalRelease();
        if (refs == 0) delete this;
        return refs;
    }

    // Builds an object and asks it for the interface; it is destroyed again when that fails.
    static HRESULT Create(REFIID iid, void** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        ComObject* object = nullptr;
        try {
            object = new (std::nothrow) ComObject();
        } catch (...) {
            object = nullptr;
        }
        if (!object) return E_OUTOFMEMORY;
        object->InternalAddRef();  // keeps the object alive through FinalConstruct and the query
        HRESULT hr = object->FinalConstruct();
        if (SUCCEEDED(hr)) hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }
};

// The inner part of an aggregated object: its IUnknown calls go to the outer object.
template <class Class>
class ComContainedObject final : public Class {
public:
    explicit ComContainedObject(IUnknown* outer) { this->outer_ = outer; }

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override { return this->outer_->QueryInterface(iid, out); }
    STDMETHODIMP_(ULONG) AddRef() override { return this->outer_->AddRef(); }
    STDMETHODIMP_(ULONG) Release() override { return this->outer_->Release(); }
};

// An aggregated object: its own IUnknown is the non-delegating one that only the outer object holds.
template <class Class>
class ComAggObject final : public IUnknown {
public:
    explicit ComAggObject(IUnknown* outer) : contained_(outer) { Class::LockModule(); }
    virtual ~ComAggObject() { Class::UnlockModule(); }
    ComAggObject(const ComAggObject&) = delete;
    ComAggObject& operator=(const ComAggObject&) = delete;

    STDMETHODIMP QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (::IsEqualGUID(iid, IID_IUnknown)) {
            AddRef();
            *out = static_cast<IUnknown*>(this);
            return S_OK;
        }
        HRESULT hr = Class::MapQueryInterface(static_cast<Class*>(&contained_), Class::InterfaceMap(), iid, out);
        if (hr == E_NOINTERFACE) hr = contained_.QueryFallback(iid, out);
        return hr;
    }
    STDMETHODIMP_(ULONG) AddRef() override { return contained_.InternalAddRef(); }
    STDMETHODIMP_(ULONG) Release() override {
        ULONG refs = contained_.InternalRelease();
        if (refs == 0) delete this;
        return refs;
    }

    // Aggregation hands out only the non-delegating IUnknown.
    static HRESULT Create(IUnknown* outer, REFIID iid, void** out) {
        if (!out) return E_POINTER;
        *out = nullptr;
        if (!::IsEqualGUID(iid, IID_IUnknown)) return CLASS_E_NOAGGREGATION;
        ComAggObject* object = nullptr;
        try {
            object = new (std::nothrow) ComAggObject(outer);
        } catch (...) {
            object = nullptr;
        }
        if (!object) return E_OUTOFMEMORY;
        object->AddRef();
        HRESULT hr = object->contained_.FinalConstruct();
        if (SUCCEEDED(hr)) hr = object->QueryInterface(iid, out);
        object->Release();
        return hr;
    }

private:
    ComContainedObject<Class> contained_;
};

// The creator that the class factory calls: stand-alone or aggregated.
template <class Class>
HRESULT CreateComInstance(IUnknown* outer, REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    if (outer) return ComAggObject<Class>::Create(outer, iid, out);
    return ComObject<Class>::Create(iid, out);
}

}  // namespace qv
