// The platform on Windows: the system's own share modes.
//
// - Our readers open with GENERIC_READ and FILE_SHARE_READ |
//   FILE_SHARE_WRITE; our writer with GENERIC_READ | GENERIC_WRITE,
//   FILE_SHARE_READ and OPEN_ALWAYS. So our reads and our save do not shut
//   each other out (the save's protocol, in ARCHITECTURE.md, sends a read
//   that meets the rewrite to the journal), while two of our writers still
//   exclude each other. Peers of the older protocol keep their exclusion both ways: their
//   readers share reading only, so our writer's GENERIC_WRITE is refused
//   while they read, and they cannot open while we write; their writer
//   shares nothing. No open passes FILE_SHARE_DELETE on the credential file,
//   so a delete fails while anyone holds it. A journal's reader passes
//   FILE_SHARE_DELETE, so the writer can remove its journal under it.
// - The writer truncates nothing, so the file keeps its bytes until the new
//   image is safe in the journal. The open is the lock, so LockExclusive has
//   nothing left to do, and no delete can come between them.
// - A sharing violation fails at once: there is no retry and no wait.
// - Paths that reach no file (devices, the namespaces, pipe and mailslot
//   shares) are refused by their text before any open, in rules_win32.h
//   (docs/security.md, "On Windows", has the list and why); after an open,
//   GetFileType must say disk.
// - A delete removes the file through the handle it checked and emptied
//   (opened with DELETE access, then FileDispositionInfo): a name looked
//   up again could reach another file by then (a junction or a folder
//   renamed in between). The DELETE access is refused while any other
//   handle without FILE_SHARE_DELETE is open, which is every
//   credential-file handle this library opens; when the disposition fails,
//   the old bytes go back through the same handle.
// - The folder that holds the file is opened once per save or delete and
//   held without FILE_SHARE_DELETE: renaming or removing a folder takes
//   DELETE access to it, which Windows then refuses while the call works in
//   it (Wine does not enforce this). The file and journal are opened by the
//   folder's path joined with their names.
// - FlushFileBuffers puts a file's data on the disk; Windows offers no way
//   to flush a folder, and a created or deleted name is the file system's
//   own metadata, which it journals.
// - A journal path longer than MAX_PATH cannot be made with the A calls:
//   that is kTooLong, and the save fails rather than go without one.
// - lstrcmpA is the locale-aware, case-sensitive comparison in the calling
//   thread's locale; only equality is used.
// - The per-thread word lives in a TLS slot, the value itself in the slot's
//   pointer: mingw's thread_local would take memory from the heap on each
//   thread's first touch. The slot is taken when the module is initialised.
// - The last-error value is left as the failing call set it: closing a
//   handle afterwards does not disturb it.
// - The installation's key is credstore\key under the ProgramData folder
//   the system names (SHGetFolderPathA), never %ProgramData%: a variable is
//   the caller's to set, and a service must not take its key from wherever
//   its environment points. A key file there may be a DPAPI blob, opened
//   by CryptUnprotectData with no entropy (a fixed label would be public
//   anyway, and without one PowerShell's ProtectedData makes the same blob).
#include <windows.h>
// After windows.h, which they need.
#include <bcrypt.h>
#include <dpapi.h>
#include <shlobj.h>

#include <cstring>
#include <ctime>

#include "credstore_installation.h"
#include "platform/platform.h"
#include "platform/rules_win32.h"

namespace credstore {

namespace {

// A HANDLE is a pointer-sized value the system hands out; the store keeps it
// as an integer.
HANDLE ToHandle(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr)
}

FileStatus StatusOfLastError() {
  switch (::GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
      return FileStatus::kMissing;
    case ERROR_PATH_NOT_FOUND:
      return FileStatus::kNoFolder;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return FileStatus::kExists;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
      return FileStatus::kDenied;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return FileStatus::kHeld;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return FileStatus::kTooLong;
    default:
      return FileStatus::kFailed;
  }
}

FileStatus Open(const char* path, DWORD access, DWORD share, DWORD disposition, DWORD flags,
                FileHandle* file) {
  if (NamesDevice(path)) return FileStatus::kDevice;
  const HANDLE h = ::CreateFileA(path, access, share, /*lpSecurityAttributes=*/nullptr, disposition,
                                 flags, /*hTemplateFile=*/nullptr);
  if (h == INVALID_HANDLE_VALUE) return StatusOfLastError();
  *file = reinterpret_cast<FileHandle>(h);
  return FileStatus::kOk;
}

// The folder's path joined with `name`; false when it does not fit MAX_PATH.
bool Join(const Folder& folder, const char* name, char (&out)[MAX_PATH]) {
  const std::size_t a = std::strlen(folder.path), b = std::strlen(name);
  if (a + b + 1 > sizeof out) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return false;
  }
  std::memcpy(out, folder.path, a);
  std::memcpy(out + a, name, b + 1);
  return true;
}

