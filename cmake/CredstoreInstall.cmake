# Installs the shared library (with its soname links, or the DLL and its
# import library and the ordinal .def), the public header, the tool, a CMake package giving
# credstore::credstore, and a pkg-config file.
include(CMakePackageConfigHelpers)

set(CREDSTORE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/credstore)

install(TARGETS credstore EXPORT credstoreTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${PROJECT_SOURCE_DIR}/include/credstore/credstore.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/credstore)
install(TARGETS credstore_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(WIN32)
  # Beside the import library, so an MSVC host can make its own with lib /def.
  install(FILES ${PROJECT_SOURCE_DIR}/src/api/credstore.def DESTINATION ${CMAKE_INSTALL_LIBDIR})
endif()

install(EXPORT credstoreTargets NAMESPACE credstore:: DESTINATION ${CREDSTORE_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/credstoreConfig.cmake.in
  ${PROJECT_BINARY_DIR}/credstoreConfig.cmake INSTALL_DESTINATION ${CREDSTORE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/credstoreConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/credstoreConfig.cmake
  ${PROJECT_BINARY_DIR}/credstoreConfigVersion.cmake DESTINATION ${CREDSTORE_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so the installed tree
# can be moved (or installed with --prefix). An absolute library folder
# pins the file's place, and then the prefix is the configured one.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(_pc_prefix "${CMAKE_INSTALL_PREFIX}")
else()
  file(RELATIVE_PATH _pc_up /root/${CMAKE_INSTALL_LIBDIR}/pkgconfig /root)
  set(_pc_prefix "\${pcfiledir}/${_pc_up}")
endif()
# An absolute install folder stays as it is; a relative one hangs off the prefix.
foreach(_dir LIBDIR INCLUDEDIR)
  string(TOLOWER ${_dir} _name)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${_dir}}")
    set(_pc_${_name} "${CMAKE_INSTALL_${_dir}}")
  else()
    set(_pc_${_name} "\${prefix}/${CMAKE_INSTALL_${_dir}}")
  endif()
endforeach()
configure_file(${CMAKE_CURRENT_LIST_DIR}/credstore.pc.in ${PROJECT_BINARY_DIR}/credstore.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/credstore.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
