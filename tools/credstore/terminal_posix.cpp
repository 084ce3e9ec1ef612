// The tool's system services on POSIX.
//
// While echo is off, the signals that end or stop a process from the
// terminal are caught: the handler puts the terminal back, then lets the
// signal take its usual effect (re-raised with the default action). A shell
// such as dash does not reset the terminal itself, so without this Ctrl-C at
// the prompt would leave echo off. After a stop (Ctrl-Z) and a continue,
// echo goes off again and the handler is back.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <cstring>

#include "terminal.h"

namespace credstore::tool {

namespace {

// Every signal whose default action ends or stops the tool (SIGPIPE is
// ignored from the start): the terminal gets its echo back first.
constexpr int kSignals[] = {SIGINT,  SIGTERM, SIGQUIT,   SIGTSTP, SIGHUP,  SIGALRM,
                            SIGUSR1, SIGUSR2, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ,
                            SIGTTIN, SIGTTOU, SIGIO,     SIGPWR,  SIGSYS,  SIGTRAP};

volatile sig_atomic_t promptTty = -1;
termios savedMode, quietMode;

void Install(int signal, void (*handler)(int), struct sigaction* old) {
  struct sigaction action {};
  action.sa_handler = handler;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, old);
}

void RestoreAndRaise(int signal) {
  const int saved = errno;
  const int tty = promptTty;
  if (tty >= 0) ::tcsetattr(tty, TCSAFLUSH, &savedMode);
  Install(signal, SIG_DFL, nullptr);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  // Still here: the signal stopped the process, which has been continued.
  if (tty >= 0) ::tcsetattr(tty, TCSAFLUSH, &quietMode);
  Install(signal, RestoreAndRaise, nullptr);
  errno = saved;
}

}  // namespace

LineEnd ReadPasswordFromTerminal(const char* prompt, char* out, std::size_t capacity) {
  const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
  if (tty < 0) return LineEnd::kNoTerminal;
  if (::tcgetattr(tty, &savedMode) != 0) {
    ::close(tty);
    return LineEnd::kNoTerminal;
  }
  quietMode = savedMode;
  quietMode.c_lflag &= static_cast<tcflag_t>(~ECHO);
  quietMode.c_lflag |= ECHONL;
  struct sigaction old[sizeof kSignals / sizeof kSignals[0]];
  promptTty = tty;
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    Install(kSignals[i], RestoreAndRaise, &old[i]);
  }
  ::tcsetattr(tty, TCSAFLUSH, &quietMode);
  if (::write(tty, prompt, std::strlen(prompt)) < 0) {
    // No prompt shown; the line is read all the same.
  }

  const LineEnd end = ReadLine([tty](char* c) { return ::read(tty, c, 1) == 1; }, out, capacity);
  ::tcsetattr(tty, TCSAFLUSH, &savedMode);
  for (std::size_t i = 0; i < sizeof kSignals / sizeof kSignals[0]; ++i) {
    ::sigaction(kSignals[i], &old[i], nullptr);
  }
  promptTty = -1;
  ::close(tty);
  return end;
}

void KeepSecretsOutOfDumps() {
  const rlimit none = {0, 0};
  ::setrlimit(RLIMIT_CORE, &none);
#ifdef __linux__
  ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

void IgnoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

bool ReadSmallFile(const Folder& folder, const char* name, unsigned char* out, std::size_t capacity,
                   long* size, SmallFile* facts) {
  *size = 0;
  *facts = SmallFile();
  const int dir = static_cast<int>(folder.handle);
  const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    facts->link = errno == ELOOP;
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return false;
  }
  facts->regular = S_ISREG(st.st_mode);
  if (!facts->regular) *size = -1;
  facts->foreignOwner = st.st_uid != 0 && st.st_uid != ::geteuid();
  facts->othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  facts->othersRead = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
  if (!facts->regular) {
    ::close(fd);
    return false;
  }
  std::size_t got = 0;
  for (;;) {
    const ssize_t n = ::read(fd, out + got, capacity - got);
    if (n < 0) {
      const int saved = errno;
      ::close(fd);
      errno = saved;
      return false;
    }
    got += static_cast<std::size_t>(n);
    if (n == 0 || got == capacity) break;
  }
  ::close(fd);
  *size = static_cast<long>(got);
  return true;
}

bool LinkOfAnotherUser(const char* path) {
  struct stat st;
  return ::lstat(path, &st) == 0 && S_ISLNK(st.st_mode) && st.st_uid != 0 &&
         st.st_uid != ::geteuid();
}

void ClearSystemError() { errno = 0; }

bool StdoutIsTerminal() { return ::isatty(1) == 1; }
bool StderrIsTerminal() { return ::isatty(2) == 1; }

bool MakeOwnerOnlyFolder(const char* path) { return ::mkdir(path, S_IRWXU) == 0; }

bool MakeKeyFolder(const char* path) { return MakeOwnerOnlyFolder(path); }

// A key is handed to a service here as a file of its own or a systemd
// credential; the system keeps no protection of its own to wrap it in.
bool SystemProtectsKeys() { return false; }

bool ProtectKey(const std::uint8_t*, std::size_t, bool, std::vector<std::uint8_t>*) {
  errno = ENOSYS;
  return false;
}

FileStatus WriteProtectedKeyFile(const char*, const std::uint8_t*, std::size_t, bool) {
  errno = ENOSYS;
  return FileStatus::kFailed;
}

const char* SystemErrorText() {
  if (errno == EWOULDBLOCK || errno == EAGAIN || errno == EBUSY) {
    return "the file is in use by another reader or writer";
  }
  return errno != 0 ? std::strerror(errno) : "the operation failed";
}

std::string UserName(long long uid) {
  struct passwd entry;
  struct passwd* found = nullptr;
  char buffer[1024];
  if (uid < 0 ||
      ::getpwuid_r(static_cast<uid_t>(uid), &entry, buffer, sizeof buffer, &found) != 0 ||
      found == nullptr) {
    return "";
  }
  return found->pw_name;
}

}  // namespace credstore::tool
