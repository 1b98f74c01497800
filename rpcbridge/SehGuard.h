// Catches structured exceptions around one call, without compiler support for __try.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*QvSehBody)(void* context);
// Decides whether a structured exception with this code is caught (nonzero) or passed on to the
// handlers further out (zero). A null filter catches everything.
typedef int (*QvSehFilter)(unsigned long code);

// Runs body(context). Returns 0 when the body returned normally. Returns nonzero when the body was
// abandoned at a structured exception that the filter accepted; *code (if not null) then holds the
// exception code. Exceptions the filter declines travel on to the caller's handlers untouched.
int QvSehGuardedCall(QvSehBody body, void* context, QvSehFilter filter, unsigned long* code);

#ifdef __cplusplus
}
#endif
