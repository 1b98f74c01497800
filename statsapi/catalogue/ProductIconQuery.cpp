/*
 * Loads msi.dll once per object and calls one function taken by ordinal to read a product's
 * "ProductIcon" property; the module stays loaded as long as the object, which keeps the function
 * pointer valid.
 */
#include "catalogue/ProductIconQuery.h"

#include <vector>

namespace Qorvel {

namespace {
constexpr WORD kProductInfoOrdinal = 70;  // the product-property query, exported by ordinal
}

CProductIconQuery::CProductIconQuery() {
    // System32 first, then the default search order.
    msi_.Reset(::LoadLibraryExW(L"msi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
    if (!msi_) msi_.Reset(::LoadLibraryW(L"msi.dll"));
    if (msi_)
        productInfo_ = reinterpret_cast<ProductInfoFunction>(
            reinterpret_cast<void*>(::GetProcAddress(msi_.Get(), MAKEINTRESOURCEA(kProductInfoOrdinal))));
}

std::wstring CProductIconQuery::IconOf(const std::wstring& productCode) const {
    if (!productInfo_) return {};
    DWORD length = 0;
    // A first call with no buffer only asks the length; the buffer gets one more character for the
    // terminator.
    if (productInfo_(productCode.c_str(), L"ProductIcon", nullptr, &length) != ERROR_SUCCESS) return {};
    std::vector<wchar_t> buffer(static_cast<size_t>(length) + 1, L'\0');
    DWORD size = static_cast<DWORD>(buffer.size());
    if (productInfo_(productCode.c_str(), L"ProductIcon", buffer.data(), &size) != ERROR_SUCCESS) return {};
    buffer.back() = L'\0';
    return std::wstring(buffer.data());
}

}  // namespace Qorvel
