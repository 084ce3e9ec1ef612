// Platforms whose clock stands still, for tests that need the filler of a
// known second.
#ifndef CREDSTORE_TESTS_SUPPORT_FIXED_CLOCK_H_
#define CREDSTORE_TESTS_SUPPORT_FIXED_CLOCK_H_

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace credstore::test {

// The system's services with a clock that reads `now`.
class FixedClockPlatform : public Platform {
 public:
  // The clock starts at `now` and moves only through Set: time passing and calls to Now leave it
  // as it is.
  explicit FixedClockPlatform(std::int64_t now) : now_(now) {}
  // Replaces the time for later Now calls. The field is atomic, so a test may move the clock while
  // other threads read it.
  void Set(std::int64_t now) { now_ = now; }

  // From here down, a call goes to the system's platform with its arguments unchanged, and its
  // result comes back unchanged; Now, Random and InstalledKeyFile are the ones that can answer
  // from this object's own state. A subclass can therefore step into a single operation and call
  // the base version for the real work, as SaveLandsFirst does with OpenForUpdate.
  FileStatus OpenFolder(const char* path, Folder* folder, char (&name)[kNameCapacity], char* fault,
                        std::size_t faultCapacity) override {
    return System().OpenFolder(path, folder, name, fault, faultCapacity);
  }
  FileStatus FollowLink(Folder* folder, char (&name)[kNameCapacity]) override {
    return System().FollowLink(folder, name);
  }
  void CloseFolder(Folder* folder) override { System().CloseFolder(folder); }
  FileStatus OpenForRead(const char* path, FileHandle* file) override {
    return System().OpenForRead(path, file);
  }
  FileStatus OpenForRead(const Folder& folder, const char* name, FileRole role,
                         FileHandle* file) override {
    return System().OpenForRead(folder, name, role, file);
  }
  FileStatus OpenForUpdate(const Folder& folder, const char* name, UpdateIntent intent,
                           FileHandle* file) override {
    return System().OpenForUpdate(folder, name, intent, file);
  }
  bool LockExclusive(FileHandle file) override { return System().LockExclusive(file); }
  bool StillNamedBy(FileHandle file, const Folder& folder, const char* name) override {
    return System().StillNamedBy(file, folder, name);
  }
  FileStatus CreateNew(const Folder& folder, const char* name, FileHandle* file) override {
    return System().CreateNew(folder, name, file);
  }
  std::int64_t Caller() override { return System().Caller(); }
  FileTrust Trust(FileHandle file, std::int64_t caller, FileFacts* facts) override {
    return System().Trust(file, caller, facts);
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
  bool SyncFolder(const Folder& folder) override { return System().SyncFolder(folder); }
  bool Close(FileHandle file) override { return System().Close(file); }
  FileStatus DeleteLocked(FileHandle* file, const Folder& folder, const char* name) override {
    return System().DeleteLocked(file, folder, name);
  }
  FileStatus Remove(const Folder& folder, const char* name) override {
    return System().Remove(folder, name);
  }
  bool TextEquals(const char* a, const char* b) override { return System().TextEquals(a, b); }
  std::int64_t Now() override { return now_; }
  // The system's random bytes, or after FixRandom(first) the bytes first,
  // first + 1, ... (a known salt and nonce for known-answer files).
  bool Random(void* buffer, std::size_t size) override {
    if (!fixedRandom_) return System().Random(buffer, size);
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    // The counter lives in the object, so successive calls continue one sequence instead of
    // restarting it, and it wraps after 255. After FixRandom(254), a request for 3 bytes gives
    // 254, 255, 0, and the next request starts at 1. The bytes thus depend on the order and size
    // of the requests.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = nextRandom_++;
    return true;
  }
  // Calling this again restarts the sequence at the new `first`; nothing switches back to the
  // system's random bytes. The flag and the counter are plain fields, so set them before other
  // threads use the platform.
  void FixRandom(std::uint8_t first) {
    fixedRandom_ = true;
    nextRandom_ = first;
  }
  // The system's installation key files, or after InstallKeyFilesAt the
  // paths given (a test's own folder stands for the installation's).
  bool InstalledKeyFile(std::int32_t index, char* path, std::int32_t capacity) override {
    if (!installed_) return System().InstalledKeyFile(index, path, capacity);
    // The negative test comes before the cast to an unsigned type. With two paths installed,
    // indexes 0 and 1 can succeed and 2 gives false.
    if (index < 0 || static_cast<std::size_t>(index) >= installedPaths_.size()) return false;
    const std::string& p = installedPaths_[static_cast<std::size_t>(index)];
    // The extra 1 is the terminating null, which is copied too: a path of 9 characters needs a
    // capacity of 10. A path that doesn't fit gives false and leaves the buffer untouched, never a
    // shortened path.
    if (p.size() + 1 > static_cast<std::size_t>(capacity)) return false;
    std::memcpy(path, p.c_str(), p.size() + 1);
    return true;
  }
  // An empty list still replaces the system's files: every index then gives false, which is how a
  // test gets no installed key file at all.
  void InstallKeyFilesAt(std::vector<std::string> paths) {
    installed_ = true;
    installedPaths_ = std::move(paths);
  }
  FileTrust TrustKeyFile(const Folder& folder, FileHandle file, std::int64_t caller,
                         const FileFacts& facts) override {
    return System().TrustKeyFile(folder, file, caller, facts);
  }
  std::int32_t Unprotect(const std::uint8_t* bytes, std::int32_t size, std::uint8_t* out,
                         std::int32_t capacity) override {
    return System().Unprotect(bytes, size, out, capacity);
  }

 private:
  static Platform& System() { return SystemPlatform(); }
  std::atomic<std::int64_t> now_;
  bool fixedRandom_ = false;
  std::uint8_t nextRandom_ = 0;
  bool installed_ = false;
  std::vector<std::string> installedPaths_;
};

// Files "written" by this platform go to the calling thread's sink: an
// empty file opened for the save, no journal, every write captured.
class CapturingPlatform final : public FixedClockPlatform {
 public:
  using FixedClockPlatform::FixedClockPlatform;
  // Set this on the thread that saves before it opens the file, because the writes go through the
  // pointer without a null test. The vector belongs to the test and must outlive the save. Each
  // thread has its own pointer, shared by all objects of this class, so threads can capture
  // separately through one platform.
  static inline thread_local std::vector<std::uint8_t>* sink = nullptr;
  // No folder is walked or held: every file is the sink.
  FileStatus OpenFolder(const char*, Folder* folder, char (&name)[kNameCapacity], char*,
                        std::size_t) override {
    // There is no real folder behind this, so CloseFolder has nothing to release. The path is
    // ignored and the name is always "f".
    folder->handle = kNoFile;
    name[0] = 'f';
    name[1] = 0;
    return FileStatus::kOk;
  }
  void CloseFolder(Folder*) override {}
  FileStatus OpenForRead(const char*, FileHandle*) override { return FileStatus::kMissing; }
  FileStatus OpenForRead(const Folder&, const char*, FileRole, FileHandle*) override {
    return FileStatus::kMissing;
  }
  FileStatus OpenForUpdate(const Folder&, const char*, UpdateIntent, FileHandle* file) override {
    // Each open for update starts a fresh capture, so a sink used for two saves ends up holding
    // only the second.
    sink->clear();
    *file = 1;
    return FileStatus::kOk;
  }
  bool LockExclusive(FileHandle) override { return true; }
  bool StillNamedBy(FileHandle, const Folder&, const char*) override { return true; }
  FileStatus CreateNew(const Folder&, const char*, FileHandle*) override {
    return FileStatus::kDenied;
  }
  FileTrust Trust(FileHandle, std::int64_t, FileFacts* facts) override {
    *facts = FileFacts();
    return FileTrust::kTrusted;
  }
  std::int32_t Read(FileHandle, void*, std::int32_t) override { return 0; }
  std::int32_t WriteAt(FileHandle, std::int64_t offset, const void* data,
                       std::int32_t size) override {
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Cutting the sink at the offset and then appending means a write drops whatever was captured
    // from its offset on. With 10 bytes held, 4 bytes written at offset 6 leave 10, but 2 bytes
    // written at offset 0 leave only 2. An offset past the end fills the gap with zeros.
    sink->resize(static_cast<std::size_t>(offset));
    sink->insert(sink->end(), p, p + size);
    return size;
  }
  bool Truncate(FileHandle, std::int64_t size) override {
    // As with a real file, a size beyond the current end extends the capture with zeros.
    sink->resize(static_cast<std::size_t>(size));
    return true;
  }
  bool Sync(FileHandle) override { return true; }
  bool SyncFolder(const Folder&) override { return true; }
  bool Close(FileHandle) override { return true; }
};

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_SUPPORT_FIXED_CLOCK_H_
