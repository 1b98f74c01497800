/*
 * Implements the product-identifier list object. Create makes it through the qv object factory,
 * then gives it its own copy of the items and sets the cursor before the first item. Item reads by
 * index and ignores the cursor, while Current, MoveNext and Reset walk a cursor from -1 up to the
 * count. FinalConstruct aggregates the free-threaded marshaler, which QueryFallback hands out for
 * IMarshal.
 */
#include "api/StringEnumerator.h"

#include "winsupport/BStr.h"

namespace QVPSAPI_COM {

CComStringEnumerator::CComStringEnumerator() = default;

CComStringEnumerator::~CComStringEnumerator() = default;

const qv::InterfaceEntry* CComStringEnumerator::InterfaceMap() {
    static const qv::InterfaceEntry map[] = {
        {&IID_IQorvelProgramList, qv::InterfaceOffset<CComStringEnumerator, IQorvelProgramList>()},
        {nullptr, 0},
    };
    return map;
}

HRESULT CComStringEnumerator::FinalConstruct() {
    auto hold = objectLock_.Enter();
    // When the object is aggregated, the outer object is the controlling unknown, so the marshaler
    // delegates its IUnknown calls to the outer object.
    IUnknown* controlling = outer_ ? outer_ : static_cast<IQorvelProgramList*>(this);
    return ::CoCreateFreeThreadedMarshaler(controlling, marshaler_.ReleaseAndGetAddressOf());
}

HRESULT CComStringEnumerator::QueryFallback(REFIID iid, void** out) {
    if (marshaler_ && ::IsEqualGUID(iid, IID_IMarshal)) return marshaler_->QueryInterface(iid, out);
    return E_NOINTERFACE;
}

HRESULT CComStringEnumerator::Create(const std::vector<std::wstring>& items, IQorvelProgramList** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    Microsoft::WRL::ComPtr<IQorvelProgramList> list;
    // Any factory failure is reported as E_FAIL, whatever HRESULT it gave.
    if (FAILED(qv::ComObject<CComStringEnumerator>::Create(IID_IQorvelProgramList,
                                                       reinterpret_cast<void**>(list.GetAddressOf())))) {
        return E_FAIL;
    }
    try {
        // The interface pointer came from a CComStringEnumerator just created, so the downcast is
        // to its real type.
        auto* enumerator = static_cast<CComStringEnumerator*>(list.Get());
        enumerator->items_ = items;
        enumerator->position_ = -1;
    } catch (...) {
        // Copying the strings can throw; the ComPtr releases the half-built object and out stays
        // null.
        return E_FAIL;
    }
    *out = list.Detach();
    return S_OK;
}

STDMETHODIMP CComStringEnumerator::Item(long index, BSTR* item) {
    if (!item) return E_POINTER;
    if (index < 0 || static_cast<size_t>(index) >= items_.size()) return E_INVALIDARG;
    qv::BStr text(items_[static_cast<size_t>(index)]);
    if (!text.Get()) return E_OUTOFMEMORY;
    *item = text.Release();
    return S_OK;
}

STDMETHODIMP CComStringEnumerator::Count(long* count) {
    if (!count) return E_POINTER;
    *count = static_cast<long>(items_.size());
    return S_OK;
}

STDMETHODIMP CComStringEnumerator::Current(BSTR* item) {
    if (!item) return E_POINTER;
    // Before the first MoveNext (position -1) or after the walk ends there is no current item, and
    // E_ABORT is returned.
    if (position_ < 0 || static_cast<size_t>(position_) >= items_.size()) return E_ABORT;
    qv::BStr text(items_[static_cast<size_t>(position_)]);
    if (!text.Get()) return E_OUTOFMEMORY;
    *item = text.Release();
    return S_OK;
}

STDMETHODIMP CComStringEnumerator::MoveNext(VARIANT_BOOL* more) {
    if (!more) return E_POINTER;
    const long count = static_cast<long>(items_.size());
    // With two items the cursor goes -1 to 0 (true), to 1 (true), to 2 (false); further calls stay
    // at 2 and return false.
    if (position_ < count) ++position_;  // stays at the count once the walk has ended
    if (position_ < count) {
        *more = VARIANT_TRUE;
    } else {
        position_ = count;
        *more = VARIANT_FALSE;
    }
    return S_OK;
}

STDMETHODIMP CComStringEnumerator::Reset() {
    position_ = -1;
    return S_OK;
}

STDMETHODIMP CComStringEnumerator::GetList(IQorvelProgramList** list) {
    return QueryInterface(IID_IQorvelProgramList, reinterpret_cast<void**>(list));
}

}  // namespace QVPSAPI_COM
