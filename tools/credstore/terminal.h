// The tool's few services from the system: reading a password from the
// terminal without echo, and the system's text for the last error; one
// implementation per platform (terminal_posix.cpp, terminal_win32.cpp).
#ifndef CREDSTORE_TOOLS_CREDSTORE_TERMINAL_H_
#define CREDSTORE_TOOLS_CREDSTORE_TERMINAL_H_

#include <cstddef>

namespace credstore::tool {

// Shows `prompt` on the terminal and reads one line into `out` (at most
// `capacity` - 1 bytes, terminated) with echo off; echo is restored before
// returning. False when there is no terminal, on end of input, or when the
// line does not fit.
bool ReadPasswordFromTerminal(const char* prompt, char* out, std::size_t capacity);

// Forgets the last system error, before a call whose failure is explained.
void ClearSystemError();

// The system's own words for the error of the last failed call (errno's
// text, or FormatMessageA's on Windows); a fixed text when none was set.
const char* SystemErrorText();

// Reads one line into `out` through `next`, which yields one byte and returns
// false at the end of input; carriage returns are dropped. True when a
// newline ended the line within `capacity` - 1 bytes. `out` is terminated.
template <typename NextByte>
bool ReadLine(NextByte next, char* out, std::size_t capacity) {
  std::size_t n = 0;
  bool ended = false;
  for (char c; next(&c);) {
    if (c == '\r') continue;
    if (c == '\n') {
      ended = true;
      break;
    }
    if (n + 1 >= capacity) break;
    out[n++] = c;
  }
  out[n] = 0;
  return ended;
}

}  // namespace credstore::tool

#endif  // CREDSTORE_TOOLS_CREDSTORE_TERMINAL_H_
