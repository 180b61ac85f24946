# cmake -DNM=<nm> -DOBJECTS=<a.o;b.o> -DALLOWED=<name;name> -P defined_symbols.cmake
#
# Fails unless the external symbols that OBJECTS define, weak ones included, are exactly the
# demangled names in ALLOWED. The data that a sanitizer adds for a symbol (__odr_asan.NAME, ...)
# is not counted: it holds no code.
foreach(object ${OBJECTS})
  execute_process(COMMAND ${NM} --defined-only --extern-only --demangle ${object}
    OUTPUT_VARIABLE listing RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${object}")
  endif()
  # Lines of "address type name"; the name may hold spaces (a demangled signature).
  string(REGEX REPLACE "\n$" "" listing "${listing}")
  string(REPLACE "\n" ";" lines "${listing}")
  set(found "")
  foreach(line ${lines})
    string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
    if(name MATCHES "^__(odr_asan|asan|ubsan|tsan|sancov)")
      continue()
    endif()
    list(APPEND found "${name}")
    list(FIND ALLOWED "${name}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${object} defines ${line}, which only ${ALLOWED} may")
    endif()
  endforeach()
  foreach(name ${ALLOWED})
    list(FIND found "${name}" at)
    if(at EQUAL -1)
      message(SEND_ERROR "${object} does not define ${name}: is this the right object?")
    endif()
  endforeach()
  message(STATUS "${object}: defines ${found}")
endforeach()
