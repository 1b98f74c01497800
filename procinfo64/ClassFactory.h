// The class object of ProcessInfo64. It does not hold the server: only LockServer does.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include "winsupport/ComBase.h"

namespace ondrix {

class CProcessInfo64Factory : public qv::ComObjectRoot<qv::MultiThreadModel>, public IClassFactory {
public:
    static const qv::InterfaceEntry* InterfaceMap();

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override;
};

}  // namespace ondrix
