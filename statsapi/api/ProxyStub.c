/* The widl-generated proxy/stub code, compiled as C. */
#include <windows.h>
#include <unknwn.h>

/* mingw declares these rpcrt4 helpers only for C++. */
HRESULT STDMETHODCALLTYPE IUnknown_QueryInterface_Proxy(IUnknown* This, REFIID riid, void** ppvObject);
ULONG STDMETHODCALLTYPE IUnknown_AddRef_Proxy(IUnknown* This);
ULONG STDMETHODCALLTYPE IUnknown_Release_Proxy(IUnknown* This);

#include "QVPSAPI_p.c"
