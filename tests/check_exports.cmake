# The shared library's dynamic symbol table defines exactly the thirteen
# functions of the header.
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE symbols RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[0-9a-fA-F]+ [TtWi] [^\n@]+" functions "${symbols}")
set(names "")
foreach(f IN LISTS functions)
  string(REGEX REPLACE "^[0-9a-fA-F]+ . " "" name "${f}")
  list(APPEND names "${name}")
endforeach()
list(SORT names)
set(expected DeleteCredentialFile DescribeCredentialStatus GetCredentialFileFormat
             GetCredentialStatus LoadCredential MatchUserIdAndExtra MigrateCredentialFile
             SaveCredential
             SetCredentialFilePath SetCredentialKeyFile SetCredentialSaveFormat
             SetMinimumCredentialFormat VerifyCredential)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "exported functions are [${names}], expected [${expected}]")
endif()
# The six in the first version node, for ever; the status functions in the
# next, so a host built against the first binds exactly as before.
foreach(name DeleteCredentialFile SaveCredential VerifyCredential SetCredentialFilePath
             LoadCredential MatchUserIdAndExtra)
  if(NOT symbols MATCHES " ${name}@@CREDSTORE_1\n")
    message(FATAL_ERROR "${name} is not in version CREDSTORE_1")
  endif()
endforeach()
foreach(name GetCredentialStatus DescribeCredentialStatus)
  if(NOT symbols MATCHES " ${name}@@CREDSTORE_1\\.1\n")
    message(FATAL_ERROR "${name} is not in version CREDSTORE_1.1")
  endif()
endforeach()
foreach(name SetCredentialSaveFormat GetCredentialFileFormat SetMinimumCredentialFormat
             SetCredentialKeyFile)
  if(NOT symbols MATCHES " ${name}@@CREDSTORE_1\\.2\n")
    message(FATAL_ERROR "${name} is not in version CREDSTORE_1.2")
  endif()
endforeach()
if(NOT symbols MATCHES " MigrateCredentialFile@@CREDSTORE_1\\.3\n")
  message(FATAL_ERROR "MigrateCredentialFile is not in version CREDSTORE_1.3")
endif()
string(REGEX MATCHALL "[0-9a-fA-F]+ [BbDdRrVvGgSs] [^\n]+" data "${symbols}")
if(data)
  message(FATAL_ERROR "data symbols are exported: ${data}")
endif()
