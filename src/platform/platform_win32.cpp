// The platform on Windows: the system's own share modes, unchanged.
//
// - Readers open with GENERIC_READ and FILE_SHARE_READ: readers share, and
//   no writer can open while one reads. The writer opens with GENERIC_WRITE,
//   no sharing and CREATE_ALWAYS: it excludes every other open, and a
//   refused create (a sharing violation) truncates nothing.
// - A sharing violation fails at once: there is no retry and no wait.
// - DeleteFileA fails while any handle without FILE_SHARE_DELETE is open,
//   which is every handle this library opens.
// - lstrcmpA is the locale-aware, case-sensitive comparison in the calling
//   thread's locale; only equality is used.
// - The per-thread word lives in a TLS slot, the value itself in the slot's
//   pointer: mingw's thread_local would take memory from the heap on each
//   thread's first touch. The slot is taken when the module is initialised.
// - The last-error value is left as the failing call set it: closing a
//   handle afterwards does not disturb it.
#include <windows.h>

#include <ctime>

#include "platform/platform.h"

namespace credstore {

namespace {

HANDLE ToHandle(FileHandle file) { return reinterpret_cast<HANDLE>(file); }

bool Open(const char* path, DWORD access, DWORD share, DWORD disposition, FileHandle* file) {
  const HANDLE h = ::CreateFileA(path, access, share, /*lpSecurityAttributes=*/nullptr,
                                 disposition, FILE_ATTRIBUTE_NORMAL,
                                 /*hTemplateFile=*/nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  *file = reinterpret_cast<FileHandle>(h);
  return true;
}

class Win32Platform final : public Platform {
 public:
  bool OpenForSharedRead(const char* path, FileHandle* file) override {
    return Open(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, file);
  }

  bool CreateExclusive(const char* path, FileHandle* file) override {
    return Open(path, GENERIC_WRITE, /*dwShareMode=*/0, CREATE_ALWAYS, file);
  }

  std::int32_t Read(FileHandle file, void* buffer, std::int32_t size) override {
    if (size <= 0) return 0;
    DWORD moved = 0;
    if (!::ReadFile(ToHandle(file), buffer, static_cast<DWORD>(size), &moved,
                    /*lpOverlapped=*/nullptr)) {
      return 0;
    }
    return static_cast<std::int32_t>(moved);
  }

  std::int32_t Write(FileHandle file, const void* data, std::int32_t size) override {
    if (size <= 0) return 0;
    DWORD moved = 0;
    if (!::WriteFile(ToHandle(file), data, static_cast<DWORD>(size), &moved,
                     /*lpOverlapped=*/nullptr)) {
      return 0;
    }
    return static_cast<std::int32_t>(moved);
  }

  bool Close(FileHandle file) override {
    const DWORD saved = ::GetLastError();
    if (!::CloseHandle(ToHandle(file))) return false;
    ::SetLastError(saved);
    return true;
  }

  bool Delete(const char* path) override { return ::DeleteFileA(path) != 0; }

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
  ThreadSlot() : index_(::TlsAlloc()) {}
  ~ThreadSlot() { ::TlsFree(index_); }
  ThreadSlot(const ThreadSlot&) = delete;
  ThreadSlot& operator=(const ThreadSlot&) = delete;
  std::uint32_t Load() const {
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(::TlsGetValue(index_))) ^ 1u;
  }
  void Store(std::uint32_t value) const {
    ::TlsSetValue(index_, reinterpret_cast<void*>(static_cast<std::uintptr_t>(value ^ 1u)));
  }

 private:
  DWORD index_;
};

const ThreadSlot threadSlot;

}  // namespace

std::uint32_t LoadThreadWord() { return threadSlot.Load(); }
void StoreThreadWord(std::uint32_t value) { threadSlot.Store(value); }

}  // namespace credstore
