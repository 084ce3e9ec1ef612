# The body key is a deployment setting: it is checked here and reaches the
# code only through a header generated into the build tree.
set(CREDSTORE_BODY_KEY "" CACHE STRING
    "Blowfish key for credential file bodies: exactly 12 lowercase ASCII letters")

if(NOT CREDSTORE_BODY_KEY MATCHES "^[a-z][a-z][a-z][a-z][a-z][a-z][a-z][a-z][a-z][a-z][a-z][a-z]$")
  message(FATAL_ERROR
    "CREDSTORE_BODY_KEY must be exactly 12 lowercase ASCII letters (a-z). "
    "Set it with -DCREDSTORE_BODY_KEY=... or, for the release preset, in the "
    "environment variable CREDSTORE_BODY_KEY. Every installation that reads "
    "a credential file needs the key that wrote it.")
endif()

# Written as byte values, so the key is not a plain string in the header.
set(_bytes "")
foreach(_i RANGE 0 11)
  string(SUBSTRING "${CREDSTORE_BODY_KEY}" ${_i} 1 _c)
  string(HEX "${_c}" _hex)
  string(APPEND _bytes "0x${_hex}, ")
endforeach()
set(CREDSTORE_BODY_KEY_BYTES "${_bytes}")
set(CREDSTORE_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/body_key.h.in
               ${CREDSTORE_GENERATED_DIR}/credstore_body_key.h @ONLY)
unset(_bytes)