FileStatus OpenIn(const Folder& folder, const char* name, DWORD access, DWORD share,
                  DWORD disposition, FileHandle* file) {
  char path[MAX_PATH];
  if (!Join(folder, name, path)) return FileStatus::kTooLong;
  return Open(path, access, share, disposition, FILE_ATTRIBUTE_NORMAL, file);
}

// True when `bytes` start as a DPAPI blob does: version 1, then the
// provider's GUID as it lies in memory: Windows' own
// (df9d8cd0-1501-11d1-8c7a-00c04fc297eb), or the one Wine's CryptProtectData
// writes (the text "Wine Crypt32 ok"), so a host run under Wine reads the
// keys Wine protected. A key file of lines starts with a letter, a digit or
// '#'; a raw 32-byte key starts so by chance once in 2^160.
bool IsProtectedBlob(const std::uint8_t* bytes, std::int32_t size) {
  static constexpr std::uint8_t kVersion[4] = {1, 0, 0, 0};
  static constexpr std::uint8_t kWindows[16] = {0xd0, 0x8c, 0x9d, 0xdf, 0x01, 0x15, 0xd1, 0x11,
                                                0x8c, 0x7a, 0x00, 0xc0, 0x4f, 0xc2, 0x97, 0xeb};
  static constexpr char kWine[16] = "Wine Crypt32 ok";
  return size >= 20 && std::memcmp(bytes, kVersion, 4) == 0 &&
         (std::memcmp(bytes + 4, kWindows, 16) == 0 || std::memcmp(bytes + 4, kWine, 16) == 0);
}

// The process token's user, into `buffer` (a TOKEN_USER).
bool ProcessUser(unsigned char* buffer, DWORD size) {
  HANDLE token = nullptr;
  if (::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token) == FALSE) return false;
  DWORD needed = 0;
  const bool got = ::GetTokenInformation(token, TokenUser, buffer, size, &needed) != FALSE;
  ::CloseHandle(token);
  return got;
}

// The owner and DACL of the open `handle` (which needs READ_CONTROL), into
// `buffer`.
bool Descriptor(HANDLE handle, unsigned char* buffer, DWORD size) {
  DWORD needed = 0;
  return ::GetKernelObjectSecurity(handle, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                   buffer, size, &needed) != FALSE;
}

