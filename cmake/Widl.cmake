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
    if(_kind STREQUAL "header")
      list(APPEND _run -h -H ${W_HEADER})
      list(APPEND _files ${W_DIR}/${W_HEADER})
    elseif(_kind STREQUAL "iid")
      list(APPEND _run -u -U ${W_NAME}_i.c)
      list(APPEND _files ${W_DIR}/${W_NAME}_i.c)
    elseif(_kind STREQUAL "proxy")
      list(APPEND _run -p -P ${W_NAME}_p.c)
      list(APPEND _files ${W_DIR}/${W_NAME}_p.c)
    elseif(_kind STREQUAL "client")
      list(APPEND _run -c -C ${W_NAME}_c.c)
      list(APPEND _files ${W_DIR}/${W_NAME}_c.c)
    elseif(_kind STREQUAL "server")
      list(APPEND _run -s -S ${W_NAME}_s.c)
      list(APPEND _files ${W_DIR}/${W_NAME}_s.c)
    elseif(_kind STREQUAL "tlb")
      list(APPEND _run -L${QV_WIDL_TLB_DIR} -t -T ${W_NAME}.tlb)
      list(APPEND _files ${W_DIR}/${W_NAME}.tlb)
    elseif(_kind STREQUAL "dlldata")
      # The list of proxies takes interface file names, not the IDL.
      set(_dlldata COMMAND ${QV_WIDL} --dlldata-only -o ${W_NAME}_dlldata.c ${W_NAME})
      list(APPEND _files ${W_DIR}/${W_NAME}_dlldata.c)
    else()
      message(FATAL_ERROR "qv_widl: unknown output kind '${_kind}'")
    endif()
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
