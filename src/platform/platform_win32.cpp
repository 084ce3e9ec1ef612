// The platform on Windows: the system's own share modes.
//
// - Our readers open with GENERIC_READ and FILE_SHARE_READ |
//   FILE_SHARE_WRITE; our writer with GENERIC_READ | GENERIC_WRITE,
//   FILE_SHARE_READ and OPEN_ALWAYS. So our reads and our save do not shut
//   each other out (a read that meets the rewrite is refused by the digest
//   and takes the journal), while two of our writers still exclude each
//   other. Peers of the older protocol keep their exclusion both ways: their
//   readers share reading only, so our writer's GENERIC_WRITE is refused
//   while they read, and they cannot open while we write; their writer
//   shares nothing. No open passes FILE_SHARE_DELETE on the credential file,
//   so a delete fails while anyone holds it. A journal's reader passes
//   FILE_SHARE_DELETE, so the writer can remove its journal under it.
// - The writer truncates nothing, so the file keeps its bytes until the new
//   image is safe in the journal. The open is the lock, so LockExclusive has
//   nothing left to do, and no delete can come between them.
// - A sharing violation fails at once: there is no retry and no wait.
// - Device names (NUL, CON, COM1, \\.\pipe\...) are refused before any open:
//   opening a serial port can wait for ever, and a pipe is another process
//   speaking, not a file. After an open, GetFileType must say disk.
// - DeleteFileA fails while any handle without FILE_SHARE_DELETE is open,
//   which is every credential-file handle this library opens.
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
#include <windows.h>

#include <cstring>
#include <ctime>
#include <initializer_list>

#include "platform/platform.h"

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

// True for a path that names a device or a pipe rather than a file: the
// \\.\ and \\?\ forms, and the reserved names (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, with any extension, in any folder). Opening some of them waits
// (COM1), and creating anything beside them would leave a journal behind.
bool NamesDevice(const char* path) {
  if (std::strncmp(path, "\\\\.\\", 4) == 0 || std::strncmp(path, "\\\\?\\", 4) == 0 ||
      std::strncmp(path, "//./", 4) == 0) {
    return true;
  }
  const char* name = path;
  for (const char* p = path; *p != 0; ++p) {
    if (*p == '\\' || *p == '/' || *p == ':') name = p + 1;
  }
  char base[5] = {};
  std::size_t n = 0;
  while (name[n] != 0 && name[n] != '.' && name[n] != ' ' && n < 5) {
    const char c = name[n];
    base[n < 4 ? n : 4] = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
    ++n;
  }
  if (n == 3) {
    for (const char* reserved : {"CON", "PRN", "AUX", "NUL"}) {
      if (std::memcmp(base, reserved, 3) == 0) return true;
    }
  }
  if (n == 4 && base[3] >= '1' && base[3] <= '9') {
    return std::memcmp(base, "COM", 3) == 0 || std::memcmp(base, "LPT", 3) == 0;
  }
  return false;
}

FileStatus Open(const char* path, DWORD access, DWORD share, DWORD disposition, FileHandle* file) {
  if (NamesDevice(path)) return FileStatus::kDevice;
  const HANDLE h = ::CreateFileA(path, access, share, /*lpSecurityAttributes=*/nullptr, disposition,
                                 FILE_ATTRIBUTE_NORMAL,
                                 /*hTemplateFile=*/nullptr);
  if (h == INVALID_HANDLE_VALUE) return StatusOfLastError();
  *file = reinterpret_cast<FileHandle>(h);
  return FileStatus::kOk;
}

class Win32Platform final : public Platform {
 public:
  FileStatus OpenForRead(const char* path, FileRole role, FileHandle* file) override {
    const DWORD share = role == FileRole::kJournal ? FILE_SHARE_READ | FILE_SHARE_DELETE
                                                   : FILE_SHARE_READ | FILE_SHARE_WRITE;
    return Open(path, GENERIC_READ, share, OPEN_EXISTING, file);
  }

  FileStatus OpenForUpdate(const char* path, bool create, FileHandle* file) override {
    return Open(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ,
                create ? OPEN_ALWAYS : OPEN_EXISTING, file);
  }

  bool LockExclusive(FileHandle) override { return true; }

  bool StillNamedBy(FileHandle, const char*) override { return true; }

  FileStatus CreateNew(const char* path, FileHandle* file) override {
    // A path whose folder exists but that is too long comes back as
    // ERROR_PATH_NOT_FOUND: the journal's name is too long.
    const FileStatus status = Open(path, GENERIC_WRITE, /*share=*/0, CREATE_NEW, file);
    return status == FileStatus::kNoFolder ? FileStatus::kTooLong : status;
  }

  // The ACLs that the system enforces decide who may read and write; only
  // a disk file is one (a pipe served by another process, a device, is not).
  FileTrust Trust(FileHandle file, std::int64_t* size) override {
    *size = -1;
    if (::GetFileType(ToHandle(file)) != FILE_TYPE_DISK) return FileTrust::kNotRegular;
    LARGE_INTEGER reported;
    if (::GetFileSizeEx(ToHandle(file), &reported) != FALSE) *size = reported.QuadPart;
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

  bool SyncFolderOf(const char*) override { return true; }

  bool Close(FileHandle file) override {
    const DWORD saved = ::GetLastError();
    if (::CloseHandle(ToHandle(file)) == FALSE) return false;
    ::SetLastError(saved);
    return true;
  }

  // No handle of ours shares deleting, ours included: close, then delete.
  // A reader that opens in between makes the delete fail with kHeld; the
  // file is then opened once more, so the caller can put its bytes back.
  FileStatus DeleteLocked(FileHandle* file, const char* path) override {
    ::CloseHandle(ToHandle(*file));
    *file = kNoFile;
    if (::DeleteFileA(path) != FALSE) return FileStatus::kOk;
    const FileStatus status = StatusOfLastError();
    const DWORD saved = ::GetLastError();
    if (OpenForUpdate(path, /*create=*/false, file) != FileStatus::kOk) *file = kNoFile;
    ::SetLastError(saved);
    return status;
  }

  FileStatus Remove(const char* path) override {
    return ::DeleteFileA(path) != FALSE ? FileStatus::kOk : StatusOfLastError();
  }

  // The A calls do not follow links of their own accord in a way the store
  // must know of: the path stands as it is, unless it names a device.
  FileStatus ResolveLinks(const char* path, char* out, std::size_t capacity) override {
    const std::size_t length = std::strlen(path);
    if (length >= capacity) return FileStatus::kTooLong;
    if (NamesDevice(path)) return FileStatus::kDevice;
    std::memcpy(out, path, length + 1);
    return FileStatus::kOk;
  }

  bool TextEquals(const char* a, const char* b) override { return ::lstrcmpA(a, b) == 0; }

  std::int64_t Now() override { return static_cast<std::int64_t>(std::time(nullptr)); }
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

}  // namespace

std::uint32_t LoadThreadWord() { return threadSlot.Load(); }
void StoreThreadWord(std::uint32_t value) { threadSlot.Store(value); }
int LoadThreadStatus() { return static_cast<int>(statusSlot.Load() ^ 1u); }
void StoreThreadStatus(int status) { statusSlot.Store(static_cast<std::uint32_t>(status) ^ 1u); }

}  // namespace credstore
