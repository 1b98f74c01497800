# The checked build of the fuzz drivers (./x fuzz NAME --sanitize, and a bounded run of each in the test
# run): undefined behaviour that the compiler can check (overflowing signed arithmetic, shifts out of
# range, misaligned or null accesses, out-of-bounds indexes of arrays of known size, ...) traps at
# once, which the drivers' crash handler reports with the input that caused it; no runtime library is
# needed. The standard library checks its own preconditions (indexes, empty containers, iterators).
option(QV_SANITIZE "Trap on undefined behaviour and check the standard library's preconditions" OFF)
if(QV_SANITIZE)
  add_compile_options(-fsanitize=undefined -fsanitize-undefined-trap-on-error)
  # QV_SANITIZED_BUILD: the drivers' harness says so, and validates the heaps after every input.
  add_compile_definitions(_GLIBCXX_ASSERTIONS QV_SANITIZED_BUILD)
endif()
# Where ./x keeps that build: the test run of the x86_64 build runs its drivers too.
set(QV_SANITIZED_BUILD_DIR "" CACHE PATH "The fuzz drivers' sanitised build (empty: none)")
