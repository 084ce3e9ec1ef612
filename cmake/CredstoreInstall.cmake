# Installs, in three components (the packages of CredstorePackage.cmake):
# - runtime: the shared library with its soname link, or the DLL;
# - dev: the header, the linker name or import library and the ordinal
#   .def, a CMake package giving credstore::credstore, a pkg-config file
#   and credstore(3);
# - tool: credstore, credstore(1) and its bash completion.
# The licence goes with every component.
include(CMakePackageConfigHelpers)

set(CREDSTORE_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/credstore)

install(TARGETS credstore EXPORT credstoreTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT dev
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev)
install(FILES ${PROJECT_SOURCE_DIR}/include/credstore/credstore.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/credstore COMPONENT dev)
install(TARGETS credstore_tool RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT tool)
if(WIN32)
  # Beside the import library, so an MSVC host can make its own with lib /def.
  install(FILES ${PROJECT_SOURCE_DIR}/src/api/credstore.def DESTINATION ${CMAKE_INSTALL_LIBDIR}
          COMPONENT dev)
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION . COMPONENT runtime)
else()
  foreach(_section 1 3)
    configure_file(${PROJECT_SOURCE_DIR}/man/credstore.${_section}
                   ${PROJECT_BINARY_DIR}/man/credstore.${_section} @ONLY)
  endforeach()
  install(FILES ${PROJECT_BINARY_DIR}/man/credstore.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT tool)
  install(FILES ${PROJECT_BINARY_DIR}/man/credstore.3 DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
          COMPONENT dev)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/credstore
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tool)
  foreach(_component runtime dev tool)
    set(_package libcredstore${PROJECT_VERSION_MAJOR})
    if(_component STREQUAL "dev")
      set(_package libcredstore-dev)
    elseif(_component STREQUAL "tool")
      set(_package credstore)
    endif()
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE RENAME copyright
            DESTINATION ${CMAKE_INSTALL_DOCDIR}/../${_package} COMPONENT ${_component})
  endforeach()
endif()

install(EXPORT credstoreTargets NAMESPACE credstore:: DESTINATION ${CREDSTORE_CMAKE_DIR}
        COMPONENT dev)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/credstoreConfig.cmake.in
  ${PROJECT_BINARY_DIR}/credstoreConfig.cmake INSTALL_DESTINATION ${CREDSTORE_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/credstoreConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/credstoreConfig.cmake
  ${PROJECT_BINARY_DIR}/credstoreConfigVersion.cmake DESTINATION ${CREDSTORE_CMAKE_DIR}
  COMPONENT dev)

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
install(FILES ${PROJECT_BINARY_DIR}/credstore.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT dev)

include(CredstorePackage)
