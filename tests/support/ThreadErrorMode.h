// The calling thread's error mode in tests of code that must turn critical-error boxes off around file
// queries: a scope that sets a mode and puts the old one back, and an attribute query that records the
// mode it ran under.
#pragma once

#include <windows.h>

namespace qvtest {

class ThreadErrorMode {
public:
    explicit ThreadErrorMode(DWORD mode) { ::SetThreadErrorMode(mode, &previous_); }
    ~ThreadErrorMode() { ::SetThreadErrorMode(previous_, nullptr); }
    ThreadErrorMode(const ThreadErrorMode&) = delete;
    ThreadErrorMode& operator=(const ThreadErrorMode&) = delete;

private:
    DWORD previous_ = 0;
};

// What the last queries on this thread saw; reset them before the code under test runs.
inline thread_local int t_attributeQueries = 0;
inline thread_local DWORD t_modeDuringQuery = 0;

// GetFileAttributesW, counted, with the thread's error mode at the moment of the query recorded.
inline DWORD WINAPI RecordingAttributes(LPCWSTR path) {
    ++t_attributeQueries;
    t_modeDuringQuery = ::GetThreadErrorMode();
    return ::GetFileAttributesW(path);
}

}  // namespace qvtest
