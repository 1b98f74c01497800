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

foreach(_qv_lib QVPSAPI QorvelRPC32)
  if(NOT TARGET Qorvel::${_qv_lib})
    string(REPLACE "%s" "${_qv_lib}" _qv_file "${_qv_sdk_lib_pattern}")
    add_library(Qorvel::${_qv_lib} SHARED IMPORTED)
    set_target_properties(Qorvel::${_qv_lib} PROPERTIES
      IMPORTED_IMPLIB "${_qv_sdk_root}/lib/${_qv_sdk_arch}/${_qv_file}"
      IMPORTED_LOCATION "${QorvelSDK_BIN_DIR}/${_qv_lib}.dll"
      INTERFACE_INCLUDE_DIRECTORIES "${QorvelSDK_INCLUDE_DIR}")
  endif()
endforeach()
set_property(TARGET Qorvel::QorvelRPC32 PROPERTY INTERFACE_LINK_LIBRARIES rpcrt4)

# The identifiers are C sources generated from the IDL: each caller compiles its own copy.
foreach(_qv_ids QVPSAPICom Ondrix64)
  if(NOT TARGET Qorvel::${_qv_ids})
    add_library(Qorvel::${_qv_ids} INTERFACE IMPORTED)
    set_target_properties(Qorvel::${_qv_ids} PROPERTIES
      INTERFACE_SOURCES "${QorvelSDK_INCLUDE_DIR}/${_qv_ids}_i.c"
      INTERFACE_INCLUDE_DIRECTORIES "${QorvelSDK_INCLUDE_DIR}"
      INTERFACE_LINK_LIBRARIES "ole32;oleaut32;uuid")
  endif()
endforeach()
unset(_qv_sdk_root)
unset(_qv_sdk_arch)
unset(_qv_sdk_lib_pattern)
unset(_qv_file)
unset(_qv_ids)
unset(_qv_lib)
