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
  const bool ok = ReadLine(
      [in, &moved](char* c) { return ::ReadFile(in, c, 1, &moved, nullptr) && moved == 1; }, out,
      capacity);
  ::SetConsoleMode(in, mode);
  if (console != INVALID_HANDLE_VALUE) {
    ::WriteFile(console, "\r\n", 2, &moved, nullptr);
    ::CloseHandle(console);
  }
  ::CloseHandle(in);
  return ok;
}

}  // namespace credstore::tool
