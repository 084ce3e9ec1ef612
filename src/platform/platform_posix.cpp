// The platform on POSIX systems.
//
// A save rewrites the credential file in place behind a journal (see
// store/credential_file.cpp); this file supplies the calls, and handles
// these traps:
//
// - Writers still exclude each other, and peers of the older protocol, with
//   flock(): it belongs to the open file description, so two opens exclude
//   each other whether they come from two threads or two processes (classic
//   fcntl() locks do neither), and a lock lives exactly as long as its
//   descriptor. Readers take no lock: the body digest refuses every torn
//   state, and a reader that meets one takes the journal.
// - Every lock is taken with LOCK_NB: a refused open returns false at once,
//   with no waiting and no retry.
// - A writer opens without O_TRUNC: the file keeps its inode, owner, mode,
//   links and its bytes until the new image is safe in the journal.
// - A delete can unlink the file between a writer's open and its lock; the
//   writer then holds a file no path names, so it checks after locking.
// - A new file gets 0600 with fchmod(): the mode given to open() passes
//   through the umask, and under a strict one (0277) the file would come out
//   read-only and every later save would fail.
// - A journal is created with O_EXCL | O_NOFOLLOW and opened for reading
//   with O_NOFOLLOW, so a link planted in its place is neither written
//   through nor believed.
// - Opens use O_NONBLOCK, so a path naming a FIFO cannot hang the caller,
//   and O_NOCTTY, so a terminal device never becomes ours.
// - A delete holds the exclusive lock until the name is gone: unlink()
//   alone would succeed under an open handle, which a share mode forbids.
// - A symbolic link at the path is followed by hand (readlink) for saves
//   and deletes, so the journal and the folder syncs belong to the folder
//   that really holds the file, even for a link that dangles.
// - fsync() of a folder fails with EINVAL on file systems that cannot sync
//   one; that counts as done, as SQLite counts it.
// - Texts are equal when their bytes are. strcoll() would honour the
//   thread's locale, but glibc's UTF-8 locales call distinct byte strings
//   equal ("Jos\xe9" and "Jos\xe8", any two invalid bytes), which would let
//   a user ID that differs pass; for printable ASCII the two agree.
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
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "platform/platform.h"

namespace credstore {

namespace {

constexpr int kOpenFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
// Long enough for any folder of a path the slot can hold.
constexpr std::size_t kFolderCapacity = 512;

int Fd(FileHandle file) { return static_cast<int>(file); }

// Closes `fd` without disturbing the errno of the call that failed before.
void CloseKeepingErrno(int fd) {
  const int saved = errno;
  ::close(fd);
  errno = saved;
}

FileStatus StatusOfErrno() {
  switch (errno) {
    case ENOENT:
      return FileStatus::kMissing;
    case ENOTDIR:
      return FileStatus::kNoFolder;
    case EEXIST:
      return FileStatus::kExists;
    case EACCES:
    case EPERM:
    case EROFS:
      return FileStatus::kDenied;
    case EWOULDBLOCK:
      return FileStatus::kHeld;
    case ENAMETOOLONG:
      return FileStatus::kTooLong;
    case ELOOP:
      return FileStatus::kForeignLink;
    default:
      return FileStatus::kFailed;
  }
}

// True when the file's access ACL gives a named user or group (an entry
// beyond owner, owning group and others) the right to write, and its mask
// lets that through. The ACL's extended attribute: a 4-byte version, then
// entries of tag (2 bytes), permissions (2) and id (4), little-endian.
bool AclGrantsNamedWrite(int fd) {
  constexpr std::uint16_t kNamedUser = 0x02, kNamedGroup = 0x08, kMask = 0x10, kWrite = 0x02;
  unsigned char acl[512];
  const ssize_t n = ::fgetxattr(fd, "system.posix_acl_access", acl, sizeof acl);
  if (n < 0) return errno == ERANGE;  // too many entries to read: not ours to trust
  bool namedWrite = false;
  bool maskWrite = true;
  for (ssize_t at = 4; at + 8 <= n; at += 8) {
    const auto tag = static_cast<std::uint16_t>(acl[at] | (acl[at + 1] << 8));
    const auto perm = static_cast<std::uint16_t>(acl[at + 2] | (acl[at + 3] << 8));
    if ((tag == kNamedUser || tag == kNamedGroup) && (perm & kWrite) != 0) namedWrite = true;
    if (tag == kMask) maskWrite = (perm & kWrite) != 0;
  }
  return namedWrite && maskWrite;
}

class PosixPlatform final : public Platform {
 public:
  FileStatus OpenForRead(const char* path, FileRole role, FileHandle* file) override {
    // A plain file opens at once; a link is looked at only when there is one.
    int fd = ::open(path, O_RDONLY | kOpenFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ELOOP && role == FileRole::kCredential) {
      char target[kFolderCapacity];
      const FileStatus followed = ResolveLinks(path, target, sizeof target);
      if (followed != FileStatus::kOk) return followed;
      fd = ::open(target, O_RDONLY | kOpenFlags | O_NOFOLLOW);
    }
    if (fd < 0) return StatusOfErrno();
    *file = fd;
    return FileStatus::kOk;
  }

