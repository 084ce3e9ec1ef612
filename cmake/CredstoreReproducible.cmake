# A release tree (scripts/release) is built so that anyone can rebuild it
# byte for byte: no folder of the machine that built it in the binaries
# (__FILE__, debug info), no link time in the Windows images. Default
# builds are left as they are.
option(CREDSTORE_REPRODUCIBLE "Build for a reproducible release (scripts/release)" OFF)
if(NOT CREDSTORE_REPRODUCIBLE)
  return()
endif()
# GCC tries the last map first: the build tree's, which a default build
# keeps inside the checkout.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=credstore-${PROJECT_VERSION}>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=credstore-${PROJECT_VERSION}/build>")
if(WIN32)
  add_link_options(-Wl,--no-insert-timestamp)
endif()
