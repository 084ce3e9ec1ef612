# libsodium, the one library the shipped code depends on (format 2's
# Argon2id, XChaCha20-Poly1305 and BLAKE2b). Linux: Debian's libsodium-dev,
# found with pkg-config, linked as a shared library. Windows: a static
# build of Debian's own source package (scripts/build-libsodium), linked
# into the DLL so a host still ships one file.
if(WIN32)
  set(CREDSTORE_SODIUM_PREFIX "${PROJECT_SOURCE_DIR}/build/deps/libsodium-${CREDSTORE_MINGW_TRIPLET}"
      CACHE PATH "A static libsodium for this target (scripts/build-libsodium)")
  if(NOT EXISTS "${CREDSTORE_SODIUM_PREFIX}/lib/libsodium.a")
    message(FATAL_ERROR "No static libsodium at ${CREDSTORE_SODIUM_PREFIX}: run "
                        "'scripts/install-deps --windows' (or 'scripts/build-libsodium "
                        "${CREDSTORE_MINGW_TRIPLET}') first.")
  endif()
  add_library(credstore_sodium STATIC IMPORTED)
  set_target_properties(credstore_sodium PROPERTIES
    IMPORTED_LOCATION "${CREDSTORE_SODIUM_PREFIX}/lib/libsodium.a"
    INTERFACE_INCLUDE_DIRECTORIES "${CREDSTORE_SODIUM_PREFIX}/include"
    INTERFACE_COMPILE_DEFINITIONS SODIUM_STATIC=1
    INTERFACE_LINK_LIBRARIES "advapi32;bcrypt")
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(CREDSTORE_SODIUM REQUIRED IMPORTED_TARGET libsodium>=1.0.18)
  add_library(credstore_sodium INTERFACE IMPORTED)
  set_target_properties(credstore_sodium PROPERTIES INTERFACE_LINK_LIBRARIES PkgConfig::CREDSTORE_SODIUM)
endif()
