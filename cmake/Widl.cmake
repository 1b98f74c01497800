# qv_widl(OUT_VAR IDL file OUTPUTS kind... [DIR folder] [NAME base] [HEADER file] [ACF file]
#         [PREFIX_CLIENT prefix] [OPTIONS flag...])
# Runs the IDL compiler for the build's architecture and sets OUT_VAR to the generated files. The kinds
# and their names in DIR (default: the binary folder's widl/), made from NAME (default: the IDL's name):
#   header   NAME.h (or HEADER)     iid     NAME_i.c         proxy   NAME_p.c
#   dlldata  NAME_dlldata.c         tlb     NAME.tlb
#   client   NAME_c.c               server  NAME_s.c
# OPTIONS carry the stub style (-Oicf or -Oif). The generated C compiles as C without warnings: it is
# not our code.
include_guard(GLOBAL)

find_program(QV_WIDL NAMES ${QV_TRIPLE}-widl widl REQUIRED)
set(QV_WIDL_IDL_DIR /usr/include/wine/wine/windows CACHE PATH "Folder of the system IDL files")
if(QV_ARCH STREQUAL "x86_64")
  set(QV_WIDL_TLB_DIR /usr/lib/x86_64-linux-gnu/wine/x86_64-windows CACHE PATH "Folder holding stdole2.tlb")
else()
  set(QV_WIDL_TLB_DIR /usr/lib/i386-linux-gnu/wine/i386-windows CACHE PATH "Folder holding stdole2.tlb")
endif()

# Each kind: widl's switch for it, the switch that names its file, and the file name's suffix.
set(_qv_widl_kinds header:-h:-H:.h iid:-u:-U:_i.c proxy:-p:-P:_p.c client:-c:-C:_c.c server:-s:-S:_s.c
    tlb:-t:-T:.tlb)

function(qv_widl out_var)
  cmake_parse_arguments(W "" "IDL;DIR;NAME;HEADER;ACF;PREFIX_CLIENT" "OUTPUTS;OPTIONS" ${ARGN})
  if(NOT W_IDL OR NOT W_OUTPUTS)
    message(FATAL_ERROR "qv_widl: IDL and OUTPUTS are required")
  endif()
  get_filename_component(_idl ${W_IDL} ABSOLUTE)
  if(NOT W_NAME)
    get_filename_component(W_NAME ${W_IDL} NAME_WE)
  endif()
  if(NOT W_DIR)
    set(W_DIR ${CMAKE_CURRENT_BINARY_DIR}/widl)
  endif()
  if(NOT W_HEADER)
    set(W_HEADER ${W_NAME}.h)
  endif()
  file(MAKE_DIRECTORY ${W_DIR})

  if(QV_ARCH STREQUAL "x86_64")
    set(_common -m64)
  else()
    set(_common -m32)
  endif()
  list(APPEND _common -I${QV_WIDL_IDL_DIR} ${W_OPTIONS})
  set(_depends ${_idl})
  if(W_ACF)
    get_filename_component(_acf ${W_ACF} ABSOLUTE)
    list(APPEND _common --acf=${_acf})
    list(APPEND _depends ${_acf})
  endif()
  if(W_PREFIX_CLIENT)
    list(APPEND _common --prefix-client=${W_PREFIX_CLIENT})
  endif()

  # One run writes every kind but the proxy list. Names are relative to DIR, the working folder, so that
  # the stubs include the header by its plain name.
  set(_files)
  set(_run)
  set(_dlldata)
  foreach(_kind IN LISTS W_OUTPUTS)
    if(_kind STREQUAL "dlldata")
      # The list of proxies takes interface file names, not the IDL.
      set(_dlldata COMMAND ${QV_WIDL} --dlldata-only -o ${W_NAME}_dlldata.c ${W_NAME})
      list(APPEND _files ${W_DIR}/${W_NAME}_dlldata.c)
      continue()
    endif()
    set(_entry ${_qv_widl_kinds})
    list(FILTER _entry INCLUDE REGEX "^${_kind}:")
    if(NOT _entry)
      message(FATAL_ERROR "qv_widl: unknown output kind '${_kind}'")
    endif()
    string(REPLACE ":" ";" _entry "${_entry}")
    list(GET _entry 1 _switch)
    list(GET _entry 2 _name_switch)
    list(GET _entry 3 _suffix)
    set(_file ${W_NAME}${_suffix})
    if(_kind STREQUAL "header")
      set(_file ${W_HEADER})
    elseif(_kind STREQUAL "tlb")
      list(APPEND _run -L${QV_WIDL_TLB_DIR})
    endif()
    list(APPEND _run ${_switch} ${_name_switch} ${_file})
    list(APPEND _files ${W_DIR}/${_file})
  endforeach()
  set(_commands)
  if(_run)
    set(_commands COMMAND ${QV_WIDL} ${_common} ${_run} ${_idl})
  endif()

  get_filename_component(_idl_name ${W_IDL} NAME)
  add_custom_command(
    OUTPUT ${_files}
    ${_commands}
    ${_dlldata}
    DEPENDS ${_depends}
    WORKING_DIRECTORY ${W_DIR}
    COMMENT "widl ${_idl_name}"
    VERBATIM)
  foreach(_file IN LISTS _files)
    if(_file MATCHES "\\.c$")
      set_source_files_properties(${_file} PROPERTIES LANGUAGE C GENERATED TRUE COMPILE_OPTIONS "-w")
    endif()
  endforeach()
  set(${out_var} ${_files} PARENT_SCOPE)
endfunction()
