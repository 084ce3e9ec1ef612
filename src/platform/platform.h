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

// A name inside a folder, terminator included (NAME_MAX is 255).
constexpr std::size_t kNameCapacity = 256;
// The folder part of a path the slot can hold: Windows keeps it as text;
// POSIX holds the folder by its descriptor alone, and keeps no room on the
// stack for it.
#ifdef _WIN32
constexpr std::size_t kFolderPathCapacity = 260;
#else
constexpr std::size_t kFolderPathCapacity = 1;
#endif

// The folder that holds a file, resolved once and held for one call: every
// later open, create, removal and sync in it goes through this, never
// through the path again.
struct Folder {
  // POSIX: a descriptor (O_PATH) of the folder. Windows: a handle on the
  // folder, held without delete sharing so it cannot be renamed away.
  FileHandle handle = kNoFile;
  // The walk began at the current folder: what the path names changes
  // with it.
  bool relative = false;
  // The walk followed a link of a pseudo file system (/proc): a magic link
  // names where a process stands or what it holds open, which changes
  // with no folder changing.
  bool pseudo = false;
  // Windows only: the folder's part of the path, as given (the A calls
  // take paths); empty for the current folder.
  char path[kFolderPathCapacity];
};

// How a file-system call ended.
enum class FileStatus {
  kOk,
  kMissing,       // nothing at the path
  kNoFolder,      // a folder on the way is missing (or is not a folder)
  kExists,        // CreateNew: something is at the path already
  kDenied,        // the system does not let us (permissions, a read-only file system)
  kHeld,          // another handle holds the file (a lock, a share mode)
  kTooLong,       // the path, or a name in it, is too long
  kLink,          // a symbolic link is at the name (see FollowLink)
  kForeignLink,   // a symbolic link on the way belongs to a user other than the caller or root
  kUnsafeFolder,  // a folder on the way lets another user rename its entries
  kDevice,        // a device name or pipe path that is never opened (Windows)
  kFailed,        // any other failure: an I/O error, links that go round
};

// Which file an open is for: the credential file, or the journal beside it
// that holds a new image while the credential file is rewritten.
enum class FileRole { kCredential, kJournal };

// What an open for update is for. A delete's handle is the one that
// removes the file (Windows: DELETE access, so no name is looked up again).
enum class UpdateIntent { kExisting, kCreate, kDelete };

// Whether a file is one this process may believe and write.
enum class FileTrust {
  kTrusted,
  kNotRegular,    // a folder, a device, a FIFO, a socket
  kForeignOwner,  // owned by a user other than this process's or root
  // Users other than its owner may write it: its group or others (the mode
  // bits, where an ACL's mask shows), or on Windows anyone its DACL lets
  // write but its owner, SYSTEM and the Administrators.
  kWritableByOthers,
  kPseudoFile,    // a file the system makes up (procfs, sysfs): its size is not what it holds
  kForeignLink,   // a symbolic link on the way belongs to another user
  kUnsafeFolder,  // a folder on the way lets another user rename its entries
  // A key file users other than its owner and the caller may read: no
  // secret (TrustKeyFile).
  kReadableByOthers,
  kUnknown,  // the system could not tell
};

// What the system reports of an open file besides its trust.
struct FileFacts {
  std::int64_t size = -1;   // its size; -1 when the system reports none
  std::uint32_t names = 1;  // how many names (hard links) it has
  // Users other than its owner may read it: the mode's group and other
  // bits (POSIX), a DACL entry for anyone but the owner, SYSTEM and
  // Administrators (Windows).
  bool othersRead = false;
  std::int64_t owner = -1;  // its owner's user ID; -1 where the system has none (Windows)
  // Which file it is: the device and inode (Windows: the volume's serial
  // number and the file index), the same for as long as the file lives.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
};

