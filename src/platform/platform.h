// The few operating-system services the store needs. The store reaches the
// file system, the text comparison and the clock only through a Platform, so
// a test can substitute one (a fixed clock, a failing disk). The build picks
// one implementation: platform_posix.cpp or platform_win32.cpp.
#ifndef CREDSTORE_PLATFORM_PLATFORM_H_
#define CREDSTORE_PLATFORM_PLATFORM_H_

#include <cstdint>

namespace credstore {

// An open file: a descriptor on POSIX, a HANDLE on Windows.
using FileHandle = std::intptr_t;
constexpr FileHandle kNoFile = -1;

class Platform {
 public:

  // Opens the existing file at `path` for reading while other readers may
  // hold it too. Fails at once, never waiting, while a writer holds it. On
  // success stores the handle in *file and returns true.
  virtual bool OpenForSharedRead(const char* path, FileHandle* file) = 0;

  // Creates the file at `path`, or truncates the existing one, for writing
  // with no sharing. Fails at once while any other handle holds the file; a
  // refused create leaves an existing file exactly as it was. New files are
  // readable by their owner only. On success stores the handle in *file.
  virtual bool CreateExclusive(const char* path, FileHandle* file) = 0;

  // One read of at most `size` bytes. Returns how many bytes were read: 0 at
  // the end of the file or on failure.
  virtual std::int32_t Read(FileHandle file, void* buffer, std::int32_t size) = 0;

  // One write of `size` bytes. Returns how many bytes were written: fewer
  // than `size`, or 0, on failure.
  virtual std::int32_t Write(FileHandle file, const void* data, std::int32_t size) = 0;

  // Closes a handle from one of the opens; returns false if the system
  // reported an error (the handle is released either way).
  virtual bool Close(FileHandle file) = 0;

  // Deletes the file at `path`. Fails (returns false) when there is no such
  // file, when it cannot be deleted, and while any other handle holds it.
  virtual bool Delete(const char* path) = 0;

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
