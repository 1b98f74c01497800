# qv_widl_stubs(OUT_VAR IDL file [ACF file] [PREFIX_CLIENT p] [CLIENT] [SERVER])
# Runs the IDL compiler for the target architecture and sets OUT_VAR to the generated files
# in the binary folder's widl/ (header, and the client and/or server stubs). Stubs are interpreted (-Oicf) and compiled as C.
function(qv_widl_stubs out_var)
  cmake_parse_arguments(W "CLIENT;SERVER" "IDL;ACF;PREFIX_CLIENT" "" ${ARGN})
  get_filename_component(_name ${W_IDL} NAME_WE)
  get_filename_component(_idl ${W_IDL} ABSOLUTE)
  set(_dir ${CMAKE_CURRENT_BINARY_DIR}/widl)
  file(MAKE_DIRECTORY ${_dir})
  if(QV_ARCH STREQUAL "x86_64")
    set(_bits --win64)
  else()
    set(_bits --win32)
  endif()
  set(_args ${_bits} -Oicf -h)
  set(_outputs ${_dir}/${_name}.h)
  set(_depends ${_idl})
  if(W_ACF)
    get_filename_component(_acf ${W_ACF} ABSOLUTE)
    list(APPEND _args --acf=${_acf})
    list(APPEND _depends ${_acf})
  endif()
  if(W_PREFIX_CLIENT)
    list(APPEND _args --prefix-client=${W_PREFIX_CLIENT})
  endif()
  set(_sources)
  if(W_CLIENT)
    list(APPEND _args -c)
    list(APPEND _sources ${_dir}/${_name}_c.c)
  endif()
  if(W_SERVER)
    list(APPEND _args -s)
    list(APPEND _sources ${_dir}/${_name}_s.c)
  endif()
  add_custom_command(
    OUTPUT ${_outputs} ${_sources}
    COMMAND ${QV_TRIPLE}-widl ${_args} ${_idl}
    DEPENDS ${_depends}
    WORKING_DIRECTORY ${_dir}
    COMMENT "widl ${_name}.idl"
    VERBATIM)
  set_source_files_properties(${_sources} PROPERTIES LANGUAGE C GENERATED TRUE)
  set(${out_var} ${_outputs} ${_sources} PARENT_SCOPE)
endfunction()
