# Imported targets of the SDK for a mingw-w64 (or Microsoft toolchain) CMake project:
#   Qorvel::QVPSAPI      the flat API (QVPSAPI.h) and the COM headers (QVPSAPICom.h)
#   Qorvel::QVPSAPICom   the statistics class's interface and class identifiers, compiled into the caller
#   Qorvel::Ondrix64     IProcessInfo64 and its identifiers (Ondrix64.h), compiled into the caller
#   Qorvel::QorvelRPC32  the bridge, bound by ordinal through its import library
# QorvelSDK_BIN_DIR names the folder of the DLLs of the caller's architecture.
get_filename_component(_qv_sdk_root "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
if(CMAKE_SIZEOF_VOID_P EQUAL 8)
  set(_qv_sdk_arch x64)
else()
  set(_qv_sdk_arch x86)
endif()
if(MSVC)
  set(_qv_sdk_lib_pattern "%s.lib")
else()
  set(_qv_sdk_lib_pattern "lib%s.dll.a")
endif()
set(QorvelSDK_INCLUDE_DIR "${_qv_sdk_root}/include")
set(QorvelSDK_BIN_DIR "${_qv_sdk_root}/bin/${_qv_sdk_arch}")
set(QorvelSDK_IDL_DIR "${_qv_sdk_root}/idl")

# One imported target: a DLL with its import library (DLL), or the identifiers that each caller compiles
# from the C source generated from the IDL (IDS); the rest of the arguments are its link libraries.
function(_qv_sdk_import name kind)
  if(TARGET Qorvel::${name})
    return()
  endif()
  if(kind STREQUAL "DLL")
    string(REPLACE "%s" "${name}" _file "${_qv_sdk_lib_pattern}")
    add_library(Qorvel::${name} SHARED IMPORTED)
    set_target_properties(Qorvel::${name} PROPERTIES
      IMPORTED_IMPLIB "${_qv_sdk_root}/lib/${_qv_sdk_arch}/${_file}"
      IMPORTED_LOCATION "${QorvelSDK_BIN_DIR}/${name}.dll")
  else()
    add_library(Qorvel::${name} INTERFACE IMPORTED)
    set_target_properties(Qorvel::${name} PROPERTIES INTERFACE_SOURCES "${QorvelSDK_INCLUDE_DIR}/${name}_i.c")
  endif()
  set_target_properties(Qorvel::${name} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES "${QorvelSDK_INCLUDE_DIR}")
  if(ARGN)
    set_target_properties(Qorvel::${name} PROPERTIES INTERFACE_LINK_LIBRARIES "${ARGN}")
  endif()
endfunction()

_qv_sdk_import(QVPSAPI DLL)
_qv_sdk_import(QorvelRPC32 DLL rpcrt4)
_qv_sdk_import(QVPSAPICom IDS ole32 oleaut32 uuid)
_qv_sdk_import(Ondrix64 IDS ole32 oleaut32 uuid)

unset(_qv_sdk_root)
unset(_qv_sdk_arch)
unset(_qv_sdk_lib_pattern)
