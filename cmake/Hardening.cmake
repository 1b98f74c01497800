# Hardening of every binary the build links: deliverables, tools, tests, benchmarks and fuzz drivers.
# tests/build/check_hardening.sh holds the shipped binaries to it.

# Stack protector: every function with a local array or a local whose address escapes keeps a guard
# value below its return address and checks it before returning. Given to the link as well, it makes
# gcc add the runtime's support (libssp: the guard, set at start-up from the system's random source,
# and the fortified functions), which -static takes from its archive: no libssp-0.dll import.
add_compile_options(-fstack-protector-strong)
add_link_options(-fstack-protector-strong)

# mingw-w64's own headers carry the fortified forms of the string and stdio functions (memcpy, memset,
# strcpy, strcat, sprintf, snprintf, fgets, ...): with _FORTIFY_SOURCE and optimisation, a call whose
# destination has a size the compiler knows is checked against it at run time (level 2: the closest
# enclosing member), and one that overflows for certain is a compile-time warning. Without
# optimisation the headers leave the plain functions in place.
add_compile_definitions(_FORTIFY_SOURCE=2)

# A failed check ends the process at once (winsupport/src/StackCheckFailure.c) instead of raising the
# runtime's exception. The object goes into every program and DLL (not into the static libraries, whose
# copies would clash with it where a library is linked whole).
add_library(qv_stack_check_failure OBJECT ${CMAKE_SOURCE_DIR}/winsupport/src/StackCheckFailure.c)
add_link_options(LINKER:--wrap=__stack_chk_fail LINKER:--wrap=__chk_fail)
set(_qv_type "$<TARGET_PROPERTY:TYPE>")
link_libraries("$<$<OR:$<STREQUAL:${_qv_type},EXECUTABLE>,$<STREQUAL:${_qv_type},SHARED_LIBRARY>,$<STREQUAL:${_qv_type},MODULE_LIBRARY>>:qv_stack_check_failure>")

# Image flags, stated rather than left to the linker's defaults: a relocatable image placed at random
# (with its relocations kept), data pages not executable, and on x86_64 the whole 64-bit address
# space for the placement.
add_link_options(LINKER:--dynamicbase LINKER:--nxcompat)
if(QV_ARCH STREQUAL "x86_64")
  add_link_options(LINKER:--high-entropy-va)
endif()
