// The platform on POSIX systems.
//
// A save rewrites the credential file in place behind a journal
// (ARCHITECTURE.md, "A save, down to the system calls"); this file supplies
// the calls, and handles these traps:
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
//   read-only and every later save would fail. The mode goes to the disk
//   with fsync(), here and where an interrupted create is repaired:
//   fdatasync() does not promise to carry it.
// - A journal is created with O_EXCL | O_NOFOLLOW and opened for reading
//   with O_NOFOLLOW, so a link planted in its place is neither written
//   through nor believed.
// - Opens use O_NONBLOCK, so a path naming a FIFO cannot hang the caller,
//   and O_NOCTTY, so a terminal device never becomes ours.
// - A delete holds the exclusive lock until the name is gone: unlink()
//   alone would succeed under an open handle, which a share mode forbids.
// - A path is looked up once. OpenFolder walks it a name at a time with
//   openat(O_PATH | O_NOFOLLOW), judges each folder and link on the
//   descriptor it holds (fstat), reads a link through that same descriptor
//   (readlinkat with an empty name), and hands the store the folder's
//   descriptor; every later open, create, unlinkat, fstatat and folder sync
//   is relative to it. A name looked up twice could be swapped in between
//   (renameat2 with RENAME_EXCHANGE does it atomically).
// - The folder rule and the owner rule for links (docs/security.md, "The
//   path and its folders") are judged here, on the descriptors the walk
//   holds, for every folder on the way and above the current folder. An
//   ACL cannot grant a folder writing behind the group bits: with an ACL
//   they are its mask, so the mode bits tell.
// - A symbolic link at the last name is followed by hand (FollowLink), so
//   the journal and the folder syncs belong to the folder that really
//   holds the file, even for a link that dangles.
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
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "credstore_installation.h"
#include "platform/platform.h"

namespace credstore {

namespace {

constexpr int kOpenFlags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
// A handle on a name itself: a folder to walk on, or a link to read.
constexpr int kPathFlags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
// Room for what is left of a path being walked, with the targets of the
// links met in place of the links.
constexpr std::size_t kWalkCapacity = 1024;
// As many links as the kernel follows (MAXSYMLINKS).
constexpr int kMaxLinks = 40;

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
      return FileStatus::kLink;
    default:
      return FileStatus::kFailed;
  }
}

bool OursOrRoots(const struct stat& st, uid_t me) { return st.st_uid == 0 || st.st_uid == me; }

