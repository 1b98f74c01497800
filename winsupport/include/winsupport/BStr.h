// Owner of a BSTR; Release hands ownership to a COM caller.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>

#include "winsupport/UniqueResource.h"

namespace qv {

using BStrTraits = NullIsNoneTraits<BSTR, &::SysFreeString>;

class BStr : public UniqueResource<BStrTraits> {
public:
    BStr() noexcept = default;
    explicit BStr(const std::wstring& text)
        : UniqueResource(::SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
    explicit BStr(const wchar_t* text) : UniqueResource(text ? ::SysAllocString(text) : nullptr) {}

    std::wstring Text() const { return Get() ? std::wstring(Get(), ::SysStringLen(Get())) : std::wstring(); }
};

}  // namespace qv
