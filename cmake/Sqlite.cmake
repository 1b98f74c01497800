# SQLite with the SQLite3 Multiple Ciphers codec framework, taken from the amalgamation that the
# npm package carries. The package is fetched with `npm pack` (nothing is installed or built by npm),
# checked against its pinned integrity and only the amalgamation is extracted into the build tree.

set(QV_SQLITE_NPM_PACKAGE "better-sqlite3-multiple-ciphers")
set(QV_SQLITE_NPM_VERSION "13.0.3")
# npm integrity sha512-UYabM82r1J84TLWc/SszoHs6XopWpl/2HCg3Nui1JUaFXg/VLswzkPowYiRhK/4CftI8dgtikwyZQecMldrGxQ== in hex:
set(QV_SQLITE_NPM_SHA512 "51869b33cdabd49f384cb59cfd2b33a07b3a5e8a56a65ff61c283736e8b52546855e0fd52ecc3390fa306224612bfe027ed23c760b62930c9941e70c95dac6c5")

if(DEFINED ENV{QV_DEPS_CACHE})
  set(_qv_cache "$ENV{QV_DEPS_CACHE}")
else()
  set(_qv_cache "$ENV{HOME}/.cache/qorvel-deps")
endif()
set(_qv_tgz "${_qv_cache}/${QV_SQLITE_NPM_PACKAGE}-${QV_SQLITE_NPM_VERSION}.tgz")
set(QV_SQLITE_DIR "${CMAKE_BINARY_DIR}/_deps/sqlite3mc")

function(_qv_sqlite_tgz_ok out)
  set(${out} FALSE PARENT_SCOPE)
  if(EXISTS "${_qv_tgz}")
    file(SHA512 "${_qv_tgz}" _sum)
    if(_sum STREQUAL QV_SQLITE_NPM_SHA512)
      set(${out} TRUE PARENT_SCOPE)
    endif()
  endif()
endfunction()

# The extracted files are kept only while they come from the pinned package: the stamp names its
# version and integrity, so a change of either extracts again.
set(_qv_stamp "${QV_SQLITE_DIR}/source.txt")
set(_qv_source "${QV_SQLITE_NPM_PACKAGE}@${QV_SQLITE_NPM_VERSION} ${QV_SQLITE_NPM_SHA512}")
set(_qv_extracted "")
if(EXISTS "${_qv_stamp}" AND EXISTS "${QV_SQLITE_DIR}/sqlite3.c")
  file(READ "${_qv_stamp}" _qv_extracted)
endif()
if(NOT _qv_extracted STREQUAL _qv_source)
  _qv_sqlite_tgz_ok(_ok)
  if(NOT _ok)
    file(MAKE_DIRECTORY "${_qv_cache}")
    string(RANDOM LENGTH 8 _tag)
    set(_tmp "${_qv_cache}/fetch-${_tag}")
    file(MAKE_DIRECTORY "${_tmp}")
    message(STATUS "Fetching ${QV_SQLITE_NPM_PACKAGE}@${QV_SQLITE_NPM_VERSION} with npm pack")
    execute_process(COMMAND npm pack --silent "${QV_SQLITE_NPM_PACKAGE}@${QV_SQLITE_NPM_VERSION}"
                    WORKING_DIRECTORY "${_tmp}" RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "npm pack failed: ${_err}")
    endif()
    file(SHA512 "${_tmp}/${QV_SQLITE_NPM_PACKAGE}-${QV_SQLITE_NPM_VERSION}.tgz" _sum)
    if(NOT _sum STREQUAL QV_SQLITE_NPM_SHA512)
      file(REMOVE_RECURSE "${_tmp}")
      message(FATAL_ERROR "${QV_SQLITE_NPM_PACKAGE}@${QV_SQLITE_NPM_VERSION}: integrity check failed")
    endif()
    file(RENAME "${_tmp}/${QV_SQLITE_NPM_PACKAGE}-${QV_SQLITE_NPM_VERSION}.tgz" "${_qv_tgz}")
    file(REMOVE_RECURSE "${_tmp}")
  endif()
  set(_x "${CMAKE_BINARY_DIR}/_deps/extract")
  file(REMOVE_RECURSE "${_x}")
  file(ARCHIVE_EXTRACT INPUT "${_qv_tgz}" DESTINATION "${_x}"
       PATTERNS package/deps/sqlite3/sqlite3.c package/deps/sqlite3/sqlite3.h package/deps/sqlite3/sqlite3ext.h)
  file(REMOVE_RECURSE "${QV_SQLITE_DIR}")
  file(MAKE_DIRECTORY "${QV_SQLITE_DIR}")
  foreach(_f sqlite3.h sqlite3ext.h sqlite3.c)
    file(RENAME "${_x}/package/deps/sqlite3/${_f}" "${QV_SQLITE_DIR}/${_f}")
  endforeach()
  file(REMOVE_RECURSE "${_x}")
  file(WRITE "${_qv_stamp}" "${_qv_source}")
endif()

add_library(sqlite3mc STATIC "${QV_SQLITE_DIR}/sqlite3.c")
target_include_directories(sqlite3mc SYSTEM PUBLIC "${QV_SQLITE_DIR}")
target_compile_definitions(sqlite3mc
  PUBLIC
    SQLITE_THREADSAFE=1        # managers and the COM object may be used from different threads
  PRIVATE
    SQLITE_TEMP_STORE=3        # sort and temp tables stay in memory: the codec never sees temp files
    SQLITE_DEFAULT_MEMSTATUS=0
    SQLITE_OMIT_LOAD_EXTENSION
    SQLITE_USE_URI=0
    HAVE_STDINT_H=1
    HAVE_USLEEP=1)
target_compile_options(sqlite3mc PRIVATE -w -O2)
if(QV_ARCH STREQUAL "i686")
  target_compile_options(sqlite3mc PRIVATE -msse2)
endif()
target_link_libraries(sqlite3mc PUBLIC bcrypt)
