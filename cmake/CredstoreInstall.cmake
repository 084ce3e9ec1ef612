# Installs, in three components (the packages of CredstorePackage.cmake):
# - runtime: the shared library with its soname link, or the DLL;
# - dev: the header, the linker name or import library and the ordinal
#   .def, a CMake package giving credstore::credstore, a pkg-config file
#   and credstore(3);
# - tool: credstore, credstore(1) and its bash completion;
# - pam: pam_credstore.so (pam/CMakeLists.txt) and pam_credstore(8), where
#   the module is built.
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
  install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/LICENSE.libsodium DESTINATION .
          COMPONENT runtime)
else()
  # Man pages and changelogs go compressed, as Debian ships them (gzip -n:
  # no name or time inside, so the bytes depend on the text alone).
  find_program(CREDSTORE_GZIP gzip REQUIRED)
  set(_gzipped "")
  foreach(_section 1 3)
    configure_file(${PROJECT_SOURCE_DIR}/man/credstore.${_section}
                   ${PROJECT_BINARY_DIR}/man/credstore.${_section} @ONLY)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/credstore.${_section}.gz
      COMMAND ${CREDSTORE_GZIP} -9nkf ${PROJECT_BINARY_DIR}/man/credstore.${_section}
      DEPENDS ${PROJECT_BINARY_DIR}/man/credstore.${_section} VERBATIM)
    list(APPEND _gzipped ${PROJECT_BINARY_DIR}/man/credstore.${_section}.gz)
  endforeach()
  set(CREDSTORE_PACKAGE_MAINTAINER "credstore maintainers <maintainers@credstore.example.org>"
      CACHE STRING "The Maintainer of the Debian packages: a name and an address people can write to")
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/doc/changelog.gz
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/CHANGELOG.md
            -DOUT=${PROJECT_BINARY_DIR}/doc/changelog -DVERSION=${PROJECT_VERSION}
            -DMAINTAINER=${CREDSTORE_PACKAGE_MAINTAINER}
            -P ${CMAKE_CURRENT_LIST_DIR}/DebianChangelog.cmake
    COMMAND ${CREDSTORE_GZIP} -9nf ${PROJECT_BINARY_DIR}/doc/changelog
    DEPENDS ${PROJECT_SOURCE_DIR}/CHANGELOG.md ${CMAKE_CURRENT_LIST_DIR}/DebianChangelog.cmake
    VERBATIM)
  list(APPEND _gzipped ${PROJECT_BINARY_DIR}/doc/changelog.gz)
  if(TARGET pam_credstore)
    configure_file(${PROJECT_SOURCE_DIR}/man/pam_credstore.8 ${PROJECT_BINARY_DIR}/man/pam_credstore.8
                   @ONLY)
    add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/man/pam_credstore.8.gz
      COMMAND ${CREDSTORE_GZIP} -9nkf ${PROJECT_BINARY_DIR}/man/pam_credstore.8
      DEPENDS ${PROJECT_BINARY_DIR}/man/pam_credstore.8 VERBATIM)
    list(APPEND _gzipped ${PROJECT_BINARY_DIR}/man/pam_credstore.8.gz)
    install(FILES ${PROJECT_BINARY_DIR}/man/pam_credstore.8.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man8 COMPONENT pam)
  endif()
  add_custom_target(credstore_docs ALL DEPENDS ${_gzipped})
  install(FILES ${PROJECT_BINARY_DIR}/man/credstore.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT tool)
  install(FILES ${PROJECT_BINARY_DIR}/man/credstore.3.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man3
          COMPONENT dev)
  # man FUNCTION finds the page: a link per function, as Debian ships them.
  foreach(_function SetCredentialFilePath SaveCredential VerifyCredential LoadCredential
                    MatchUserIdAndExtra DeleteCredentialFile GetCredentialStatus
                    DescribeCredentialStatus SetCredentialSaveFormat GetCredentialFileFormat
                    SetMinimumCredentialFormat SetCredentialKeyFile)
    file(CREATE_LINK credstore.3.gz ${PROJECT_BINARY_DIR}/man/${_function}.3.gz SYMBOLIC)
    install(FILES ${PROJECT_BINARY_DIR}/man/${_function}.3.gz
            DESTINATION ${CMAKE_INSTALL_MANDIR}/man3 COMPONENT dev)
  endforeach()
  install(FILES ${PROJECT_SOURCE_DIR}/completion/credstore
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT tool)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/_credstore
          DESTINATION ${CMAKE_INSTALL_DATADIR}/zsh/vendor-completions COMPONENT tool)
  # What only a Debian package carries (the deb preset): lintian's overrides
  # and a doc folder per package. A plain install gets one doc folder.
  option(CREDSTORE_DEBIAN_FILES "Install the files of the Debian packages (the deb preset)" OFF)
  if(NOT CREDSTORE_DEBIAN_FILES)
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/LICENSE.libsodium
            ${PROJECT_BINARY_DIR}/doc/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
            COMPONENT runtime)
  endif()
  if(CREDSTORE_DEBIAN_FILES)
    install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/libcredstore1.lintian-overrides
            DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME libcredstore1
            COMPONENT runtime)
    set(_packages runtime dev tool)
    if(TARGET pam_credstore)
      list(APPEND _packages pam)
    endif()
  else()
    set(_packages "")
  endif()
  # Debian keeps every licence in the package's copyright file: ours, then
  # libsodium's notice.
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE _ours)
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE.libsodium _sodium)
  file(WRITE ${PROJECT_BINARY_DIR}/doc/copyright "${_ours}\n${_sodium}")
  foreach(_component ${_packages})
    set(_package libcredstore${PROJECT_VERSION_MAJOR})
    if(_component STREQUAL "dev")
      set(_package libcredstore-dev)
    elseif(_component STREQUAL "tool")
      set(_package credstore)
    elseif(_component STREQUAL "pam")
      set(_package libpam-credstore)
    endif()
    install(FILES ${PROJECT_BINARY_DIR}/doc/copyright
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package} COMPONENT ${_component})
    install(FILES ${PROJECT_BINARY_DIR}/doc/changelog.gz
            DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package} COMPONENT ${_component})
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

