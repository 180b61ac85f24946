# Install rules: the libraries, the headers under include/lumnex/, a CMake package
# (find_package(Lumnex) -> Lumnex::lumnex, Lumnex::lumnex_shared) and lumnex.pc.
include(CMakePackageConfigHelpers)

set(LUMNEX_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Lumnex" CACHE STRING
    "Where the CMake package files are installed, relative to the prefix")
mark_as_advanced(LUMNEX_INSTALL_CMAKEDIR)

set(_lumnex_install_targets lumnex)
if(TARGET lumnex_shared)
  list(APPEND _lumnex_install_targets lumnex_shared)
endif()

# NAMELINK_COMPONENT keeps liblumnex.so (the development link) beside the versioned files.
install(TARGETS ${_lumnex_install_targets}
  EXPORT LumnexTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Development
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT Runtime
          NAMELINK_COMPONENT Development
  PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/lumnex COMPONENT Development)

# The targets come out as Lumnex::lumnex and Lumnex::lumnex_shared, matching the build-tree aliases.
install(EXPORT LumnexTargets
  NAMESPACE Lumnex::
  FILE LumnexTargets.cmake
  DESTINATION ${LUMNEX_INSTALL_CMAKEDIR}
  COMPONENT Development)

configure_package_config_file(
  "${PROJECT_SOURCE_DIR}/cmake/LumnexConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/LumnexConfig.cmake"
  INSTALL_DESTINATION ${LUMNEX_INSTALL_CMAKEDIR})
# Releases are compatible within the same major version, as the SONAME says.
write_basic_package_version_file(
  "${PROJECT_BINARY_DIR}/LumnexConfigVersion.cmake"
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  "${PROJECT_BINARY_DIR}/LumnexConfig.cmake"
  "${PROJECT_BINARY_DIR}/LumnexConfigVersion.cmake"
  DESTINATION ${LUMNEX_INSTALL_CMAKEDIR}
  COMPONENT Development)

# pkg-config. The prefix is only known at install time (cmake --install --prefix may change it),
# so lumnex.pc is written by the install script, then installed like any other file.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_lumnex_pc_libdir "${CMAKE_INSTALL_LIBDIR}")
else()
  set(_lumnex_pc_libdir "\${exec_prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(_lumnex_pc_includedir "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(_lumnex_pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
# Everything but the prefix is substituted now; @LUMNEX_PC_PREFIX@ is left for the install step.
# A static link needs the C++ runtime that liblumnex.a's target carries (src/CMakeLists.txt).
set(LUMNEX_PC_LIBS_PRIVATE "")
foreach(lib ${LUMNEX_CXX_RUNTIME})
  if(IS_ABSOLUTE "${lib}" OR lib MATCHES "^-")
    string(APPEND LUMNEX_PC_LIBS_PRIVATE "${lib} ")
  else()
    string(APPEND LUMNEX_PC_LIBS_PRIVATE "-l${lib} ")
  endif()
endforeach()
string(APPEND LUMNEX_PC_LIBS_PRIVATE "-pthread")
set(LUMNEX_PC_LIBDIR "${_lumnex_pc_libdir}")
set(LUMNEX_PC_INCLUDEDIR "${_lumnex_pc_includedir}")
set(LUMNEX_PC_PREFIX "@LUMNEX_PC_PREFIX@")
configure_file("${PROJECT_SOURCE_DIR}/cmake/lumnex.pc.in" "${PROJECT_BINARY_DIR}/lumnex.pc.in" @ONLY)
install(CODE "
  set(LUMNEX_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  configure_file(\"${PROJECT_BINARY_DIR}/lumnex.pc.in\" \"${PROJECT_BINARY_DIR}/lumnex.pc\" @ONLY)
" COMPONENT Development)
install(FILES "${PROJECT_BINARY_DIR}/lumnex.pc"
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
  COMPONENT Development)

# The licence, where distributions keep it.
install(FILES "${PROJECT_SOURCE_DIR}/LICENSE"
  DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/lumnex
  COMPONENT Runtime)

# A program linked with liblumnex.so.1 finds it in /usr/lib or /usr/local/lib only once the
# loader's cache lists it, so an install as root into one of those prefixes refreshes the cache,
# as a package's post-install step would. Into a prefix of one's own (or a DESTDIR staging
# tree) nothing is touched: the note says what a program needs instead.
if(TARGET lumnex_shared)
  install(CODE "
    set(_lumnex_libdir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}\")
    execute_process(COMMAND id -u OUTPUT_VARIABLE _lumnex_uid OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    find_program(_lumnex_ldconfig ldconfig PATHS /sbin /usr/sbin)
    if(\"\$ENV{DESTDIR}\" STREQUAL \"\" AND _lumnex_uid STREQUAL \"0\" AND _lumnex_ldconfig
       AND CMAKE_INSTALL_PREFIX MATCHES \"^/usr(/local)?/?$\")
      message(STATUS \"Running ldconfig: \${_lumnex_libdir} is a system library folder\")
      execute_process(COMMAND \${_lumnex_ldconfig})
    else()
      message(STATUS \"Not running ldconfig: programs find liblumnex.so.${PROJECT_VERSION_MAJOR} in \${_lumnex_libdir} \"
                     \"through an rpath (-Wl,-rpath,\${_lumnex_libdir}) or LD_LIBRARY_PATH\")
    endif()
  " COMPONENT Runtime)
endif()
