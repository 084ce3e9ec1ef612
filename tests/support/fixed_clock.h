// Platforms whose clock stands still, for tests that need the filler of a
// known second.
#ifndef CREDSTORE_TESTS_SUPPORT_FIXED_CLOCK_H_
#define CREDSTORE_TESTS_SUPPORT_FIXED_CLOCK_H_

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace credstore::test {

// The system's services with a clock that reads `now`.
class FixedClockPlatform : public Platform {
 public:
  explicit FixedClockPlatform(std::int64_t now) : now_(now) {}
  void Set(std::int64_t now) { now_ = now; }

  FileStatus OpenForRead(const char* path, FileRole role, FileHandle* file) override {
    return System().OpenForRead(path, role, file);
  }
  FileStatus OpenForUpdate(const char* path, bool create, FileHandle* file) override {
    return System().OpenForUpdate(path, create, file);
  }
  bool LockExclusive(FileHandle file) override { return System().LockExclusive(file); }
  bool StillNamedBy(FileHandle file, const char* path) override {
    return System().StillNamedBy(file, path);
  }
  FileStatus CreateNew(const char* path, FileHandle* file) override {
    return System().CreateNew(path, file);
  }
  FileTrust Trust(FileHandle file, std::int64_t* size) override {
    return System().Trust(file, size);
  }
  std::int32_t Read(FileHandle file, void* buffer, std::int32_t size) override {
    return System().Read(file, buffer, size);
  }
  std::int32_t WriteAt(FileHandle file, std::int64_t offset, const void* data,
                       std::int32_t size) override {
    return System().WriteAt(file, offset, data, size);
  }
  bool Truncate(FileHandle file, std::int64_t size) override {
    return System().Truncate(file, size);
  }
  bool Sync(FileHandle file) override { return System().Sync(file); }
  bool SyncFolderOf(const char* path) override { return System().SyncFolderOf(path); }
  bool Close(FileHandle file) override { return System().Close(file); }
  FileStatus DeleteLocked(FileHandle* file, const char* path) override {
    return System().DeleteLocked(file, path);
  }
  FileStatus Remove(const char* path) override { return System().Remove(path); }
  FileStatus ResolveLinks(const char* path, char* out, std::size_t capacity) override {
    return System().ResolveLinks(path, out, capacity);
  }
  bool TextEquals(const char* a, const char* b) override { return System().TextEquals(a, b); }
  std::int64_t Now() override { return now_; }

 private:
  static Platform& System() { return SystemPlatform(); }
  std::atomic<std::int64_t> now_;
};

// Files "written" by this platform go to the calling thread's sink: an
// empty file opened for the save, no journal, every write captured.
class CapturingPlatform final : public FixedClockPlatform {
 public:
  using FixedClockPlatform::FixedClockPlatform;
  static inline thread_local std::vector<std::uint8_t>* sink = nullptr;
  FileStatus OpenForRead(const char*, FileRole, FileHandle*) override {
    return FileStatus::kMissing;
  }
  FileStatus OpenForUpdate(const char*, bool, FileHandle* file) override {
    sink->clear();
    *file = 1;
    return FileStatus::kOk;
  }
  bool LockExclusive(FileHandle) override { return true; }
  bool StillNamedBy(FileHandle, const char*) override { return true; }
  FileStatus CreateNew(const char*, FileHandle*) override { return FileStatus::kDenied; }
  FileTrust Trust(FileHandle, std::int64_t* size) override {
    *size = -1;
    return FileTrust::kTrusted;
  }
  std::int32_t Read(FileHandle, void*, std::int32_t) override { return 0; }
  std::int32_t WriteAt(FileHandle, std::int64_t offset, const void* data,
                       std::int32_t size) override {
    const auto* p = static_cast<const std::uint8_t*>(data);
    sink->resize(static_cast<std::size_t>(offset));
    sink->insert(sink->end(), p, p + size);
    return size;
  }
  bool Truncate(FileHandle, std::int64_t size) override {
    sink->resize(static_cast<std::size_t>(size));
    return true;
  }
  bool Sync(FileHandle) override { return true; }
  bool SyncFolderOf(const char*) override { return true; }
  bool Close(FileHandle) override { return true; }
};

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_SUPPORT_FIXED_CLOCK_H_
