// Reading a password from the terminal without echo; one implementation per
// platform (terminal_posix.cpp, terminal_win32.cpp).
#ifndef CREDSTORE_TOOLS_CREDSTORE_TERMINAL_H_
#define CREDSTORE_TOOLS_CREDSTORE_TERMINAL_H_

#include <cstddef>

namespace credstore::tool {

// Shows `prompt` on the terminal and reads one line into `out` (at most
// `capacity` - 1 bytes, terminated) with echo off; echo is restored before
// returning. False when there is no terminal, on end of input, or when the
// line does not fit.
bool ReadPasswordFromTerminal(const char* prompt, char* out, std::size_t capacity);

}  // namespace credstore::tool

#endif  // CREDSTORE_TOOLS_CREDSTORE_TERMINAL_H_
