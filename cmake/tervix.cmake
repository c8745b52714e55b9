# Warnings for our own targets only; third-party code keeps its own flags.
function(tervix_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(TERVIX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

