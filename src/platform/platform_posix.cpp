// The platform on POSIX systems.
//
// Credential files are shared the way Windows share modes share them: any
// number of readers together, or one writer alone, and an open that is
// refused fails at once. POSIX has no share modes, so they are emulated with
// advisory locks, and the traps are these:
//
// - Classic fcntl() record locks belong to the process: they do not exclude
//   two threads of one process, and closing any descriptor of the file drops
//   them all. flock() locks belong to the open file description instead, so
//   two opens exclude each other whether they come from two threads or two
//   processes, and a lock lives exactly as long as its descriptor.
// - Every lock is taken with LOCK_NB: a refused open returns false at once,
//   with no waiting and no retry, as the share modes do.
// - A writer opens without O_TRUNC and truncates only once it holds the
//   exclusive lock, so a refused create never empties a file that a reader
//   holds.
// - Opens use O_NONBLOCK, so a path naming a FIFO cannot hang the caller,
//   and O_NOCTTY, so a terminal device never becomes ours.
// - A delete first takes the exclusive lock: unlink() alone would succeed
//   under an open handle, which a share mode forbids.
// - Text comparison is strcoll(), which honours the calling thread's locale
//   (uselocale) like lstrcmpA honours the thread's; only equality is used.
//
// The per-thread word uses the initial-exec TLS model: a library that a host
// loads with dlopen otherwise gets its thread-local block from malloc on each
// thread's first touch. glibc's surplus static TLS holds the four bytes.
//
// Descriptors are O_CLOEXEC so a host's child processes do not inherit them
// (and their locks). errno is left as the failing call set it: cleanup after
// a failure restores it.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace credstore {

namespace {

constexpr int kOpenFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;

// Closes `fd` without disturbing the errno of the call that failed before.
void CloseKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

class PosixPlatform final : public Platform {
 public:
  bool OpenForSharedRead(const char* path, FileHandle* file) override {
    const int fd = ::open(path, O_RDONLY | kOpenFlags);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
      CloseKeepingErrno(fd);
      return false;
    }
    *file = fd;
    return true;
  }

  bool CreateExclusive(const char* path, FileHandle* file) override {
    const int fd = ::open(path, O_WRONLY | O_CREAT | kOpenFlags, 0600);
    if (fd < 0) return false;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::ftruncate(fd, 0) != 0) {
      CloseKeepingErrno(fd);
      return false;
    }
    *file = fd;
    return true;
  }

  std::int32_t Read(FileHandle file, void* buffer, std::int32_t size) override {
    if (size <= 0) return 0;
    const ssize_t n = ::read(static_cast<int>(file), buffer, static_cast<size_t>(size));
    return n > 0 ? static_cast<std::int32_t>(n) : 0;
  }

  std::int32_t Write(FileHandle file, const void* data, std::int32_t size) override {
    if (size <= 0) return 0;
    const ssize_t n = ::write(static_cast<int>(file), data, static_cast<size_t>(size));
    return n > 0 ? static_cast<std::int32_t>(n) : 0;
  }

  bool Close(FileHandle file) override { return ::close(static_cast<int>(file)) == 0; }

  bool Delete(const char* path) override {
    // A file we cannot open cannot be held by us; unlink() decides then.
    const int fd = ::open(path, O_RDONLY | kOpenFlags);
    if (fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      CloseKeepingErrno(fd);
      return false;
    }
    const bool deleted = ::unlink(path) == 0;
    if (fd >= 0) CloseKeepingErrno(fd);
    return deleted;
  }

  bool TextEquals(const char* a, const char* b) override { return std::strcoll(a, b) == 0; }

  std::int64_t Now() override { return static_cast<std::int64_t>(std::time(nullptr)); }
};

}  // namespace

namespace {
PosixPlatform systemPlatform;
}  // namespace

Platform& SystemPlatform() { return systemPlatform; }

namespace {
thread_local std::uint32_t threadWord __attribute__((tls_model("initial-exec"))) = 1;
}  // namespace

std::uint32_t LoadThreadWord() { return threadWord; }
void StoreThreadWord(std::uint32_t value) { threadWord = value; }

}  // namespace credstore