  // The store hands over a path whose links it has followed: a link found
  // here now was planted since, and is not written through.
  FileStatus OpenForUpdate(const char* path, bool create, FileHandle* file) override {
    int fd = ::open(path, O_RDWR | kOpenFlags | O_NOFOLLOW);
    if (fd < 0 && errno == ENOENT && create) {
      fd = ::open(path, O_RDWR | O_CREAT | O_NOFOLLOW | kOpenFlags, kOwnerOnly);
      if (fd < 0 && errno == ENOENT) return FileStatus::kNoFolder;
      if (fd >= 0 && ::fchmod(fd, kOwnerOnly) != 0) {
        CloseKeepingErrno(fd);
        return StatusOfErrno();
      }
    }
    if (fd < 0) return StatusOfErrno();
    *file = fd;
    return FileStatus::kOk;
  }

  bool LockExclusive(FileHandle file) override { return ::flock(Fd(file), LOCK_EX | LOCK_NB) == 0; }

  bool StillNamedBy(FileHandle file, const char* path) override {
    struct stat held, named;
    return ::fstat(Fd(file), &held) == 0 && ::stat(path, &named) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  }

  FileStatus CreateNew(const char* path, FileHandle* file) override {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, kOwnerOnly);
    if (fd < 0) return StatusOfErrno();
    *file = fd;
    return FileStatus::kOk;
  }

  FileTrust Trust(FileHandle file, std::int64_t* size) override {
    struct stat st;
    *size = -1;
    if (::fstat(Fd(file), &st) != 0) return FileTrust::kUnknown;
    if (!S_ISREG(st.st_mode)) return FileTrust::kNotRegular;
    *size = static_cast<std::int64_t>(st.st_size);
    // Root's files are trusted without asking who we are: a system call less.
    if (st.st_uid != 0 && st.st_uid != ::geteuid()) return FileTrust::kForeignOwner;
    if ((st.st_mode & S_IWOTH) != 0) return FileTrust::kWorldWritable;
    // The group bits of a file with an ACL are its mask: only then can a
    // named user or group have been granted writing.
    if ((st.st_mode & S_IWGRP) != 0 && AclGrantsNamedWrite(Fd(file))) {
      return FileTrust::kWorldWritable;
    }
    return FileTrust::kTrusted;
  }

  std::int32_t Read(FileHandle file, void* buffer, std::int32_t size) override {
    if (size <= 0) return 0;
    const ssize_t n = ::read(Fd(file), buffer, static_cast<size_t>(size));
    return n >= 0 ? static_cast<std::int32_t>(n) : -1;
  }

  std::int32_t WriteAt(FileHandle file, std::int64_t offset, const void* data,
                       std::int32_t size) override {
    if (size <= 0) return 0;
    const ssize_t n =
        ::pwrite(Fd(file), data, static_cast<size_t>(size), static_cast<off_t>(offset));
    return n > 0 ? static_cast<std::int32_t>(n) : 0;
  }

