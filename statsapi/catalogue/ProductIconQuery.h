// The Windows Installer property "ProductIcon" of a product, through msi.dll loaded on demand.
#pragma once

#include "winsupport/UniqueHandle.h"

#include <string>

namespace Qorvel {

class CProductIconQuery {
public:
    CProductIconQuery();
    // The product's icon location; empty when Windows Installer has none or is unavailable.
    std::wstring IconOf(const std::wstring& productCode) const;

private:
    using ProductInfoFunction = UINT(WINAPI*)(const wchar_t*, const wchar_t*, wchar_t*, DWORD*);
    qv::UniqueModule msi_;
    ProductInfoFunction productInfo_ = nullptr;
};

}  // namespace Qorvel
