# Turns CHANGELOG.md into a Debian changelog (one entry for this version,
# from the Unreleased section), as lintian expects of a native package.
#   cmake -DIN=CHANGELOG.md -DOUT=changelog -DVERSION=1.2.0 -DMAINTAINER=... -P DebianChangelog.cmake
# Read as text and split at the newlines by hand: a list of the lines
# themselves would take a line's ';' for a separator and join lines across
# an unclosed '['.
file(READ "${IN}" _text)
string(REPLACE "[" "<credstore-lb>" _text "${_text}")
string(REPLACE "]" "<credstore-rb>" _text "${_text}")
string(REPLACE ";" "<credstore-sc>" _text "${_text}")
string(REPLACE "\n" ";" _lines "${_text}")
set(_body "")
set(_inside FALSE)
foreach(_line IN LISTS _lines)
  if(_line MATCHES "^## ")
    if(_inside)
      break()
    endif()
    set(_inside TRUE)
  elseif(_inside)
    if(_line MATCHES "^### (.*)")
      string(APPEND _body "\n  [ ${CMAKE_MATCH_1} ]\n")
    elseif(_line MATCHES "^- (.*)")
      string(APPEND _body "  * ${CMAKE_MATCH_1}\n")
    elseif(_line MATCHES "^  (.*)")
      string(APPEND _body "    ${CMAKE_MATCH_1}\n")
    endif()
  endif()
endforeach()
# The date honours SOURCE_DATE_EPOCH, so the package can be reproduced.
string(REPLACE "<credstore-lb>" "[" _body "${_body}")
string(REPLACE "<credstore-rb>" "]" _body "${_body}")
string(REPLACE "<credstore-sc>" ";" _body "${_body}")
string(TIMESTAMP _date "%a, %d %b %Y %H:%M:%S +0000" UTC)
file(WRITE "${OUT}" "credstore (${VERSION}) unstable; urgency=medium\n${_body}\n -- ${MAINTAINER}  ${_date}\n")
