# Build-time settings of the system. Key material lives here, never in the sources.

set(QV_ADMITTED_HOSTS "qvps.exe;velkmanager.exe;velktray.exe;velkoptimizer.exe;velkscheduler.exe"
    CACHE STRING "The five lower-case executable names admitted as hosts of QVPSAPI")

# The statistics database key: one seed byte and two 8-byte constants (hex), shared with the service's writer.
set(QV_STATS_KEY_SEED "0x5A" CACHE STRING "Seed byte of the statistics database key")
set(QV_STATS_KEY_CONST1 "0x3C,0x91,0x0E,0xD7,0x62,0xA8,0x1B,0xF4" CACHE STRING "First 8-byte constant of the statistics key")
set(QV_STATS_KEY_CONST2 "0xC5,0x27,0x9B,0x40,0xE3,0x6D,0x58,0xB2" CACHE STRING "Second 8-byte constant of the statistics key")

# Pass phrases of the two catalogue databases.
set(QV_CATALOGUE_PASSPHRASE "Qorvel.ProgMan.Catalogue.10" CACHE STRING "Pass phrase of the catalogue database")
set(QV_CACHE_PASSPHRASE "Qorvel.ProgMan.Cache.10" CACHE STRING "Pass phrase of the catalogue cache database")

# File name of the suite's crash dump tool, started by Ondrix64 when it crashes.
set(QV_CRASH_TOOL_NAME "QVCrashDump.exe" CACHE STRING "File name of the crash dump tool beside Ondrix64")

list(LENGTH QV_ADMITTED_HOSTS _qv_host_count)
if(NOT _qv_host_count EQUAL 5)
  message(FATAL_ERROR "QV_ADMITTED_HOSTS must name exactly five executables")
endif()
set(_qv_hosts_c "")
foreach(_h IN LISTS QV_ADMITTED_HOSTS)
  string(TOLOWER "${_h}" _hl)
  if(NOT _hl STREQUAL _h)
    message(FATAL_ERROR "QV_ADMITTED_HOSTS entries must be lower case: ${_h}")
  endif()
  string(APPEND _qv_hosts_c "L\"${_h}\", ")
endforeach()
set(QV_ADMITTED_HOSTS_C "${_qv_hosts_c}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildSettings.h.in ${CMAKE_BINARY_DIR}/generated/BuildSettings.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
