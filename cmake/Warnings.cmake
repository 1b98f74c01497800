# Our own targets build with warnings on; third-party code is compiled without them.
function(qv_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
endfunction()
