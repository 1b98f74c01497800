// Early return on failure: the first failing step ends the function with its code.
#pragma once

#include <windows.h>

// Returns the HRESULT of the expression from the calling function when it is a failure.
#define QV_RETURN_IF_FAILED(expression)                                  \
    do {                                                                 \
        const HRESULT qvStepResult_ = (expression);                      \
        if (FAILED(qvStepResult_)) return qvStepResult_;                 \
    } while (false)

