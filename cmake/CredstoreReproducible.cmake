# A release tree (scripts/release) is built so that anyone can rebuild it
# byte for byte: no folder of the machine that built it in the binaries
# (__FILE__, debug info). The times come from SOURCE_DATE_EPOCH, which
# scripts/release sets to the last commit's: GCC's __DATE__, the PE
# header's link time (mingw-w64's ld), the Debian packages' file times
# (CPack) and the SBOM's date all honour it. Default builds are left as
# they are.
option(CREDSTORE_REPRODUCIBLE "Build for a reproducible release (scripts/release)" OFF)
if(NOT CREDSTORE_REPRODUCIBLE)
  return()
endif()
# GCC tries the last map first: the build tree's, which a default build
# keeps inside the checkout.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}=credstore-${PROJECT_VERSION}>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}=credstore-${PROJECT_VERSION}/build>")
