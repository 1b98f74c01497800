/* The proxy/stub factory of the generated dlldata. Its entry points are renamed so that the library's
   own DllGetClassObject and DllCanUnloadNow can run the admission check first. The factory's class
   identifier is that of IQorvelPrograms, the first interface of the proxy file. */
#define ENTRY_PREFIX Prx
#define PROXY_CLSID_IS { 0xA7F5FD35, 0xFD3A, 0x48AB, { 0xB8, 0x7D, 0xC5, 0x65, 0xBD, 0x58, 0xCD, 0xE9 } }
#include <objbase.h>
#include <rpcproxy.h>
/* The routines would also define an empty _purecall; the runtime's own, which stops the process on a
   pure virtual call, stays in force. */
#undef DLLDUMMYPURECALL
#define DLLDUMMYPURECALL
#include "QVPSAPI_dlldata.c"
