#include <windows.h>

#include <cstring>

#include "terminal.h"

namespace credstore::tool {

bool ReadPasswordFromTerminal(const char* prompt, char* out, std::size_t capacity) {
  const HANDLE in = ::CreateFileA("CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                                  /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, 0,
                                  /*hTemplateFile=*/nullptr);
  if (in == INVALID_HANDLE_VALUE) return false;
  const HANDLE console = ::CreateFileA("CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE,
                                       /*lpSecurityAttributes=*/nullptr, OPEN_EXISTING, 0,
                                       /*hTemplateFile=*/nullptr);
  DWORD mode = 0;
  ::GetConsoleMode(in, &mode);
  ::SetConsoleMode(in, mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  DWORD moved = 0;
  if (console != INVALID_HANDLE_VALUE) {
    ::WriteFile(console, prompt, static_cast<DWORD>(std::strlen(prompt)), &moved, nullptr);
  }
  std::size_t n = 0;
  bool ok = false;
  char c;
  while (::ReadFile(in, &c, 1, &moved, nullptr) && moved == 1) {
    if (c == '\r') continue;
    if (c == '\n') {
      ok = true;
      break;
    }
    if (n + 1 >= capacity) break;
    out[n++] = c;
  }
  out[n] = 0;
  ::SetConsoleMode(in, mode);
  if (console != INVALID_HANDLE_VALUE) {
    ::WriteFile(console, "\r\n", 2, &moved, nullptr);
    ::CloseHandle(console);
  }
  ::CloseHandle(in);
  return ok;
}

}  // namespace credstore::tool