  bool Truncate(FileHandle file, std::int64_t size) override {
    return ::ftruncate(Fd(file), static_cast<off_t>(size)) == 0;
  }

  // The data and the size that finds it; the times are not needed back.
  bool Sync(FileHandle file) override { return ::fdatasync(Fd(file)) == 0; }

  bool SyncFolderOf(const char* path) override {
    char folder[kFolderCapacity];
    const char* slash = std::strrchr(path, '/');
    if (slash == nullptr) {
      std::memcpy(folder, ".", 2);
    } else {
      std::size_t n = static_cast<std::size_t>(slash - path);
      if (n == 0) n = 1;  // the root folder
      if (n >= sizeof folder) return false;
      std::memcpy(folder, path, n);
      folder[n] = 0;
    }
    const int fd = ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    CloseKeepingErrno(fd);
    return synced;
  }

  bool Close(FileHandle file) override { return ::close(Fd(file)) == 0; }

  // The lock is held until the name is gone, so no save can slip in.
  FileStatus DeleteLocked(FileHandle* file, const char* path) override {
    if (::unlink(path) != 0) return StatusOfErrno();
    CloseKeepingErrno(Fd(*file));
    *file = kNoFile;
    return FileStatus::kOk;
  }

  FileStatus Remove(const char* path) override {
    return ::unlink(path) == 0 ? FileStatus::kOk : StatusOfErrno();
  }

  FileStatus ResolveLinks(const char* path, char* out, std::size_t capacity) override {
    const std::size_t length = std::strlen(path);
    if (length >= capacity) return FileStatus::kTooLong;
    std::memcpy(out, path, length + 1);
    char target[kFolderCapacity];
    // As many links as the kernel follows (MAXSYMLINKS).
    for (int depth = 0; depth < 40; ++depth) {
      struct stat link;
      // Not a link, nothing there, or a folder on the way that is not one:
      // the path stands as it is, and the open says why.
      if (::lstat(out, &link) != 0 || !S_ISLNK(link.st_mode)) return FileStatus::kOk;
      // The rule the kernel's protected_symlinks applies in sticky folders,
      // everywhere: only our own links and root's are followed.
      if (link.st_uid != 0 && link.st_uid != ::geteuid()) {
        errno = EACCES;
        return FileStatus::kForeignLink;
      }
      const ssize_t n = ::readlink(out, target, sizeof target);
      if (n < 0) return StatusOfErrno();
      if (static_cast<std::size_t>(n) >= sizeof target) return FileStatus::kTooLong;
      const char* slash = std::strrchr(out, '/');
      // A relative target is relative to the link's folder.
      const std::size_t keep =
          target[0] == '/' || slash == nullptr ? 0 : static_cast<std::size_t>(slash - out) + 1;
      if (keep + static_cast<std::size_t>(n) >= capacity) return FileStatus::kTooLong;
      std::memcpy(out + keep, target, static_cast<std::size_t>(n));
      out[keep + static_cast<std::size_t>(n)] = 0;
    }
    errno = ELOOP;
    return FileStatus::kFailed;
  }

  bool TextEquals(const char* a, const char* b) override { return std::strcmp(a, b) == 0; }

  std::int64_t Now() override { return static_cast<std::int64_t>(std::time(nullptr)); }
};

}  // namespace

namespace {
PosixPlatform systemPlatform;
}  // namespace

Platform& SystemPlatform() { return systemPlatform; }

namespace {
thread_local std::uint32_t threadWord __attribute__((tls_model("initial-exec"))) = 1;

thread_local int threadStatus __attribute__((tls_model("initial-exec"))) = 0;
}  // namespace

std::uint32_t LoadThreadWord() { return threadWord; }
void StoreThreadWord(std::uint32_t value) { threadWord = value; }
int LoadThreadStatus() { return threadStatus; }
void StoreThreadStatus(int status) { threadStatus = status; }

}  // namespace credstore
