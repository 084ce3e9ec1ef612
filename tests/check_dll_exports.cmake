# The DLL, read from outside: ordinal base 1, one export for each ordinal
# of credstore.def, no names, and imports from system DLLs only (libsodium
# is linked in).
file(STRINGS ${DEF} ordinals REGEX "@[0-9]+ NONAME")
list(LENGTH ordinals count)
# objdump gives the count as eight hex digits.
math(EXPR count_hex "${count}" OUTPUT_FORMAT HEXADECIMAL)
string(SUBSTRING "${count_hex}" 2 -1 count_hex)
string(LENGTH "${count_hex}" digits)
math(EXPR pad "8 - ${digits}")
string(REPEAT "0" ${pad} zeros)
execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}")
endif()
string(TOLOWER "${dump}" lower)
foreach(expect
    "ordinal base[ \t]+1\n"
    "export address table[ \t]+${zeros}${count_hex}\n"
    "\\[name pointer/ordinal\\] table[ \t]+00000000\n")
  if(NOT lower MATCHES "${expect}")
    message(FATAL_ERROR "export table: no match for '${expect}'")
  endif()
endforeach()
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${dump}")
foreach(line IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${line}")
  string(TOUPPER "${dll}" dll)
  if(NOT dll MATCHES "^(KERNEL32|MSVCRT|USER32|ADVAPI32|BCRYPT|CRYPT32|SHELL32)\\.DLL$")
    message(FATAL_ERROR "imports from a non-system DLL: ${dll}")
  endif()
endforeach()
message(STATUS "imports: ${imports}")
