# The hardening Debian builds its packages with: a stack protector, fortified
# libc calls, and read-only relocations bound at load (ELF); for Windows
# images, ASLR and DEP (and high-entropy ASLR on 64-bit). Fortification needs
# an optimised build, so only the optimised presets turn this on.
option(CREDSTORE_HARDEN "Build with the usual hardening flags" OFF)
if(CREDSTORE_HARDEN)
  add_compile_options(-fstack-protector-strong)
  # mingw links its stack protector (libssp) only when the link says so too.
  add_link_options(-fstack-protector-strong)
  add_compile_definitions(_FORTIFY_SOURCE=2)
  if(WIN32)
    add_link_options(-Wl,--dynamicbase -Wl,--nxcompat)
    if(CMAKE_SIZEOF_VOID_P EQUAL 8)
      add_link_options(-Wl,--high-entropy-va)
    endif()
  else()
    add_link_options(-Wl,-z,relro -Wl,-z,now)
  endif()
endif()
