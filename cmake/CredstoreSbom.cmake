# The release's SPDX 2.3 software bill of materials (credstore.spdx.json):
# the project, the artifacts scripts/release makes, and libsodium, the one
# library they carry or need. Configured in a release's Linux tree; its
# only date is SOURCE_DATE_EPOCH's (string(TIMESTAMP) honours it), so it
# is as reproducible as the packages.
set(CREDSTORE_SOURCE_COMMIT "" CACHE STRING "The commit a release is built from (scripts/release)")
set(_commit "${CREDSTORE_SOURCE_COMMIT}")
if(_commit STREQUAL "")
  set(_commit "unknown")
endif()
string(TIMESTAMP _created "%Y-%m-%dT%H:%M:%SZ" UTC)

# The licence is LICENSE's first line ("MIT License"), its holder the line
# that starts "Copyright".
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE _license LIMIT_COUNT 1)
string(REGEX REPLACE " License$" "" _license "${_license}")
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE _copyright REGEX "^Copyright " LIMIT_COUNT 1)

# libsodium as Debian ships it: the .deb depends on the system's
# libsodium23, and the DLLs link a static build of the same source package
# (scripts/build-libsodium; scripts/release checks that the versions agree).
execute_process(COMMAND dpkg-query -W -f=\${Version} libsodium-dev
                OUTPUT_VARIABLE _sodium_version RESULT_VARIABLE _found ERROR_QUIET)
if(NOT _found EQUAL 0 OR _sodium_version STREQUAL "")
  message(FATAL_ERROR "The SBOM names libsodium's Debian version: dpkg-query finds no libsodium-dev "
                      "(scripts/install-deps --deb).")
endif()
execute_process(COMMAND dpkg --print-architecture OUTPUT_VARIABLE _deb_arch
                OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REPLACE "+" "%2B" _sodium_purl_version "${_sodium_version}")

set(CREDSTORE_SBOM_COMMIT "${_commit}")
set(CREDSTORE_SBOM_CREATED "${_created}")
set(CREDSTORE_SBOM_LICENSE "${_license}")
set(CREDSTORE_SBOM_COPYRIGHT "${_copyright}")
set(CREDSTORE_SBOM_SODIUM_VERSION "${_sodium_version}")
set(CREDSTORE_SBOM_SODIUM_PURL_VERSION "${_sodium_purl_version}")
set(CREDSTORE_SBOM_DEB_ARCH "${_deb_arch}")
set(CREDSTORE_SBOM_SONAME_PACKAGE libcredstore${PROJECT_VERSION_MAJOR})
configure_file(${CMAKE_CURRENT_LIST_DIR}/credstore.spdx.json.in
               ${PROJECT_BINARY_DIR}/credstore.spdx.json @ONLY)
