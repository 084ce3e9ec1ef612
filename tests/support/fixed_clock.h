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

  bool OpenForSharedRead(const char* path, FileHandle* file) override {
    return SystemPlatform().OpenForSharedRead(path, file);
  }
  bool CreateExclusive(const char* path, FileHandle* file) override {
    return SystemPlatform().CreateExclusive(path, file);
  }
  std::int32_t Read(FileHandle file, void* buffer, std::int32_t size) override {
    return SystemPlatform().Read(file, buffer, size);
  }
  std::int32_t Write(FileHandle file, const void* data, std::int32_t size) override {
    return SystemPlatform().Write(file, data, size);
  }
  bool Close(FileHandle file) override { return SystemPlatform().Close(file); }
  bool Delete(const char* path) override { return SystemPlatform().Delete(path); }
  bool TextEquals(const char* a, const char* b) override {
    return SystemPlatform().TextEquals(a, b);
  }
  std::int64_t Now() override { return now_; }

 private:
  std::atomic<std::int64_t> now_;
};

// Files "written" by this platform go to the calling thread's sink.
class CapturingPlatform final : public FixedClockPlatform {
 public:
  using FixedClockPlatform::FixedClockPlatform;
  static inline thread_local std::vector<std::uint8_t>* sink = nullptr;
  bool CreateExclusive(const char*, FileHandle* file) override {
    sink->clear();
    *file = 1;
    return true;
  }
  std::int32_t Write(FileHandle, const void* data, std::int32_t size) override {
    const auto* p = static_cast<const std::uint8_t*>(data);
    sink->insert(sink->end(), p, p + size);
    return size;
  }
  bool Close(FileHandle) override { return true; }
};

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_SUPPORT_FIXED_CLOCK_H_
