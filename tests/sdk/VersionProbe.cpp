// Prints "<file version> <path>" for each file named, read through the version API as installers
// read it; exit code 1 when a file has no readable version resource.
#include <windows.h>

#include <cstdio>

#include "support/FileVersion.h"

int wmain(int argc, wchar_t** argv) {
    int rc = argc > 1 ? 0 : 2;
    for (int i = 1; i < argc; ++i) {
        qvtest::FileVersion version;
        std::wstring error;
        if (qvtest::ReadFileVersion(argv[i], version, error)) {
            std::printf("%ls %ls\n", qvtest::FixedFileVersionText(version.fixed).c_str(), argv[i]);
        } else {
            std::printf("unreadable %ls: %ls\n", argv[i], error.c_str());
            rc = 1;
        }
    }
    return rc;
}