class Platform {
 public:
  // Resolves `path` once. Walks it a name at a time from "/" or the
  // current folder, holding each folder by a handle and following each
  // link on the way by reading it through the handle that was checked;
  // a link at the last name is left to FollowLink. Every link on the way
  // must belong to the caller or root (else kForeignLink); every folder on
  // the way, and above the current folder for a relative path, must be
  // owned by the caller or root and writable by no one else unless sticky
  // (else kUnsafeFolder). On kOk *folder holds the folder of the last name,
  // which is stored in `name`; on failure nothing is held. `fault`, when
  // not null, receives the path (links substituted) of the folder or link
  // at fault, cut to `faultCapacity` bytes.
  virtual FileStatus OpenFolder(const char* path, Folder* folder, char (&name)[kNameCapacity],
                                char* fault, std::size_t faultCapacity) = 0;

  // When `name` in `folder` is a symbolic link: follows it, and any link it
  // leads to, under OpenFolder's rules, replacing *folder and `name` with
  // where it leads (the file need not exist). kOk with both unchanged when
  // no link is there.
  virtual FileStatus FollowLink(Folder* folder, char (&name)[kNameCapacity]) = 0;

  // Releases what OpenFolder or FollowLink holds (nothing when none).
  virtual void CloseFolder(Folder* folder) = 0;

  // Opens the existing file at `path` for reading, by its path, where a
  // walk already found every folder on the way safe. A link at the end is
  // kLink, never followed. Takes no lock: a writer never leaves a state a
  // reader could take for a credential. On Windows readers share with
  // readers and our writer.
  virtual FileStatus OpenForRead(const char* path, FileHandle* file) = 0;

  // Opens the existing file `name` in `folder` for reading, as above; a
  // journal's reader also lets its writer delete it (Windows).
  virtual FileStatus OpenForRead(const Folder& folder, const char* name, FileRole role,
                                 FileHandle* file) = 0;

  // Opens `name` in `folder` for reading and writing, never truncating. A
  // missing file is kMissing, or with kCreate is made (readable and
  // writable by its owner only, whatever the umask). A link there is kLink.
  // On success stores the handle in *file.
  virtual FileStatus OpenForUpdate(const Folder& folder, const char* name, UpdateIntent intent,
                                   FileHandle* file) = 0;

  // Makes a handle from OpenForUpdate the file's only one: fails at once,
  // never waiting, while any other writer, reader of the older protocol or
  // delete holds the file, and keeps them out until the handle is closed.
  virtual bool LockExclusive(FileHandle file) = 0;

  // True when `name` in `folder` still names the file behind `file`, not
  // following a link (a delete or a rename between an open and its lock
  // leaves the handle on a lost file).
  virtual bool StillNamedBy(FileHandle file, const Folder& folder, const char* name) = 0;

  // Creates a new file `name` in `folder` for writing, owner-only; kExists
  // when anything is there, a symbolic link included.
  virtual FileStatus CreateNew(const Folder& folder, const char* name, FileHandle* file) = 0;

  // The user the trust rules are judged for: the effective user ID on
  // POSIX (geteuid); 0 on Windows, whose rules do not depend on it.
  virtual std::int64_t Caller() = 0;

  // Whether the open file is one to believe and write for `caller` (from
  // Caller()); stores what the system reports of it in *facts (the store
  // compares the size with what a read hands over: a pseudo file's differ).
  virtual FileTrust Trust(FileHandle file, std::int64_t caller, FileFacts* facts) = 0;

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

  // Returns once the folder's entries are on the disk. True where the
  // system offers no such thing (Windows).
  virtual bool SyncFolder(const Folder& folder) = 0;

  // Closes a handle from one of the opens; returns false if the system
  // reported an error (the handle is released either way).
  virtual bool Close(FileHandle file) = 0;

  // Removes the locked file behind *file, which `name` in `folder` must
  // still name, and closes the handle (*file becomes kNoFile). The handle
  // must come from OpenForUpdate with kDelete. On failure *file is still
  // the locked handle, through which the caller can put its bytes back.
  // kHeld while another handle holds the file where the system then
  // forbids removing it (Windows).
  virtual FileStatus DeleteLocked(FileHandle* file, const Folder& folder, const char* name) = 0;

  // Removes `name` in `folder` (a journal) without looking at who holds it.
  virtual FileStatus Remove(const Folder& folder, const char* name) = 0;

  // The locale-aware, case-sensitive text comparison, in the calling
  // thread's locale. Only equality is reported.
  virtual bool TextEquals(const char* a, const char* b) = 0;

