// The one place that installs a structured exception handler by hand. GCC has no __try, so the
// guard uses the frame-based primitives of <excpt.h>: on x86_64 a scope-table entry for
// __C_specific_handler around the call; on i686 a registration record on the fs:0 chain. Their
// assembler labels and stack tricks allow exactly one guarded region per object file and per
// function instance, hence one small non-inlined function in a file of its own.
#include <windows.h>
#include <excpt.h>

#include "SehGuard.h"

typedef struct GuardFrame {
    QvSehFilter filter;
    struct GuardFrame* outer;
    unsigned long code;
    int caught;
#if defined(__i386__)
    void* resume[5];  // __builtin_setjmp buffer
#endif
} GuardFrame;

// The innermost live guard of this thread: its handler is the first of ours to see an exception.
static _Thread_local GuardFrame* t_innermost;

// Shared decision of both handlers: true when the innermost guard takes the exception.
static int TakeException(unsigned long code) {
    GuardFrame* frame = t_innermost;
    if (frame == NULL) return 0;
    if (frame->filter != NULL && !frame->filter(code)) {
        // Declined: this guard is being left by the exception, the next one out decides.
        t_innermost = frame->outer;
        return 0;
    }
    frame->code = code;
    frame->caught = 1;
    return 1;
}

#if defined(__x86_64__)

// Filter called by __C_specific_handler; EXCEPTION_EXECUTE_HANDLER unwinds to the end label.
__attribute__((used)) static LONG GuardFilter(EXCEPTION_POINTERS* pointers, void* establisherFrame) {
    (void)establisherFrame;
    return TakeException(pointers->ExceptionRecord->ExceptionCode) ? EXCEPTION_EXECUTE_HANDLER
                                                                   : EXCEPTION_CONTINUE_SEARCH;
}

__attribute__((noinline, noclone)) int QvSehGuardedCall(QvSehBody body, void* context, QvSehFilter filter,
                                                        unsigned long* code) {
    GuardFrame frame = {filter, t_innermost, 0, 0};
    t_innermost = &frame;
    __try1(GuardFilter)
    body(context);
    __except1
    // Reached normally or by unwinding; non-volatile registers are restored either way, and the
    // frame is read back from memory because its address escaped through t_innermost.
    volatile GuardFrame* done = &frame;
    t_innermost = done->outer;
    if (!done->caught) return 0;
    if (code != NULL) *code = done->code;
    return 1;
}

#elif defined(__i386__)

// Raw handler on the fs:0 chain. When it takes an exception it unwinds every handler registered
// inside the body, removes its own record and resumes the guard through __builtin_longjmp (which
// restores the guard's frame and stack pointers; the guard function saves all other registers).
static EXCEPTION_DISPOSITION __cdecl GuardHandler(struct _EXCEPTION_RECORD* record, void* establisherFrame,
                                                  struct _CONTEXT* context, void* dispatcherContext) {
    (void)context;
    (void)dispatcherContext;
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND)) return ExceptionContinueSearch;
    if (!TakeException(record->ExceptionCode)) return ExceptionContinueSearch;
    void* volatile own = establisherFrame;
    RtlUnwind(establisherFrame, NULL, record, NULL);
    // Some RtlUnwind versions do not preserve the callee-saved registers: read everything afresh.
    EXCEPTION_REGISTRATION_RECORD* registration = (EXCEPTION_REGISTRATION_RECORD*)own;
    __writefsdword(0, (DWORD)(ULONG_PTR)registration->Next);
    GuardFrame* volatile frame = t_innermost;
    __builtin_longjmp(frame->resume, 1);
}

__attribute__((noinline, noclone)) int QvSehGuardedCall(QvSehBody body, void* context, QvSehFilter filter,
                                                        unsigned long* code) {
    GuardFrame frame;
    frame.filter = filter;
    frame.outer = t_innermost;
    frame.code = 0;
    frame.caught = 0;
    if (__builtin_setjmp(frame.resume) == 0) {
        t_innermost = &frame;
        __try1(GuardHandler)
        // __try1 moved the stack pointer behind the compiler's back: make the call in assembly,
        // with its operands in registers, so nothing is addressed relative to %esp meanwhile (the
        // file is compiled with a frame pointer, so the operands are loaded relative to %ebp).
        __asm__ __volatile__("pushl %0\n\t"
                             "call *%1\n\t"
                             "addl $4, %%esp"
                             :
                             : "r"(context), "r"(body)
                             : "eax", "ecx", "edx", "memory", "cc");
        __except1
    }
    volatile GuardFrame* done = &frame;
    t_innermost = done->outer;
    if (!done->caught) return 0;
    if (code != NULL) *code = done->code;
    return 1;
}

#else
#error "structured exception guard: unsupported architecture"
#endif
