// The start every driver shares: its options, the harness, and the thread's COM apartment for the run.
#pragma once

#include "FuzzHarness.h"

namespace qvfuzz {

using DriverBody = int (*)(Harness& harness);
using ChildRole = int (*)();

// Parses the options (2 when they do not parse), starts the harness, enters a single-threaded apartment
// that is left again after the body, and returns the body's exit code. A driver that has a child role
// passes it: with --child it runs instead, without harness or apartment.
int RunDriver(const char* surface, int argc, wchar_t** argv, DriverBody body, ChildRole child = nullptr);

}  // namespace qvfuzz
