#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "terminal.h"

namespace credstore::tool {

bool ReadPasswordFromTerminal(const char* prompt, char* out, std::size_t capacity) {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return false;
  termios saved;
  if (::tcgetattr(tty, &saved) != 0) {
    ::close(tty);
    return false;
  }
  termios quiet = saved;
  quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
  quiet.c_lflag |= ECHONL;
  ::tcsetattr(tty, TCSAFLUSH, &quiet);
  (void)!::write(tty, prompt, std::strlen(prompt));

  const bool ok = ReadLine([tty](char* c) { return ::read(tty, c, 1) == 1; }, out, capacity);
  ::tcsetattr(tty, TCSAFLUSH, &saved);
  ::close(tty);
  return ok;
}

void ClearSystemError() { errno = 0; }

const char* SystemErrorText() {
  if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EBUSY) {
    return "the file is in use by another reader or writer";
  }
  return errno != 0 ? std::strerror(errno) : "the operation failed";
}

}  // namespace credstore::tool
