# The DLL, read from outside: ordinal base 1, thirteen exports, no names, and
# imports from system DLLs only (libsodium is linked in).
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}")
endif()
foreach(expect
    "Ordinal Base[ \t]+1\n"
    "Export Address Table[ \t]+0000000[dD]\n"
    "\\[Name Pointer/Ordinal\\] Table[ \t]+00000000\n")
  if(NOT dump MATCHES "${expect}")
    message(FATAL_ERROR "export table: no match for '${expect}'")
  endif()
endforeach()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(line IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(TOUPPER "${dll}" dll)
  if(NOT dll MATCHES "^(KERNEL32|MSVCRT|USER32|ADVAPI32|BCRYPT)\\.DLL$")
    message(FATAL_ERROR "imports from a non-system DLL: ${dll}")
  endif()
endforeach()
message(STATUS "imports: ${imports}")
