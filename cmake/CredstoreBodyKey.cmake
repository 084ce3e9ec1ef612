# The body key is a deployment setting: it is checked here and reaches the
# code only through a header generated into the build tree.
set(CREDSTORE_BODY_KEY "" CACHE STRING
    "Blowfish key for credential file bodies: exactly 12 lowercase ASCII letters")
set(CREDSTORE_BODY_KEY_FILE "" CACHE FILEPATH
    "A file holding the body key (12 lowercase letters and a newline), readable by its owner only; keeps the key out of CMakeCache.txt")

# The key from a file, or from the environment variable CREDSTORE_BODY_KEY
# (what the release presets use), is read at every configure and kept in a
# normal variable only: it is never written to the cache, and configure
# never prints it (a preset's cache variables are echoed).
set(_key "${CREDSTORE_BODY_KEY}")
set(_key_from_environment FALSE)
if(_key STREQUAL "" AND NOT CREDSTORE_BODY_KEY_FILE AND NOT "$ENV{CREDSTORE_BODY_KEY}" STREQUAL "")
  set(_key "$ENV{CREDSTORE_BODY_KEY}")
  set(_key_from_environment TRUE)
endif()
if(CREDSTORE_BODY_KEY_FILE AND NOT "$ENV{CREDSTORE_BODY_KEY}" STREQUAL "" AND NOT CREDSTORE_BODY_KEY)
  message(FATAL_ERROR "Give CREDSTORE_BODY_KEY or CREDSTORE_BODY_KEY_FILE, not both: "
                      "CREDSTORE_BODY_KEY comes from the environment variable CREDSTORE_BODY_KEY "
                      "(run 'unset CREDSTORE_BODY_KEY'), and CREDSTORE_BODY_KEY_FILE is "
                      "${CREDSTORE_BODY_KEY_FILE} (from a -D option, or kept in this tree's "
                      "CMakeCache.txt by an earlier configure: -UCREDSTORE_BODY_KEY_FILE "
                      "forgets it).")
endif()
if(CREDSTORE_BODY_KEY_FILE)
  if(CREDSTORE_BODY_KEY)
    # Say where each came from: the environment's value reaches the cache
    # through the release presets, and is easy to forget in a shell.
    set(_from "CREDSTORE_BODY_KEY is set in the cache (a -D option or a preset)")
    message(FATAL_ERROR "Give CREDSTORE_BODY_KEY or CREDSTORE_BODY_KEY_FILE, not both: "
                        "${_from}, and CREDSTORE_BODY_KEY_FILE is ${CREDSTORE_BODY_KEY_FILE} "
                        "(from a -D option, or kept in CMakeCache.txt by an earlier configure).")
  endif()
  if(NOT EXISTS "${CREDSTORE_BODY_KEY_FILE}")
    message(FATAL_ERROR "CREDSTORE_BODY_KEY_FILE: no such file: ${CREDSTORE_BODY_KEY_FILE}")
  endif()
  if(CMAKE_HOST_UNIX)
    execute_process(COMMAND stat -L -c %a "${CREDSTORE_BODY_KEY_FILE}"
                    OUTPUT_VARIABLE _mode OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT _mode MATCHES "^[0-7]?[0-7]00$")
      message(FATAL_ERROR "CREDSTORE_BODY_KEY_FILE: ${CREDSTORE_BODY_KEY_FILE} is readable by "
                          "group or others (mode ${_mode}); chmod 600 it.")
    endif()
  endif()
  file(READ "${CREDSTORE_BODY_KEY_FILE}" _key)
  string(REGEX REPLACE "\n$" "" _key "${_key}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CREDSTORE_BODY_KEY_FILE}")
endif()

# No key at all makes a public build: the library then takes both formats'
# keys from the installation at run time (docs/operators.md, "Installing
# the key"), and one build serves every deployment.
set(CREDSTORE_PUBLIC_BUILD FALSE)
if(_key STREQUAL "")
  set(CREDSTORE_PUBLIC_BUILD TRUE)
  message(STATUS "credstore: a public build (no body key): keys come from the installation")
elseif(NOT _key MATCHES "^[a-z][a-z][a-z][a-z][a-z][a-z][a-z][a-z][a-z][a-z][a-z][a-z]$")
  message(FATAL_ERROR
    "The body key must be exactly 12 lowercase ASCII letters (a-z), or none at all for a "
    "public build. "
    "Give it in a file with -DCREDSTORE_BODY_KEY_FILE=PATH (preferred: the key "
    "then stays out of CMakeCache.txt), or with -DCREDSTORE_BODY_KEY=... or, "
    "for the release presets, in the environment variable CREDSTORE_BODY_KEY. "
    "Every installation that reads a credential file needs the key that wrote it.")
endif()

