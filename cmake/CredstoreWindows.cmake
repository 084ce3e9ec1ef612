# What a Windows image needs to ship: a version resource, and no debug
# sections in a release build (the static runtime brings its own DWARF).
if(NOT WIN32)
  function(credstore_version_resource)
  endfunction()
  return()
endif()

add_link_options($<$<CONFIG:Release,MinSizeRel>:-s>)

# credstore_version_resource(TARGET FILE_NAME DESCRIPTION DLL|APP)
function(credstore_version_resource target name description type)
  set(CREDSTORE_RC_NAME ${name})
  set(CREDSTORE_RC_DESCRIPTION ${description})
  set(CREDSTORE_RC_FILETYPE VFT_${type})
  set(_rc ${CMAKE_CURRENT_BINARY_DIR}/${target}_version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in ${_rc} @ONLY)
  target_sources(${target} PRIVATE ${_rc})
endfunction()
