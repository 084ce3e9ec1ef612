// The few operating-system services the store needs. The store reaches the
// file system, the text comparison and the clock only through a Platform, so
// a test can substitute one (a fixed clock, a failing disk, a crash after any
// call). The build picks one implementation: platform_posix.cpp or
// platform_win32.cpp.
#ifndef CREDSTORE_PLATFORM_PLATFORM_H_
#define CREDSTORE_PLATFORM_PLATFORM_H_

#include <cstddef>
#include <cstdint>

namespace credstore {

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

// How a file-system call ended.
enum class FileStatus {
  kOk,
  kMissing,      // nothing at the path
  kNoFolder,     // a folder on the way is missing (or is not a folder)
  kExists,       // CreateNew: something is at the path already
  kDenied,       // the system does not let us (permissions, a read-only file system)
  kHeld,         // another handle holds the file (a lock, a share mode)
  kTooLong,      // the path, or a name in it, is too long
  kForeignLink,  // a symbolic link on the way belongs to a user other than the caller or root
  kDevice,       // a device name or pipe path that is never opened (Windows)
  kFailed,       // any other failure: an I/O error, a link where none may be, a device
};

// Which file an open is for: the credential file, or the journal beside it
// that holds a new image while the credential file is rewritten.
enum class FileRole { kCredential, kJournal };

// Whether a file is one this process may believe and write.
enum class FileTrust {
  kTrusted,
  kNotRegular,     // a folder, a device, a FIFO, a socket
  kForeignOwner,   // owned by a user other than this process's or root
  kWorldWritable,  // anybody may write it (the mode, or an ACL entry)
  kPseudoFile,     // a file the system makes up (procfs, sysfs): its size is not what it holds
  kForeignLink,    // a symbolic link on the way belongs to another user
  kUnknown,        // the system could not tell
};

class Platform {
 public:
  // Opens the existing file at `path` for reading. Takes no lock: a writer
  // never leaves a state a reader could take for a credential. On Windows
  // readers share with readers only (a journal also lets its writer delete
  // it); on POSIX a journal is never reached through a symbolic link, and
  // the file only through links owned by the caller or root (else
  // kForeignLink).
  virtual FileStatus OpenForRead(const char* path, FileRole role, FileHandle* file) = 0;

  // Opens the file at `path` for reading and writing, never truncating. A
  // missing file is kMissing, or with `create` is made (readable and
  // writable by its owner only, whatever the umask); a missing folder is
  // then kNoFolder. On success stores the handle in *file.
  virtual FileStatus OpenForUpdate(const char* path, bool create, FileHandle* file) = 0;

  // Makes a handle from OpenForUpdate the file's only one: fails at once,
  // never waiting, while any other writer, reader of the older protocol or
  // delete holds the file, and keeps them out until the handle is closed.
  virtual bool LockExclusive(FileHandle file) = 0;

  // True when `path` still names the file behind `file` (a delete or a
  // rename between an open and its lock leaves the handle on a lost file).
  virtual bool StillNamedBy(FileHandle file, const char* path) = 0;

  // Creates a new file at `path` for writing, owner-only; kExists when
  // anything is there, a symbolic link included.
  virtual FileStatus CreateNew(const char* path, FileHandle* file) = 0;

  // Whether the open file is one to believe and write; stores the size the
  // system reports for it in *size (the store compares it with what a read
  // hands over: a pseudo file's differ).
  virtual FileTrust Trust(FileHandle file, std::int64_t* size) = 0;

  // One read of at most `size` bytes from the current position. Returns how
  // many bytes were read: 0 at the end of the file, -1 on failure.
  virtual std::int32_t Read(FileHandle file, void* buffer, std::int32_t size) = 0;

  // One write of `size` bytes at `offset`. Returns how many bytes were
  // written: fewer than `size`, or 0, on failure.
  virtual std::int32_t WriteAt(FileHandle file, std::int64_t offset, const void* data,
                               std::int32_t size) = 0;

  // Cuts (or extends) the file to `size` bytes.
  virtual bool Truncate(FileHandle file, std::int64_t size) = 0;

  // Returns once the file's bytes are on the disk.
  virtual bool Sync(FileHandle file) = 0;

  // Returns once the entries of the folder that holds `path` are on the
  // disk. True where the system offers no such thing (Windows).
  virtual bool SyncFolderOf(const char* path) = 0;

  // Closes a handle from one of the opens; returns false if the system
  // reported an error (the handle is released either way).
  virtual bool Close(FileHandle file) = 0;

  // Removes the name `path` of the locked file behind *file and closes the
  // handle (*file becomes kNoFile). On failure *file is again a locked
  // handle on the file when one could be kept, else kNoFile. kHeld while
  // another handle holds the file where the system then forbids removing
  // it (Windows).
  virtual FileStatus DeleteLocked(FileHandle* file, const char* path) = 0;

  // Removes the file at `path` (a journal) without looking at who holds it.
  virtual FileStatus Remove(const char* path) = 0;

  // Stores in `out` the path that `path` leads to once a symbolic link at
  // its end (and any link that one names) is followed, or `path` itself;
  // the file need not exist. kTooLong when that does not fit `capacity`
  // bytes, kForeignLink for a link owned by a user other than the caller or
  // root, kFailed when the links go round, kDevice for a device name.
  virtual FileStatus ResolveLinks(const char* path, char* out, std::size_t capacity) = 0;

  // The locale-aware, case-sensitive text comparison, in the calling
  // thread's locale. Only equality is reported.
  virtual bool TextEquals(const char* a, const char* b) = 0;

  // The current calendar time in whole seconds since 1970-01-01 00:00 UTC.
  virtual std::int64_t Now() = 0;

 protected:
  // Not virtual, and so trivial: the system's platform is initialised at
  // compile time, with no guard and nothing to run at load or exit.
  // Platforms are never deleted through this class.
  ~Platform() = default;
};

// The operating system's services.
Platform& SystemPlatform();

// The calling thread's own 32-bit word (the filler generator's state): 1 on
// a thread that never stored one. Never allocates, not even on a thread's
// first use.
std::uint32_t LoadThreadWord();
void StoreThreadWord(std::uint32_t value);

// The calling thread's status of its last operation: 0 on a thread that
// never stored one. A store only; never allocates.
int LoadThreadStatus();
void StoreThreadStatus(int status);

// Closes a handle when it goes out of scope, so every return path closes.
class ScopedFile {
 public:
  explicit ScopedFile(Platform& platform) : platform_(platform) {}
  ~ScopedFile() { Close(); }
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;

  FileHandle* out() { return &handle_; }
  FileHandle get() const { return handle_; }
  bool Close() {
    if (handle_ == kNoFile) return true;
    const FileHandle handle = handle_;
    handle_ = kNoFile;
    return platform_.Close(handle);
  }

 private:
  Platform& platform_;
  FileHandle handle_ = kNoFile;
};

}  // namespace credstore

#endif  // CREDSTORE_PLATFORM_PLATFORM_H_
