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

__attribute__((noreturn)) static void FailFast(void) {
    // Windows 8 and later: the fast-fail interrupt ends the process without running any handler and
    // leaves a report of the overrun.
    if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
        __asm__ __volatile__("int $0x29" : : "c"(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE) : "memory");
    }
    TerminateProcess(GetCurrentProcess(), STATUS_STACK_BUFFER_OVERRUN);
    __builtin_trap();  // not reached: the process is gone
}

void __wrap___stack_chk_fail(void) { FailFast(); }

void __wrap___chk_fail(void) { FailFast(); }