# The trees made for shipping (the release presets) refuse the public test
# key: anyone holding the sources can read every file written under it. A
# test of the packaging may take it, saying so.
option(CREDSTORE_SHIPPING "A tree made for shipping: refuse the public test key" OFF)
option(CREDSTORE_ALLOW_TEST_KEY "Let a shipping tree take the public test key (tests only)" OFF)
if(CREDSTORE_SHIPPING AND _key STREQUAL "zendopaxilum" AND NOT CREDSTORE_ALLOW_TEST_KEY)
  message(FATAL_ERROR
    "This is a tree for shipping (a release preset), and the body key given is the public "
    "test key of the dev presets: every file written under it can be read by anyone with "
    "the sources. Give the deployment's key (docs/operators.md, \"Installing the key\"). "
    "Only to test the packaging, add -DCREDSTORE_ALLOW_TEST_KEY=ON.")
endif()

# Written as byte values, so the key is not a plain string in the header.
# A public build's header holds zeros and says it has no key.
set(CREDSTORE_BUILD_HAS_KEY 1)
if(CREDSTORE_PUBLIC_BUILD)
  set(CREDSTORE_BUILD_HAS_KEY 0)
  set(_key "aaaaaaaaaaaa")
endif()
set(_bytes "")
foreach(_i RANGE 0 11)
  string(SUBSTRING "${_key}" ${_i} 1 _c)
  string(HEX "${_c}" _hex)
  string(APPEND _bytes "0x${_hex}, ")
endforeach()
set(CREDSTORE_BODY_KEY_BYTES "${_bytes}")
# Format 2's sealing key: SHA-256 of a label and the key, so the key's
# letters are not in the binary for this format either. A text key file
# gives the same key the same way at run time (store/key_source.cpp).
string(SHA256 _sealing "credstore sealing key 2:${_key}")
set(_bytes "")
foreach(_i RANGE 0 62 2)
  string(SUBSTRING "${_sealing}" ${_i} 2 _hex)
  string(APPEND _bytes "0x${_hex}, ")
endforeach()
set(CREDSTORE_SEALING_KEY_BYTES "${_bytes}")
unset(_sealing)
if(CREDSTORE_PUBLIC_BUILD)
  string(REPEAT "0x00, " 12 CREDSTORE_BODY_KEY_BYTES)
  string(REPEAT "0x00, " 32 CREDSTORE_SEALING_KEY_BYTES)
  set(_key "")
endif()
set(CREDSTORE_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
# Owner-only: the header holds the key's bytes.
configure_file(${CMAKE_CURRENT_LIST_DIR}/body_key.h.in
               ${CREDSTORE_GENERATED_DIR}/credstore_body_key.h @ONLY
               FILE_PERMISSIONS OWNER_READ OWNER_WRITE)
unset(_bytes)
# Whether the key is the public test key (a fact, not the key): a test
# checks the fingerprint script on the test key's letters only then.
set(CREDSTORE_PUBLIC_TEST_KEY_BUILD FALSE)
if(_key STREQUAL "zendopaxilum")
  set(CREDSTORE_PUBLIC_TEST_KEY_BUILD TRUE)
endif()
unset(_key)
unset(_key_from_environment)

# Where a build without a key looks for the installation's (not secret): the
# platform's reads and the status's words both take it from here.
if(WIN32)
  set(CREDSTORE_INSTALLED_KEY_FILE "credstore\\\\key")
  set(CREDSTORE_KEY_PLACES "%ProgramData%\\\\credstore\\\\key")
else()
  set(CREDSTORE_INSTALLED_KEY_FILE "${CMAKE_INSTALL_FULL_SYSCONFDIR}/credstore/key")
  set(CREDSTORE_KEY_PLACES
      "$CREDENTIALS_DIRECTORY/credstore-key, then ${CMAKE_INSTALL_FULL_SYSCONFDIR}/credstore/key")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/installation.h.in
               ${CREDSTORE_GENERATED_DIR}/credstore_installation.h @ONLY)

# The same headers for a public build of the library, which the tests of a
# keyed tree build beside it.
set(CREDSTORE_PUBLIC_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated-public)
set(_has_key ${CREDSTORE_BUILD_HAS_KEY})
set(_body ${CREDSTORE_BODY_KEY_BYTES})
set(_sealing ${CREDSTORE_SEALING_KEY_BYTES})
set(CREDSTORE_BUILD_HAS_KEY 0)
string(REPEAT "0x00, " 12 CREDSTORE_BODY_KEY_BYTES)
string(REPEAT "0x00, " 32 CREDSTORE_SEALING_KEY_BYTES)
configure_file(${CMAKE_CURRENT_LIST_DIR}/body_key.h.in
               ${CREDSTORE_PUBLIC_GENERATED_DIR}/credstore_body_key.h @ONLY)
configure_file(${CMAKE_CURRENT_LIST_DIR}/installation.h.in
               ${CREDSTORE_PUBLIC_GENERATED_DIR}/credstore_installation.h @ONLY)
set(CREDSTORE_BUILD_HAS_KEY ${_has_key})
set(CREDSTORE_BODY_KEY_BYTES "${_body}")
set(CREDSTORE_SEALING_KEY_BYTES "${_sealing}")
unset(_has_key)
unset(_body)
unset(_sealing)