# The .pc file names its folders as plain absolute paths (a host's rpath
# taken from it stays valid wherever the host is deployed), made at install
# time from the prefix actually used, so `cmake --install --prefix` works.
# CPack stages under a scratch folder with CPACK_PACKAGING_INSTALL_PREFIX
# as the prefix the package installs to: that one is named then.
# A Windows zip is unpacked anywhere, and a DLL has no rpath: its .pc
# names its folders from its own place (pkg-config's pcfiledir), and holds
# no path of the machine that made it.
set(_pc_template ${CMAKE_CURRENT_LIST_DIR}/credstore.pc.in)
if(WIN32)
  set(_pc_prefix [=[${pcfiledir}/../..]=])
  set(_pc_libdir "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(_pc_includedir "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
  configure_file(${_pc_template} ${PROJECT_BINARY_DIR}/pc-install/credstore.pc @ONLY)
else()
install(CODE "
  set(_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  if(CPACK_PACKAGING_INSTALL_PREFIX)
    set(_prefix \"\${CPACK_PACKAGING_INSTALL_PREFIX}\")
  endif()
  foreach(_pair \"libdir;${CMAKE_INSTALL_LIBDIR}\" \"includedir;${CMAKE_INSTALL_INCLUDEDIR}\")
    list(GET _pair 0 _name)
    list(GET _pair 1 _dir)
    if(NOT IS_ABSOLUTE \"\${_dir}\")
      set(_dir \"\${_prefix}/\${_dir}\")
    endif()
    cmake_path(NORMAL_PATH _dir)
    string(REGEX REPLACE \"(.)/$\" \"\\\\1\" _dir \"\${_dir}\")
    set(_pc_\${_name} \"\${_dir}\")
  endforeach()
  set(_pc_prefix \"\${_prefix}\")
  cmake_path(NORMAL_PATH _pc_prefix)
  string(REGEX REPLACE \"(.)/$\" \"\\\\1\" _pc_prefix \"\${_pc_prefix}\")
  set(PROJECT_VERSION ${PROJECT_VERSION})
  configure_file(${_pc_template} \"${PROJECT_BINARY_DIR}/pc-install/credstore.pc\" @ONLY)
" COMPONENT dev)
endif()
install(FILES ${PROJECT_BINARY_DIR}/pc-install/credstore.pc
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

include(CredstorePackage)
