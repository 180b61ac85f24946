# The warnings every Lumnex target is built with: lumnex_warnings(<target>).
set(LUMNEX_WARNING_FLAGS -Wall -Wextra -Wpedantic -Wshadow -Wimplicit-fallthrough -Wundef -Wvla)
function(lumnex_warnings target)
  target_compile_options(${target} PRIVATE ${LUMNEX_WARNING_FLAGS})
  if(LUMNEX_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
