# One interface target that carries the project's warning flags.
add_library(credstore_warnings INTERFACE)
target_compile_options(credstore_warnings INTERFACE
  -Wall -Wextra -Wconversion -Wshadow
  $<$<BOOL:${CREDSTORE_WERROR}>:-Werror>)
