// The frame of every driver: options, the input loop, a watchdog for hangs and a last-chance handler for
// crashes, both of which print the seed and input number that replay the failure.
#pragma once

#include "FuzzRng.h"

#include <cstdint>
#include <functional>
#include <string>

namespace qvfuzz {

struct Options {
    uint64_t seed = 1;
    double seconds = 30;    // used when no count is given
    uint64_t count = 0;     // 0: run for `seconds`
    bool hasOnly = false;   // replay one input
    uint64_t only = 0;
    unsigned hangMs = 120000;
    bool child = false;     // the driver's own child role, where it has one
    // Faults injected before the given input, to show that the harness reports them: 0 for none.
    uint64_t injectCrash = 0, injectHang = 0, injectFailure = 0;
    // Faults that only the checked build finds (undefined behaviour, a failed assertion of the standard
    // library, a write past the end of a heap block under Wine's heap checking).
    uint64_t injectUndefined = 0, injectAssertion = 0, injectOverrun = 0;
};

// Options from the command line: --seconds N, --count N, --seed S, --only I, --hang-ms M, --child, and
// --inject-crash I, --inject-hang I, --inject-failure I, --inject-undefined I, --inject-assertion I,
// --inject-overrun I (I counted from 1).
// False (with a message) for anything else.
bool ParseOptions(int argc, wchar_t** argv, Options& options);

class Harness {
public:
    // Prints the run's header; installs the crash handler and starts the watchdog.
    Harness(const char* surface, const Options& options);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // Calls body once per input with that input's own generator; returns the process's exit code:
    // 0 when every invariant held, 1 otherwise. Crashes and hangs end the process from the handlers.
    int Run(const std::function<void(Rng&, uint64_t)>& body);

    // The description of the current input, printed before it runs.
    void Describe(const char* format, ...);
    // An invariant that did not hold for the current input.
    void Fail(const char* format, ...);
    // Printed inside the last line after the common counts (", 12 files set aside").
    void SetExtraSummary(const std::string& text) { extra_ = text; }
    // Names the step the input is in; a hang report names the last one.
    void Step(const char* format, ...);
    // Marks the input busy from now on (long set-up work may restart the hang clock).
    void Touch();

    const Options& Opts() const { return options_; }

private:
    void InjectFaults(uint64_t number);

    Options options_;
    std::string surface_;
    std::string extra_;
    uint64_t failures_ = 0;
};

// The text of a wide string for the log: ASCII kept, everything else as \uXXXX, cut after `limit` units.
std::string Printable(const std::wstring& text, size_t limit = 80);

}  // namespace qvfuzz