  // The current calendar time in whole seconds since 1970-01-01 00:00 UTC.
  virtual std::int64_t Now() = 0;
  // Fills `size` bytes from the system's random source (getrandom,
  // BCryptGenRandom): a format-2 save's salt and nonce. False when the
  // system gives none.
  virtual bool Random(void* buffer, std::size_t size) = 0;

  // The installation's key files, for a build without a key, in the order
  // they are tried: the `index`-th one's path in `path` (`capacity` bytes,
  // terminated) and true; false past the last. A place that cannot be used
  // is left out, the next taking its index, so false means no place is
  // left (the last one is false when its path does not fit). POSIX:
  // $CREDENTIALS_DIRECTORY/credstore-key when the variable holds an
  // absolute path that fits (secure_getenv: not for a set-user-ID caller;
  // any other value is as if unset), then the installation's
  // sysconfdir/credstore/key. Windows: credstore\key under the ProgramData
  // folder as the system names it (never %ProgramData%, which the caller
  // sets).
  virtual bool InstalledKeyFile(std::int32_t index, char* path, std::int32_t capacity) = 0;

  // A key file's own rules, after Trust took it (`facts` is what Trust
  // reported) and the walk held `folder`, its folder: kTrusted when no one
  // but its owner and `caller` may read it and no one else can have put it
  // there; kReadableByOthers, kForeignOwner or kUnsafeFolder when not.
  // POSIX: Trust's owner rule and the walk's folder rule hold already, so
  // only who may read is judged, with no system call when the mode lets
  // neither group nor others read: others never; a group's read only on a
  // file of root's whose group the caller is in (how a container runtime
  // or a package hands a service its secret: root:service 0440); with an
  // access ACL (systemd's credentials: root's 0400 and the service's user
  // allowed), every named user the caller, every group allowed one the
  // caller is in. Windows, whose Trust and walk judge no owner: the DACL
  // lets no one read but its owner, SYSTEM and Administrators; the file's
  // owner is the process's user, SYSTEM or Administrators (kForeignOwner);
  // and so is its folder's, whose DACL lets no one else remove or rename
  // its entries or take the folder over (kUnsafeFolder).
  virtual FileTrust TrustKeyFile(const Folder& folder, FileHandle file, std::int64_t caller,
                                 const FileFacts& facts) = 0;

  // A key file protected by the system (Windows DPAPI, machine or user
  // scope, no entropy) opened into `out` (`capacity` bytes): the size of
  // what it held; 0 when `bytes` are not such a blob (they are the key
  // file itself); -1 for a blob the system cannot open here (another
  // machine or user, damaged, or cut short), or one that opens to nothing
  // or to more than `capacity`. POSIX has no such blob: always 0.
  virtual std::int32_t Unprotect(const std::uint8_t* bytes, std::int32_t size, std::uint8_t* out,
                                 std::int32_t capacity) = 0;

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

// The format of the file the calling thread's last read took: 0 on a
// thread that never stored one. As the status, never allocates.
int LoadThreadFormat();
void StoreThreadFormat(int format);
// And its Argon2id passes and KiB (0 and 0 for none). As the status.
void LoadThreadKdf(std::uint32_t* passes, std::uint32_t* memoryKiB);
void StoreThreadKdf(std::uint32_t passes, std::uint32_t memoryKiB);

// Whether Argon2id ran on the calling thread since the flag was last
// cleared: the export that ran it then scrubs the deep depth. False on a
// thread that never stored one; as the status, never allocates.
bool LoadThreadRanArgon2id();
void StoreThreadRanArgon2id(bool ran);

// Releases a folder when it goes out of scope.
class ScopedFolder {
 public:
  explicit ScopedFolder(Platform& platform) : platform_(platform) { folder_.path[0] = 0; }
  ~ScopedFolder() { platform_.CloseFolder(&folder_); }
  ScopedFolder(const ScopedFolder&) = delete;
  ScopedFolder& operator=(const ScopedFolder&) = delete;

  Folder* out() { return &folder_; }
  const Folder& get() const { return folder_; }

 private:
  Platform& platform_;
  Folder folder_;
};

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
