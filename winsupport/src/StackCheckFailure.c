// What a failed stack-protector or fortified-call check does. The toolchain's runtime (libssp) reports
// the damage and then raises an exception, which a handler further up (a COM or RPC stub, a guard that
// takes every exception) may catch and carry on past the damaged frames. These end the process on the
// spot instead, as the platform's own buffer-overrun check does: the link routes the runtime's two
// failure functions here (cmake/Hardening.cmake, --wrap).
#include <windows.h>

#ifndef STATUS_STACK_BUFFER_OVERRUN
#define STATUS_STACK_BUFFER_OVERRUN ((DWORD)0xC0000409L)
#endif

void __wrap___stack_chk_fail(void) __attribute__((noreturn));
void __wrap___chk_fail(void) __attribute__((noreturn));

typedef VOID(WINAPI* RaiseFailFast)(PEXCEPTION_RECORD record, PCONTEXT context, DWORD flags);

__attribute__((noreturn)) static void FailFast(void) {
    // Windows 7 and later: an exception that no handler sees, reported to Windows Error Reporting. It is
    // looked up, not imported, so that the modules still load on older systems. (The fast-fail
    // interrupt would do as well on Windows 8, but 32-bit Wine turns it into an access violation that
    // the handlers see.)
    EXCEPTION_RECORD record;
    ZeroMemory(&record, sizeof record);
    record.ExceptionCode = STATUS_STACK_BUFFER_OVERRUN;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    record.NumberParameters = 1;
    record.ExceptionInformation[0] = FAST_FAIL_STACK_COOKIE_CHECK_FAILURE;
    HMODULE kernel32 = GetModuleHandleW(L"kernel32.dll");
    RaiseFailFast raise = kernel32 ? (RaiseFailFast)(void*)GetProcAddress(kernel32, "RaiseFailFastException") : NULL;
    if (raise) raise(&record, NULL, 0);
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __builtin_trap();  // not reached: the process is gone
}

void __wrap___stack_chk_fail(void) { FailFast(); }

void __wrap___chk_fail(void) { FailFast(); }
