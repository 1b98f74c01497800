/* A C client of Ondrix64. COM starts the registered server; the calls cross processes through the
 * type library's marshaling, first through the dual interface's table, then late-bound by name. */
#define COBJMACROS
#include <windows.h>

#include <Ondrix64.h>

#include <stdio.h>
#include <wchar.h>

static int failures = 0;

/* Results are printed in hex, because most of them are HRESULTs. */
static void check(int condition, const char* what, long got) {
    printf("%s %s (got 0x%lx)\n", condition ? "ok  " : "FAIL", what, (unsigned long)got);
    if (!condition) ++failures;
}

/* Which program COM started: the registration decides. */
static void print_server_image(DWORD pid) {
    wchar_t path[MAX_PATH] = {0};
    DWORD length = MAX_PATH;
    /* Limited query access is enough to read the image name; if opening or querying fails, nothing
       is printed. */
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process && QueryFullProcessImageNameW(process, 0, path, &length)) printf("server image %ls\n", path);
    if (process) CloseHandle(process);
}

static void run(IProcessInfo64* info) {
    const long self = (long)GetCurrentProcessId();
    long serverPid = 0, count = -1, byName = 0;
    BSTR commandLine = NULL;
    HRESULT hr;
    DISPID dispid = 0;
    /* The method's name for GetIDsOfNames; the type library must map it to the same method called
       directly above. */
    OLECHAR* name = L"GetProcessInfoProcId";
    VARIANTARG argument;
    /* One positional argument and no named arguments. */
    DISPPARAMS parameters = {&argument, NULL, 1, 0};

    hr = IProcessInfo64_GetProcessInfoProcId(info, &serverPid);
    check(hr == S_OK && serverPid != 0 && serverPid != self, "the server runs in a process of its own", serverPid);
    print_server_image((DWORD)serverPid);

    hr = IProcessInfo64_GetProcessCommandLine(info, self, &commandLine);
    /* The server reads this process's command line, which must contain the client's executable
       name. */
    check(hr == S_OK && commandLine && wcsstr(commandLine, L"procinfo_client") != NULL,
          "the server reads this client's command line", hr);
    SysFreeString(commandLine);

    /* The modules must be read before they can be counted. */
    hr = IProcessInfo64_ReadLoadedModules(info, self);
    check(hr == S_OK, "modules read", hr);
    hr = IProcessInfo64_GetLoadedModulesCount(info, &count);
    /* Under Wine a 32-bit process has no loader data the 64-bit server can walk. */
    check(hr == S_OK && (sizeof(void*) == 4 || count > 0), "modules counted", count);

    hr = IProcessInfo64_GetIDsOfNames(info, &IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &dispid);
    check(hr == S_OK && dispid == 2, "the type library names the method", dispid);
    VariantInit(&argument);
    /* A by-reference VT_I4 lets the server write the process id into byName across the process
       boundary. */
    V_VT(&argument) = VT_I4 | VT_BYREF;
    V_I4REF(&argument) = &byName;
    /* No result, exception info or argument error are requested; the value comes back only through
       the by-reference argument. */
    hr = IProcessInfo64_Invoke(info, dispid, &IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &parameters, NULL, NULL,
                               NULL);
    check(hr == S_OK && byName == serverPid, "late-bound call through IDispatch", byName);
}

int main(void) {
    IProcessInfo64* info = NULL;
    HRESULT hr = CoInitializeEx(NULL, COINIT_APARTMENTTHREADED);
    check(SUCCEEDED(hr), "COM initialised", hr);
    if (FAILED(hr)) return 1;
    /* CLSCTX_LOCAL_SERVER allows only an out-of-process server, so COM must start the registered
       executable. */
    hr = CoCreateInstance(&CLSID_ProcessInfo64, NULL, CLSCTX_LOCAL_SERVER, &IID_IProcessInfo64, (void**)&info);
    check(hr == S_OK && info, "ProcessInfo64 created out of process", hr);
    if (info) {
        run(info);
        /* Released before CoUninitialize, while COM is still initialised on this thread. */
        IProcessInfo64_Release(info);
    }
    CoUninitialize();
    printf("Ondrix64 client: %s\n", failures ? "FAILED" : "passed");
    return failures ? 1 : 0;
}
