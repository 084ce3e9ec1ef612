# scripts/body-key-fingerprint redoes the cipher and the fingerprint in
# Python, to judge a library by its bytes: it must tell the key this build's
# library holds as the library itself tells it (credstore --version), and,
# in a build with the public test key, give that key's fingerprint from its
# letters too.
execute_process(COMMAND ${TOOL} --version OUTPUT_VARIABLE version RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT version MATCHES "body key fingerprint ([0-9a-f]+)")
  message(FATAL_ERROR "credstore --version names no fingerprint: ${version}")
endif()
set(built ${CMAKE_MATCH_1})
execute_process(COMMAND ${PYTHON} ${SCRIPT} ${LIBRARY}
                OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT found STREQUAL built)
  message(FATAL_ERROR "${SCRIPT} finds ${found} in ${LIBRARY}, which says ${built}")
endif()
if(TEST_KEY)
  execute_process(COMMAND ${PYTHON} ${SCRIPT} --key ${TEST_KEY}
                  OUTPUT_VARIABLE given OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT given STREQUAL built)
    message(FATAL_ERROR "${SCRIPT} --key gives ${given}; the library built with it says ${built}")
  endif()
endif()
