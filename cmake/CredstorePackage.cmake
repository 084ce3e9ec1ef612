# Packages with CPack, from a configured release tree: `cpack -G DEB` makes
# Debian packages of the install components (libcredstoreN, the soname
# package; libcredstore-dev; credstore, the tool; libpam-credstore, the PAM
# module, where it is built), with dependencies
# from dpkg-shlibdeps; in a Windows tree `cpack -G ZIP` makes one zip of
# the DLL, import library, .def, header, tool and licence.
# CREDSTORE_PACKAGE_MAINTAINER (CredstoreInstall.cmake) names the Maintainer.
set(CPACK_PACKAGE_NAME credstore)
set(CPACK_PACKAGE_VENDOR "the credstore authors")
set(CPACK_PACKAGE_CONTACT "${CREDSTORE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${CREDSTORE_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://credstore.example.org/")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_OUTPUT_FILE_PREFIX ${PROJECT_BINARY_DIR}/packages)
# Shipped binaries carry no symbol table: no local names (the key's schedule
# among them) and no debug sections.
set(CPACK_STRIP_FILES TRUE)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(_soname_package libcredstore${PROJECT_VERSION_MAJOR})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${_soname_package})
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "keeps one login credential in an encrypted file
credstore keeps one login credential (a user ID, the MD5 digest of a
password and an extra text) in one file, encrypted under a deployment key,
on behalf of a host application: no daemon, no desktop session.

This package holds the shared library.")
# The library's symbols file names each versioned symbol and the version
# that brought it; the ldconfig trigger replaces maintainer scripts. CPack
# writes postinst and postrm that call ldconfig unless the package brings
# its own: these do nothing, which the trigger makes right.
configure_file(${PROJECT_SOURCE_DIR}/packaging/debian/symbols.in
               ${PROJECT_BINARY_DIR}/debian/symbols @ONLY)
foreach(_script postinst postrm)
  file(WRITE ${PROJECT_BINARY_DIR}/debian/${_script}
       "#!/bin/sh\n# ldconfig runs from the package's trigger.\nset -e\n")
  file(CHMOD ${PROJECT_BINARY_DIR}/debian/${_script} PERMISSIONS OWNER_READ OWNER_WRITE
       OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA
    ${PROJECT_BINARY_DIR}/debian/symbols ${PROJECT_SOURCE_DIR}/packaging/debian/triggers
    ${PROJECT_BINARY_DIR}/debian/postinst ${PROJECT_BINARY_DIR}/debian/postrm)
# ... and lintian is told so (maintainer-script-empty) in the package's
# override file.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libcredstore-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_soname_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "development files for credstore
credstore keeps one login credential (a user ID, the MD5 digest of a
password and an extra text) in one encrypted file for a host application.

This package holds the C header, the CMake package and pkg-config files
and the credstore(3) manual.")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME credstore)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "provisions, checks and explains a credential file
credstore keeps one login credential (a user ID, the MD5 digest of a
password and an extra text) in one encrypted file for a host application.

This package holds the credstore command, which saves, verifies, loads,
inspects, deletes and re-keys such files from a shell, a service or a
container, its manual and its bash and zsh completion.")

set(CPACK_DEBIAN_PAM_PACKAGE_NAME libpam-credstore)
set(CPACK_DEBIAN_PAM_PACKAGE_SECTION admin)
# The module links the library of this same build, which dpkg-shlibdeps
# finds there and no package yet names: the dependency on it is given
# (this version's or a later one's, by its symbols).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR}/src)
set(CPACK_DEBIAN_PAM_PACKAGE_DEPENDS "${_soname_package} (>= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_PAM_DESCRIPTION "PAM module that checks a login against a credential file
credstore keeps one login credential (a user ID, the MD5 digest of a
password and an extra text) in one encrypted file for a host application.

This package holds pam_credstore.so, with which any service that
authenticates through PAM (sshd, su, sudo, a service of one's own) checks a
password against a credential file named for the user, and its manual.")

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_arch x86_64)
  else()
    set(_arch i686)
  endif()
  set(CPACK_PACKAGE_FILE_NAME credstore-${PROJECT_VERSION}-windows-${_arch})
else()
  set(CPACK_GENERATOR DEB)
endif()
set(CPACK_COMPONENTS_ALL runtime dev tool)
if(TARGET pam_credstore)
  list(APPEND CPACK_COMPONENTS_ALL pam)
endif()

# Without dpkg-shlibdeps (dpkg-dev) or file, CPack only warns and makes
# packages with no Depends, which then fail on a system that lacks
# libsodium: refuse instead, at configure time in a deb tree and every time
# a DEB package is made (the PATH then may be another).
if(NOT WIN32)
  set(_deb_tools_check ${PROJECT_BINARY_DIR}/debian/check-deb-tools.cmake)
  file(WRITE ${_deb_tools_check} [=[
if(CPACK_GENERATOR STREQUAL "DEB" OR CREDSTORE_CHECK_DEB_TOOLS)
  foreach(_tool dpkg-shlibdeps file)
    find_program(_found_${_tool} ${_tool} PATHS ENV PATH NO_DEFAULT_PATH NO_CACHE)
    if(NOT _found_${_tool})
      message(FATAL_ERROR "The Debian packages need ${_tool} to give them their dependencies "
                          "(Debian's dpkg-dev and file): run scripts/install-deps --deb (as root, "
                          "or a user with sudo).")
    endif()
  endforeach()
endif()
]=])
  set(CPACK_PRE_BUILD_SCRIPTS ${_deb_tools_check})
  # The deb tree is refused at configure time too, by the same check.
  if(CREDSTORE_DEBIAN_FILES)
    set(CREDSTORE_CHECK_DEB_TOOLS ON)
    include(${_deb_tools_check})
  endif()
endif()
include(CPack)