class Win32Platform final : public Platform {
 public:
  // The path is split at its last folder separator (or a drive's colon);
  // the folder is held for the call. Links and junctions are the system's
  // to follow: the A calls give no way to walk them name by name.
  FileStatus OpenFolder(const char* path, Folder* folder, char (&name)[kNameCapacity], char* fault,
                        std::size_t faultCapacity) override {
    folder->handle = kNoFile;
    folder->path[0] = 0;
    if (fault != nullptr && faultCapacity > 0) fault[0] = 0;
    if (NamesDevice(path)) return FileStatus::kDevice;
    const char* last = path;
    for (const char* p = path; *p != 0; ++p) {
      if (*p == '\\' || *p == '/' || *p == ':') last = p + 1;
    }
    const std::size_t folderLength = static_cast<std::size_t>(last - path);
    const std::size_t nameLength = std::strlen(last);
    if (folderLength >= sizeof folder->path || nameLength >= kNameCapacity) {
      return FileStatus::kTooLong;
    }
    std::memcpy(folder->path, path, folderLength);
    folder->path[folderLength] = 0;
    std::memcpy(name, last, nameLength + 1);
    folder->relative =
        !(folderLength >= 1 && (path[0] == '\\' || path[0] == '/')) &&
        !(folderLength >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/'));
    // "C:\dir\" opens as "C:\dir\." : the folder itself, never renamed meanwhile.
    char self[MAX_PATH];
    if (!Join(*folder, ".", self)) return FileStatus::kTooLong;
    const FileStatus held = Open(self, FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, &folder->handle);
    if (held == FileStatus::kMissing) return FileStatus::kNoFolder;
    if (held != FileStatus::kOk) folder->handle = kNoFile;
    return held;
  }

  FileStatus FollowLink(Folder*, char (&)[kNameCapacity]) override { return FileStatus::kOk; }

  void CloseFolder(Folder* folder) override {
    if (folder->handle == kNoFile) return;
    Close(folder->handle);
    folder->handle = kNoFile;
  }

  FileStatus OpenForRead(const char* path, FileHandle* file) override {
    return Open(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                FILE_ATTRIBUTE_NORMAL, file);
  }

  FileStatus OpenForRead(const Folder& folder, const char* name, FileRole role,
                         FileHandle* file) override {
    const DWORD share = role == FileRole::kJournal ? FILE_SHARE_READ | FILE_SHARE_DELETE
                                                   : FILE_SHARE_READ | FILE_SHARE_WRITE;
    return OpenIn(folder, name, GENERIC_READ, share, OPEN_EXISTING, file);
  }

  // A save's handle can also remove the file it created when the save is
  // refused before its journal; a delete's is the one that removes it.
  FileStatus OpenForUpdate(const Folder& folder, const char* name, UpdateIntent intent,
                           FileHandle* file) override {
    const DWORD access = GENERIC_READ | GENERIC_WRITE |
                         (intent != UpdateIntent::kExisting ? static_cast<DWORD>(DELETE) : 0);
    return OpenIn(folder, name, access, FILE_SHARE_READ,
                  intent == UpdateIntent::kCreate ? OPEN_ALWAYS : OPEN_EXISTING, file);
  }

  bool LockExclusive(FileHandle) override { return true; }

  bool StillNamedBy(FileHandle, const Folder&, const char*) override { return true; }

  FileStatus CreateNew(const Folder& folder, const char* name, FileHandle* file) override {
    // A path whose folder exists but that is too long comes back as
    // ERROR_PATH_NOT_FOUND: the journal's name is too long.
    const FileStatus status = OpenIn(folder, name, GENERIC_WRITE, /*share=*/0, CREATE_NEW, file);
    return status == FileStatus::kNoFolder ? FileStatus::kTooLong : status;
  }

  // Only a disk file is one (a pipe served by another process, a device,
  // is not), and only one whose DACL lets no one but its owner, SYSTEM and
  // the Administrators write it. Whether others may read it is the DACL's
  // word too (a key file's rule).
  std::int64_t Caller() override { return 0; }

  FileTrust Trust(FileHandle file, std::int64_t, FileFacts* facts) override {
    *facts = FileFacts();
    if (::GetFileType(ToHandle(file)) != FILE_TYPE_DISK) return FileTrust::kNotRegular;
    BY_HANDLE_FILE_INFORMATION info;
    if (::GetFileInformationByHandle(ToHandle(file), &info) != FALSE) {
      facts->size = static_cast<std::int64_t>(
          (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
      facts->names = info.nNumberOfLinks;
      facts->device = info.dwVolumeSerialNumber;
      facts->inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    if (DaclLetsOthersWrite(ToHandle(file))) return FileTrust::kWritableByOthers;
    facts->othersRead = HandleLetsOthersRead(ToHandle(file));
    return FileTrust::kTrusted;
  }

  std::int32_t Read(FileHandle file, void* buffer, std::int32_t size) override {
    if (size <= 0) return 0;
    DWORD moved = 0;
    if (::ReadFile(ToHandle(file), buffer, static_cast<DWORD>(size), &moved,
                   /*lpOverlapped=*/nullptr) == FALSE) {
      return -1;
    }
    return static_cast<std::int32_t>(moved);
  }

  std::int32_t WriteAt(FileHandle file, std::int64_t offset, const void* data,
                       std::int32_t size) override {
    if (size <= 0) return 0;
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(static_cast<std::uint64_t>(offset) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    DWORD moved = 0;
    if (::WriteFile(ToHandle(file), data, static_cast<DWORD>(size), &moved, &at) == FALSE) return 0;
    return static_cast<std::int32_t>(moved);
  }

  bool Truncate(FileHandle file, std::int64_t size) override {
    LARGE_INTEGER at;
    at.QuadPart = size;
    return ::SetFilePointerEx(ToHandle(file), at, /*lpNewFilePointer=*/nullptr, FILE_BEGIN) !=
               FALSE &&
           ::SetEndOfFile(ToHandle(file)) != FALSE;
  }

  bool Sync(FileHandle file) override { return ::FlushFileBuffers(ToHandle(file)) != 0; }

  bool SyncFolder(const Folder&) override { return true; }

  bool Close(FileHandle file) override {
    const DWORD saved = ::GetLastError();
    if (::CloseHandle(ToHandle(file)) == FALSE) return false;
    ::SetLastError(saved);
    return true;
  }

  // Marks the checked handle's file for deletion, then closes it: the file
  // goes with the handle, and no name is looked up again. On failure the
  // handle stays, so the caller can put the bytes back through it.
  FileStatus DeleteLocked(FileHandle* file, const Folder&, const char*) override {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = TRUE;
    if (::SetFileInformationByHandle(ToHandle(*file), FileDispositionInfo, &disposition,
                                     sizeof disposition) == FALSE) {
      return StatusOfLastError();
    }
    const bool closed = Close(*file);
    *file = kNoFile;
    return closed ? FileStatus::kOk : FileStatus::kFailed;
  }

  FileStatus Remove(const Folder& folder, const char* name) override {
    char path[MAX_PATH];
    if (!Join(folder, name, path)) return FileStatus::kTooLong;
    return ::DeleteFileA(path) != FALSE ? FileStatus::kOk : StatusOfLastError();
  }

  bool TextEquals(const char* a, const char* b) override { return ::lstrcmpA(a, b) == 0; }

  std::int64_t Now() override { return static_cast<std::int64_t>(std::time(nullptr)); }

  bool Random(void* buffer, std::size_t size) override {
    return size <= 0xFFFFFFFFu &&
           BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
  }

  bool InstalledKeyFile(std::int32_t index, char* path, std::int32_t capacity) override {
    if (index != 0) return false;
    char folder[MAX_PATH];
    if (FAILED(::SHGetFolderPathA(/*hwnd=*/nullptr, CSIDL_COMMON_APPDATA, /*hToken=*/nullptr,
                                  SHGFP_TYPE_CURRENT, folder))) {
      return false;
    }
    static const char kName[] = "\\" CREDSTORE_INSTALLED_KEY_FILE;
    const std::size_t n = std::strlen(folder);
    if (capacity <= 0 || n + sizeof kName > static_cast<std::size_t>(capacity)) return false;
    std::memcpy(path, folder, n + 1);
    std::memcpy(path + n, kName, sizeof kName);
    return true;
  }

  // Judged on the descriptors of the open file and of the folder the walk
  // holds, reopened by its handle for READ_CONTROL (the walk's is for
  // attributes only, so a caller without that right on a credential
  // file's folder still reads it): no name is looked up again. The held
  // folder cannot be renamed away meanwhile, so its owner and who may
  // remove its entries decide what stays at the key's name; the folders
  // above need no rule: whatever they lead to, the file and the folder
  // reached are the ones judged.
  FileTrust TrustKeyFile(const Folder& folder, FileHandle file, std::int64_t,
                         const FileFacts& facts) override {
    if (facts.othersRead) return FileTrust::kReadableByOthers;
    alignas(8) unsigned char user[SECURITY_MAX_SID_SIZE + sizeof(TOKEN_USER)];
    if (!ProcessUser(user, sizeof user)) return FileTrust::kUnknown;
    const PSID caller = reinterpret_cast<TOKEN_USER*>(user)->User.Sid;
    alignas(8) unsigned char descriptor[2048];
    if (!Descriptor(ToHandle(file), descriptor, sizeof descriptor)) return FileTrust::kUnknown;
    if (!DescriptorOwnerKeepsKeys(descriptor, caller)) return FileTrust::kForeignOwner;
    const HANDLE held =
        ::ReOpenFile(ToHandle(folder.handle), READ_CONTROL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                     FILE_FLAG_BACKUP_SEMANTICS);
    if (held == INVALID_HANDLE_VALUE) return FileTrust::kUnknown;
    const bool got = Descriptor(held, descriptor, sizeof descriptor);
    Close(reinterpret_cast<FileHandle>(held));
    if (!got) return FileTrust::kUnknown;
    return FolderKeepsKeys(descriptor, caller) ? FileTrust::kTrusted : FileTrust::kUnsafeFolder;
  }

  // The system hands its opened copy in a buffer of its own (LocalAlloc),
  // wiped and freed here whatever the outcome. An empty key opens to
  // nothing: refused as one the system cannot open.
  std::int32_t Unprotect(const std::uint8_t* bytes, std::int32_t size, std::uint8_t* out,
                         std::int32_t capacity) override {
    if (!IsProtectedBlob(bytes, size)) return 0;
    DATA_BLOB in{static_cast<DWORD>(size), const_cast<BYTE*>(bytes)};
    DATA_BLOB opened{0, nullptr};
    if (::CryptUnprotectData(&in, /*ppszDataDescr=*/nullptr, /*pOptionalEntropy=*/nullptr,
                             /*pvReserved=*/nullptr, /*pPromptStruct=*/nullptr,
                             CRYPTPROTECT_UI_FORBIDDEN, &opened) == FALSE) {
      return -1;
    }
    std::int32_t n = -1;
    if (opened.cbData > 0 && opened.cbData <= static_cast<DWORD>(capacity)) {
      std::memcpy(out, opened.pbData, opened.cbData);
      n = static_cast<std::int32_t>(opened.cbData);
    }
    ::SecureZeroMemory(opened.pbData, opened.cbData);
    ::LocalFree(opened.pbData);
    return n;
  }
};

}  // namespace

namespace {
Win32Platform systemPlatform;
}  // namespace

Platform& SystemPlatform() { return systemPlatform; }

namespace {

// Stored as value ^ 1, so a slot never written (null) reads as 1.
class ThreadSlot {
 public:
  ThreadSlot() noexcept : index_(::TlsAlloc()) {}
  ~ThreadSlot() { ::TlsFree(index_); }
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;
  std::uint32_t Load() const {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(::TlsGetValue(index_))) ^ 1u;
  }
  void Store(std::uint32_t value) const {
    // The value itself rides in the slot's pointer.
    ::TlsSetValue(index_, reinterpret_cast<void*>(  // NOLINT(performance-no-int-to-ptr)
                              static_cast<std::uintptr_t>(value ^ 1u)));
  }

 private:
  DWORD index_;
};

const ThreadSlot threadSlot;
// Stored as status ^ 1 as well, so a thread that never stored one reads 0.
const ThreadSlot statusSlot;
const ThreadSlot formatSlot;
// Stored as value ^ 1: a thread that never stored one reads 0.
const ThreadSlot passesSlot;
const ThreadSlot memorySlot;
// Stored as value ^ 1 as well: a thread that never stored one reads false.
const ThreadSlot argon2idSlot;

}  // namespace

std::uint32_t LoadThreadWord() { return threadSlot.Load(); }
void StoreThreadWord(std::uint32_t value) { threadSlot.Store(value); }
int LoadThreadStatus() { return static_cast<int>(statusSlot.Load() ^ 1u); }
void StoreThreadStatus(int status) { statusSlot.Store(static_cast<std::uint32_t>(status) ^ 1u); }
int LoadThreadFormat() { return static_cast<int>(formatSlot.Load() ^ 1u); }
void StoreThreadFormat(int format) { formatSlot.Store(static_cast<std::uint32_t>(format) ^ 1u); }
void LoadThreadKdf(std::uint32_t* passes, std::uint32_t* memoryKiB) {
  *passes = passesSlot.Load() ^ 1u;
  *memoryKiB = memorySlot.Load() ^ 1u;
}
void StoreThreadKdf(std::uint32_t passes, std::uint32_t memoryKiB) {
  passesSlot.Store(passes ^ 1u);
  memorySlot.Store(memoryKiB ^ 1u);
}
bool LoadThreadRanArgon2id() { return (argon2idSlot.Load() ^ 1u) != 0; }
void StoreThreadRanArgon2id(bool ran) { argon2idSlot.Store(static_cast<std::uint32_t>(ran) ^ 1u); }

}  // namespace credstore
