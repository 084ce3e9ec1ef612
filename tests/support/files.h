// Test helpers: a temporary folder per test, whole-file reads and writes, and
// a platform whose clock stands still.
#ifndef CREDSTORE_TESTS_SUPPORT_FILES_H_
#define CREDSTORE_TESTS_SUPPORT_FILES_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "platform/platform.h"

namespace credstore::test {

using Bytes = std::vector<std::uint8_t>;

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    static std::atomic<int> counter{0};
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("credstore-test-" + std::to_string(stamp) + "-" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  std::string File(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteAll(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline bool Exists(const std::string& path) { return std::filesystem::exists(path); }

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

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_SUPPORT_FILES_H_
