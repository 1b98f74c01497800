/*
 * Parses options and hands a --child run straight to the child role; any other run gets the body
 * inside a harness and COM apartment.
 */
#include "DriverStart.h"

#include "winsupport/ComApartment.h"

namespace qvfuzz {

int RunDriver(const char* surface, int argc, wchar_t** argv, DriverBody body, ChildRole child) {
    Options options;
    if (!ParseOptions(argc, argv, options)) return 2;
    if (child && options.child) return child();
    Harness harness(surface, options);
    qv::ComApartment apartment;
    return body(harness);
}

}  // namespace qvfuzz