// A file users other than its owner may write: its group (any member may
// write a credential of his own) or others. With an ACL the group bits are
// its mask, which bounds every named user's and group's entry, so the mode
// alone tells, with no system call.
bool WritableByOthers(const struct stat& st) { return (st.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

// Only its owner and root may rename entries in a folder that group and
// others may not write; in a sticky one they may add entries, never rename
// another user's.
bool SafeFolder(const struct stat& st, uid_t me) {
  return OursOrRoots(st, me) &&
         ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0);
}

// One walk of a path, a name at a time, holding the folder reached so far.
// The walked folders' path (links substituted) is kept in `fault`, when
// given, so a refusal can say which folder or link is at fault.
class Walker {
 public:
  Walker(char* fault, std::size_t faultCapacity)
      : me_(::geteuid()), fault_(fault), faultCapacity_(faultCapacity) {
    Note("", 0, /*reset=*/true);
  }
  ~Walker() {
    if (dir_ >= 0) CloseKeepingErrno(dir_);
  }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Starts at "/" for an absolute path, else at the current folder, judging
  // it and every folder above it.
  FileStatus Start(const char* path) {
    const std::size_t n = std::strlen(path);
    if (n >= sizeof rest_) return FileStatus::kTooLong;
    std::memcpy(rest_, path, n + 1);
    if (path[0] == '/') return StartAtRoot();
    dir_ = ::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) return StatusOfErrno();
    Note(".", 1, /*reset=*/true);
    return JudgeAbove();
  }

  // Starts at `dir`, a folder already judged, which the walker now owns,
  // with the target of the link `link` found in it.
  FileStatus StartAtLink(int dir, int link) {
    dir_ = dir;
    rest_[0] = 0;
    at_ = 0;
    return Substitute(link);
  }

  // Walks to the last name and stores it; the folder that holds it is then
  // Release()'s. A link at the last name is not followed.
  FileStatus Walk(char (&name)[kNameCapacity]) {
    for (;;) {
      while (rest_[at_] == '/') ++at_;
      const std::size_t begin = at_;
      while (rest_[at_] != 0 && rest_[at_] != '/') ++at_;
      const std::size_t length = at_ - begin;
      if (length >= kNameCapacity) {
        errno = ENAMETOOLONG;
        return FileStatus::kTooLong;
      }
      if (rest_[at_] == 0) {
        // The last name; "." for a path that ends in a folder.
        if (length == 0) {
          std::memcpy(name, ".", 2);
        } else {
          std::memcpy(name, rest_ + begin, length);
          name[length] = 0;
        }
        return FileStatus::kOk;
      }
      rest_[at_++] = 0;
      if (length == 1 && rest_[begin] == '.') continue;
      const FileStatus stepped = Step(rest_ + begin);
      if (stepped != FileStatus::kOk) return stepped;
    }
  }

  int Release() {
    const int dir = dir_;
    dir_ = -1;
    return dir;
  }

  // A link of a pseudo file system (/proc) was followed.
  bool Pseudo() const { return pseudo_; }

 private:
  FileStatus StartAtRoot() {
    if (dir_ >= 0) CloseKeepingErrno(dir_);
    dir_ = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (dir_ < 0) return StatusOfErrno();
    Note("", 0, /*reset=*/true);
    struct stat st;
    if (::fstat(dir_, &st) != 0) return FileStatus::kFailed;
    return SafeFolder(st, me_) ? FileStatus::kOk : Unsafe("/");
  }

  // The current folder's parents, up to the root: a relative path is only
  // as safe as the folders above where it starts.
  FileStatus JudgeAbove() {
    struct stat here;
    if (::fstat(dir_, &here) != 0) return FileStatus::kFailed;
    if (!SafeFolder(here, me_)) return Unsafe(".");
    int at = -1;
    for (int depth = 0; depth < 256; ++depth) {
      const int up = ::openat(at >= 0 ? at : dir_, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (at >= 0) ::close(at);
      if (up < 0) return StatusOfErrno();
      struct stat parent;
      if (::fstat(up, &parent) != 0) {
        CloseKeepingErrno(up);
        return FileStatus::kFailed;
      }
      if (parent.st_dev == here.st_dev && parent.st_ino == here.st_ino) {
        ::close(up);
        // The walk goes on from ".": a folder named later is below it.
        Note(".", 1, /*reset=*/true);
        return FileStatus::kOk;
      }
      Note("/..", 3, /*reset=*/false);
      if (!SafeFolder(parent, me_)) {
        ::close(up);
        return Unsafe(nullptr);
      }
      here = parent;
      at = up;
    }
    if (at >= 0) ::close(at);
    return FileStatus::kFailed;
  }

  // Goes into the folder `name`, or follows the link `name`.
  FileStatus Step(const char* name) {
    const int next = ::openat(dir_, name, kPathFlags);
    if (next < 0) {
      const FileStatus status = StatusOfErrno();
      return status == FileStatus::kMissing ? FileStatus::kNoFolder : status;
    }
    struct stat st;
    if (::fstat(next, &st) != 0) {
      CloseKeepingErrno(next);
      return FileStatus::kFailed;
    }
    const std::size_t length = std::strlen(name);
    if (S_ISDIR(st.st_mode)) {
      Note("/", 1, /*reset=*/false);
      Note(name, length, /*reset=*/false);
      if (!SafeFolder(st, me_)) {
        ::close(next);
        return Unsafe(nullptr);
      }
      ::close(dir_);
      dir_ = next;
      return FileStatus::kOk;
    }
    if (!S_ISLNK(st.st_mode)) {
      ::close(next);
      errno = ENOTDIR;
      return FileStatus::kNoFolder;
    }
    if (!OursOrRoots(st, me_)) {
      Note("/", 1, /*reset=*/false);
      Note(name, length, /*reset=*/false);
      ::close(next);
      errno = EACCES;
      return FileStatus::kForeignLink;
    }
    const FileStatus substituted = Substitute(next);
    ::close(next);
    return substituted;
  }

  // Puts the target of the link behind `link` in front of what is left to
  // walk: the link is read through the descriptor that was judged, never
  // looked up by its name again.
  FileStatus Substitute(int link) {
    if (++links_ > kMaxLinks) {
      errno = ELOOP;
      return FileStatus::kFailed;
    }
    // /proc's magic links (cwd, root, fd/N) say where a process stands
    // now: a path through one names another file once it moves. Only a
    // link on the way pays for the look.
    struct statfs fs;
    if (::fstatfs(link, &fs) != 0 || fs.f_type == PROC_SUPER_MAGIC) pseudo_ = true;
    const std::size_t left = std::strlen(rest_ + at_);
    const std::size_t tail = sizeof rest_ - left - 1;
    std::memmove(rest_ + tail, rest_ + at_, left + 1);
    const ssize_t n = ::readlinkat(link, "", rest_, tail);
    if (n < 0) return StatusOfErrno();
    if (static_cast<std::size_t>(n) + 1 >= tail) {
      errno = ENAMETOOLONG;
      return FileStatus::kTooLong;
    }
    if (n == 0) {
      errno = ENOENT;
      return FileStatus::kMissing;
    }
    const std::size_t target = static_cast<std::size_t>(n);
    // The target and the rest, as one path: "target/rest".
    rest_[target] = left > 0 ? '/' : 0;
    if (left > 0) std::memmove(rest_ + target + 1, rest_ + tail, left + 1);
    at_ = 0;
    return rest_[0] == '/' ? StartAtRoot() : FileStatus::kOk;
  }

  FileStatus Unsafe(const char* what) {
    if (what != nullptr) Note(what, std::strlen(what), /*reset=*/true);
    errno = EACCES;
    return FileStatus::kUnsafeFolder;
  }

  // Appends to (or starts) the walked path kept for a refusal.
  void Note(const char* text, std::size_t length, bool reset) {
    if (fault_ == nullptr || faultCapacity_ == 0) return;
    if (reset) noted_ = 0;
    const std::size_t room = faultCapacity_ - 1 - noted_;
    const std::size_t n = length < room ? length : room;
    std::memcpy(fault_ + noted_, text, n);
    noted_ += n;
    fault_[noted_] = 0;
  }

  const uid_t me_;
  char* const fault_;
  const std::size_t faultCapacity_;
  std::size_t noted_ = 0;
  int dir_ = -1;
  int links_ = 0;
  bool pseudo_ = false;
  std::size_t at_ = 0;
  char rest_[kWalkCapacity];
};

// A first save killed between its create and its fchmod leaves an empty
// file of ours with whatever mode the umask gave (0400 under 0277), which
// this user could then never open for writing: that file gets its mode,
// judged and changed on a descriptor of it (opened as the mode lets its
// owner), and synced with fsync: fdatasync need not carry a mode, and a
// power cut after the save's data sync would bring 0400 back under a file
// the repair no longer takes (it is not empty). A mode that lets the owner
// neither read nor write stays as it is.
bool RepairInterruptedCreate(int folder, const char* name) {
  int fd = ::openat(folder, name, O_RDONLY | kOpenFlags | O_NOFOLLOW);
  if (fd < 0 && errno == EACCES) fd = ::openat(folder, name, O_WRONLY | kOpenFlags | O_NOFOLLOW);
  if (fd < 0) {
    errno = EACCES;
    return false;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() ||
      st.st_size != 0 || (st.st_mode & kOwnerOnly) == kOwnerOnly) {
    ::close(fd);
    errno = EACCES;
    return false;
  }
  const bool repaired = ::fchmod(fd, kOwnerOnly) == 0 && ::fsync(fd) == 0;
  CloseKeepingErrno(fd);
  return repaired;
}

// What an open that gave `fd` (or -1 with errno set) comes to.
FileStatus Opened(int fd, FileHandle* file) {
  if (fd < 0) return StatusOfErrno();
  *file = fd;
  return FileStatus::kOk;
}

class PosixPlatform final : public Platform {
 public:
  FileStatus OpenFolder(const char* path, Folder* folder, char (&name)[kNameCapacity], char* fault,
                        std::size_t faultCapacity) override {
    folder->handle = kNoFile;
    folder->path[0] = 0;
    folder->relative = path[0] != '/';
    folder->pseudo = false;
    Walker walker(fault, faultCapacity);
    FileStatus status = walker.Start(path);
    if (status == FileStatus::kOk) status = walker.Walk(name);
    if (status == FileStatus::kOk) folder->handle = walker.Release();
    folder->pseudo = walker.Pseudo();
    return status;
  }

  FileStatus FollowLink(Folder* folder, char (&name)[kNameCapacity]) override {
    // The target may be a link in turn, as far as the kernel would go.
    for (int depth = 0; depth < kMaxLinks; ++depth) {
      const int link = ::openat(Fd(folder->handle), name, kPathFlags);
      if (link < 0) return errno == ENOENT ? FileStatus::kOk : StatusOfErrno();
      struct stat st;
      if (::fstat(link, &st) != 0 || !S_ISLNK(st.st_mode)) {
        ::close(link);
        return FileStatus::kOk;
      }
      if (!OursOrRoots(st, ::geteuid())) {
        ::close(link);
        errno = EACCES;
        return FileStatus::kForeignLink;
      }
      // The walk takes the folder over; on failure nothing is held.
      Walker walker(nullptr, 0);
      const int dir = Fd(folder->handle);
      folder->handle = kNoFile;
      FileStatus status = walker.StartAtLink(dir, link);
      CloseKeepingErrno(link);
      if (status == FileStatus::kOk) status = walker.Walk(name);
      folder->pseudo = folder->pseudo || walker.Pseudo();
      if (status != FileStatus::kOk) return status;
      folder->handle = walker.Release();
    }
    errno = ELOOP;
    return FileStatus::kFailed;
  }

  void CloseFolder(Folder* folder) override {
    if (folder->handle == kNoFile) return;
    CloseKeepingErrno(Fd(folder->handle));
    folder->handle = kNoFile;
  }

  FileStatus OpenForRead(const char* path, FileHandle* file) override {
    return Opened(::open(path, O_RDONLY | kOpenFlags | O_NOFOLLOW), file);
  }

  FileStatus OpenForRead(const Folder& folder, const char* name, FileRole,
                         FileHandle* file) override {
    return Opened(::openat(Fd(folder.handle), name, O_RDONLY | kOpenFlags | O_NOFOLLOW), file);
  }

  FileStatus OpenForUpdate(const Folder& folder, const char* name, UpdateIntent intent,
                           FileHandle* file) override {
    const int at = Fd(folder.handle);
    int fd = ::openat(at, name, O_RDWR | kOpenFlags | O_NOFOLLOW);
    if (fd < 0 && errno == EACCES && RepairInterruptedCreate(at, name)) {
      fd = ::openat(at, name, O_RDWR | kOpenFlags | O_NOFOLLOW);
    }
    if (fd < 0 && errno == ENOENT && intent == UpdateIntent::kCreate) {
      fd = ::openat(at, name, O_RDWR | O_CREAT | O_NOFOLLOW | kOpenFlags, kOwnerOnly);
      // The mode is made durable with the name: a power cut must not leave
      // the file as the umask made it.
      if (fd >= 0 && (::fchmod(fd, kOwnerOnly) != 0 || ::fsync(fd) != 0)) {
        CloseKeepingErrno(fd);
        return StatusOfErrno();
      }
    }
    return Opened(fd, file);
  }

  bool LockExclusive(FileHandle file) override { return ::flock(Fd(file), LOCK_EX | LOCK_NB) == 0; }

  bool StillNamedBy(FileHandle file, const Folder& folder, const char* name) override {
    struct stat held, named;
    return ::fstat(Fd(file), &held) == 0 &&
           ::fstatat(Fd(folder.handle), name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           held.st_dev == named.st_dev && held.st_ino == named.st_ino;
  }

  FileStatus CreateNew(const Folder& folder, const char* name, FileHandle* file) override {
    return Opened(::openat(Fd(folder.handle), name,
                           O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | kOpenFlags, kOwnerOnly),
                  file);
  }

  std::int64_t Caller() override { return static_cast<std::int64_t>(::geteuid()); }

  FileTrust Trust(FileHandle file, std::int64_t caller, FileFacts* facts) override {
    struct stat st;
    *facts = FileFacts();
    if (::fstat(Fd(file), &st) != 0) return FileTrust::kUnknown;
    if (!S_ISREG(st.st_mode)) return FileTrust::kNotRegular;
    facts->size = static_cast<std::int64_t>(st.st_size);
    facts->names = static_cast<std::uint32_t>(st.st_nlink);
    facts->othersRead = (st.st_mode & (S_IRGRP | S_IROTH)) != 0;
    facts->owner = static_cast<std::int64_t>(st.st_uid);
    facts->device = static_cast<std::uint64_t>(st.st_dev);
    facts->inode = static_cast<std::uint64_t>(st.st_ino);
    if (st.st_uid != 0 && static_cast<std::int64_t>(st.st_uid) != caller) {
      return FileTrust::kForeignOwner;
    }
    if (WritableByOthers(st)) return FileTrust::kWritableByOthers;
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

  // An O_PATH descriptor cannot be synced: the held folder itself is
  // opened for it (".", no name looked up).
  bool SyncFolder(const Folder& folder) override {
    const int fd = ::openat(Fd(folder.handle), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
    CloseKeepingErrno(fd);
    return synced;
  }

  bool Close(FileHandle file) override { return ::close(Fd(file)) == 0; }

  // The lock is held until the name is gone, so no save can slip in; the
  // name must still be the locked file's.
  FileStatus DeleteLocked(FileHandle* file, const Folder& folder, const char* name) override {
    if (!StillNamedBy(*file, folder, name)) {
      errno = ESTALE;
      return FileStatus::kFailed;
    }
    if (::unlinkat(Fd(folder.handle), name, 0) != 0) return StatusOfErrno();
    CloseKeepingErrno(Fd(*file));
    *file = kNoFile;
    return FileStatus::kOk;
  }

  FileStatus Remove(const Folder& folder, const char* name) override {
    return ::unlinkat(Fd(folder.handle), name, 0) == 0 ? FileStatus::kOk : StatusOfErrno();
  }

  bool TextEquals(const char* a, const char* b) override { return std::strcmp(a, b) == 0; }

  std::int64_t Now() override { return static_cast<std::int64_t>(std::time(nullptr)); }

  bool Random(void* buffer, std::size_t size) override {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    while (size > 0) {
      const ssize_t n = getrandom(bytes, size, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      bytes += n;
      size -= static_cast<std::size_t>(n);
    }
    return true;
  }

  bool InstalledKeyFile(std::int32_t index, char* path, std::int32_t capacity) override {
    static const char kCredentialName[] = "/credstore-key";
    const char* folder = ::secure_getenv("CREDENTIALS_DIRECTORY");
    // systemd sets an absolute path; any other value, or one too long for
    // the path, is as if unset, so the fixed path is still tried.
    const bool systemd =
        folder != nullptr && folder[0] == '/' && Fits(folder, kCredentialName, capacity);
    if (systemd && index == 0) return Join(folder, kCredentialName, path, capacity);
    if (index == (systemd ? 1 : 0)) return Join(CREDSTORE_INSTALLED_KEY_FILE, "", path, capacity);
    return false;
  }

  FileTrust TrustKeyFile(const Folder&, FileHandle file, std::int64_t caller,
                         const FileFacts& facts) override {
    if (!facts.othersRead) return FileTrust::kTrusted;
    return OnlyCallerMayRead(file, caller) ? FileTrust::kTrusted : FileTrust::kReadableByOthers;
  }

  std::int32_t Unprotect(const std::uint8_t*, std::int32_t, std::uint8_t*, std::int32_t) override {
    return 0;  // no system protection here: the bytes are the key file
  }

 private:
  static bool Fits(const char* a, const char* b, std::int32_t capacity) {
    return capacity > 0 &&
           std::strlen(a) + std::strlen(b) + 1 <= static_cast<std::size_t>(capacity);
  }

  static bool Join(const char* a, const char* b, char* path, std::int32_t capacity) {
    if (!Fits(a, b, capacity)) return false;
    const std::size_t la = std::strlen(a), lb = std::strlen(b);
    std::memcpy(path, a, la + 1);
    std::memcpy(path + la, b, lb + 1);
    return true;
  }

  static bool OnlyCallerMayRead(FileHandle file, std::int64_t caller) {
    struct stat st;
    if (::fstat(Fd(file), &st) != 0 || (st.st_mode & S_IROTH) != 0) return false;
    if ((st.st_mode & S_IRGRP) == 0) return true;
    // The group bits of a file with an access ACL are its mask: the ACL
    // says who they let in.
    std::uint8_t acl[512];
    const ssize_t n = ::fgetxattr(Fd(file), "system.posix_acl_access", acl, sizeof acl);
    if (n < 0) return errno == ENODATA && GroupMayRead(st, st.st_gid);
    return AclLetsOnlyCallerRead(st, acl, static_cast<std::size_t>(n), caller);
  }

  // A group's read is the caller's own only on a file of root's (root
  // chose the group) whose group the caller is in.
  static bool GroupMayRead(const struct stat& st, gid_t group) {
    if (st.st_uid != 0) return false;
    if (::getegid() == group) return true;
    gid_t groups[256];
    const int n = ::getgroups(256, groups);
    for (int i = 0; i < n; ++i) {
      if (groups[i] == group) return true;
    }
    return false;
  }

  // The access ACL's entries (a version word of 2, then 8 bytes each: tag,
  // permissions, ID, little-endian): every reader a group allows judged as
  // above, every named user the caller.
  static bool AclLetsOnlyCallerRead(const struct stat& st, const std::uint8_t* acl,
                                    std::size_t size, std::int64_t caller) {
    enum : std::uint16_t { kUser = 0x02, kGroupObj = 0x04, kGroup = 0x08, kMask = 0x10 };
    constexpr std::uint16_t kRead = 4;
    if (size < 4 || (size - 4) % 8 != 0 || acl[0] != 2 || acl[1] != 0 || acl[2] != 0 ||
        acl[3] != 0) {
      return false;
    }
    auto u16 = [&](std::size_t at) {
      return static_cast<std::uint16_t>(acl[at] | acl[at + 1] << 8);
    };
    auto u32 = [&](std::size_t at) {
      return static_cast<std::uint32_t>(acl[at]) | static_cast<std::uint32_t>(acl[at + 1]) << 8 |
             static_cast<std::uint32_t>(acl[at + 2]) << 16 |
             static_cast<std::uint32_t>(acl[at + 3]) << 24;
    };
    std::uint16_t mask = 7;
    for (std::size_t at = 4; at < size; at += 8) {
      if (u16(at) == kMask) mask = u16(at + 2);
    }
    for (std::size_t at = 4; at < size; at += 8) {
      const std::uint16_t tag = u16(at);
      if ((u16(at + 2) & mask & kRead) == 0) continue;
      const std::uint32_t id = u32(at + 4);
      if (tag == kUser && static_cast<std::int64_t>(id) != caller) return false;
      if (tag == kGroupObj && !GroupMayRead(st, st.st_gid)) return false;
      if (tag == kGroup && !GroupMayRead(st, static_cast<gid_t>(id))) return false;
    }
    return true;
  }
};

}  // namespace

namespace {
PosixPlatform systemPlatform;
}  // namespace

Platform& SystemPlatform() { return systemPlatform; }

namespace {
thread_local std::uint32_t threadWord __attribute__((tls_model("initial-exec"))) = 1;

thread_local int threadStatus __attribute__((tls_model("initial-exec"))) = 0;
thread_local int threadFormat __attribute__((tls_model("initial-exec"))) = 0;
thread_local std::uint32_t threadPasses __attribute__((tls_model("initial-exec"))) = 0;
thread_local std::uint32_t threadMemoryKiB __attribute__((tls_model("initial-exec"))) = 0;
thread_local bool threadRanArgon2id __attribute__((tls_model("initial-exec"))) = false;
}  // namespace

std::uint32_t LoadThreadWord() { return threadWord; }
void StoreThreadWord(std::uint32_t value) { threadWord = value; }
int LoadThreadStatus() { return threadStatus; }
void StoreThreadStatus(int status) { threadStatus = status; }
int LoadThreadFormat() { return threadFormat; }
void StoreThreadFormat(int format) { threadFormat = format; }
void LoadThreadKdf(std::uint32_t* passes, std::uint32_t* memoryKiB) {
  *passes = threadPasses;
  *memoryKiB = threadMemoryKiB;
}
void StoreThreadKdf(std::uint32_t passes, std::uint32_t memoryKiB) {
  threadPasses = passes;
  threadMemoryKiB = memoryKiB;
}
bool LoadThreadRanArgon2id() { return threadRanArgon2id; }
void StoreThreadRanArgon2id(bool ran) { threadRanArgon2id = ran; }

}  // namespace credstore
