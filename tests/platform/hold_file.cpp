// Holds a file the way a peer of the older protocol does: on POSIX a
// non-blocking flock (shared to read; exclusive, then truncated, to write);
// on Windows the share modes (readers share reading, a writer shares
// nothing and truncates).
#include "platform/holder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace credstore::test {

namespace {

#ifdef _WIN32
using PeerHandle = HANDLE;
PeerHandle PeerOpen(const std::string& path, HoldMode mode) {
  const HANDLE h = mode == HoldMode::kRead
                       ? ::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr)
                       : ::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}
void PeerClose(PeerHandle h) { ::CloseHandle(h); }
#else
using PeerHandle = int;
PeerHandle PeerOpen(const std::string& path, HoldMode mode) {
  const int fd = mode == HoldMode::kRead
                     ? ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)
                     : ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0600);
  if (fd < 0) return 0;
  const bool ok = ::flock(fd, (mode == HoldMode::kRead ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0 &&
                  (mode == HoldMode::kRead || ::ftruncate(fd, 0) == 0);
  if (!ok) {
    ::close(fd);
    return 0;
  }
  return fd;
}
void PeerClose(PeerHandle fd) { ::close(fd); }
#endif

}  // namespace

void HoldFile(const std::string& path, HoldMode mode, std::promise<bool>& opened,
              std::shared_future<void> release) {
  const PeerHandle h = PeerOpen(path, mode);
  opened.set_value(h != 0);
  release.wait();
  if (h != 0) PeerClose(h);
}

}  // namespace credstore::test
