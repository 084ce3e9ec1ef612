# Packages with CPack, from a configured release tree: `cpack -G DEB` makes
# Debian packages of the three install components (libcredstoreN, the
# soname package; libcredstore-dev; credstore, the tool), with dependencies
# from dpkg-shlibdeps; in a Windows tree `cpack -G ZIP` makes one zip of
# the DLL, import library, .def, header, tool and licence.
set(CPACK_PACKAGE_NAME credstore)
set(CPACK_PACKAGE_VENDOR "the credstore authors")
set(CPACK_PACKAGE_CONTACT "the credstore authors <credstore@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "One login credential kept in one encrypted file")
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
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION "credstore: keeps one login credential in an encrypted file
 The shared library: six operations that save, verify, load and match a
 user ID, a password (kept as its MD5 digest) and an extra text.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME libcredstore-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "${_soname_package} (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION "credstore: development files
 The header, the CMake and pkg-config files and the credstore(3) manual.")
set(CPACK_DEBIAN_TOOL_PACKAGE_NAME credstore)
set(CPACK_DEBIAN_TOOL_PACKAGE_SECTION admin)
set(CPACK_DEBIAN_TOOL_DESCRIPTION "credstore: provisions, checks and explains a credential file
 The credstore command, its manual and its bash completion.")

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
include(CPack)
