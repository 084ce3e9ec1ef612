// The system's services with one call made to fail, or to move fewer bytes
// than asked (exactly the Nth call of one kind), or with the process "dying"
// before its Nth call of any kind: from there on nothing reaches the disk.
#ifndef CREDSTORE_TESTS_SUPPORT_FAULT_PLATFORM_H_
#define CREDSTORE_TESTS_SUPPORT_FAULT_PLATFORM_H_

#include <functional>

#include "support/fixed_clock.h"

namespace credstore::test {

enum class Call { kOpen, kLock, kRead, kWrite, kTruncate, kSync, kClose, kDelete, kAny };
enum class Fault { kFail, kShorten, kCrash };

class FaultPlatform final : public FixedClockPlatform {
 public:
  using FixedClockPlatform::FixedClockPlatform;

  // Makes call number `n` (from 1) of `kind` misbehave; n = 0 arms nothing.
  // kCrash counts calls of every kind. Resets every count.
  void Arm(Call kind, int n, Fault fault) {
    kind_ = kind;
    n_ = n;
    fault_ = fault;
    dead_ = false;
    for (int& c : counts_) c = 0;
  }
  int Count(Call kind) const { return counts_[static_cast<int>(kind)]; }

  // Runs between a writer's open and its lock: the place a racing delete hits.
  std::function<void()> beforeLock;

  FileStatus OpenFolder(const char* path, Folder* folder, char (&name)[kNameCapacity], char* fault,
                        std::size_t faultCapacity) override {
    if (Hit(Call::kOpen)) {
      folder->handle = kNoFile;
      return FileStatus::kFailed;
    }
    return FixedClockPlatform::OpenFolder(path, folder, name, fault, faultCapacity);
  }
  FileStatus OpenForRead(const char* path, FileHandle* file) override {
    if (Hit(Call::kOpen)) return FileStatus::kFailed;
    return FixedClockPlatform::OpenForRead(path, file);
  }
  FileStatus OpenForRead(const Folder& folder, const char* name, FileRole role,
                         FileHandle* file) override {
    if (Hit(Call::kOpen)) return FileStatus::kFailed;
    return FixedClockPlatform::OpenForRead(folder, name, role, file);
  }
  FileStatus OpenForUpdate(const Folder& folder, const char* name, UpdateIntent intent,
                           FileHandle* file) override {
    if (Hit(Call::kOpen)) return FileStatus::kFailed;
    return FixedClockPlatform::OpenForUpdate(folder, name, intent, file);
  }
  bool LockExclusive(FileHandle file) override {
    if (beforeLock) beforeLock();
    return !Hit(Call::kLock) && FixedClockPlatform::LockExclusive(file);
  }
  bool StillNamedBy(FileHandle file, const Folder& folder, const char* name) override {
    return !Hit(Call::kLock) && FixedClockPlatform::StillNamedBy(file, folder, name);
  }
  FileStatus CreateNew(const Folder& folder, const char* name, FileHandle* file) override {
    if (Hit(Call::kOpen)) return FileStatus::kFailed;
    return FixedClockPlatform::CreateNew(folder, name, file);
  }
  FileTrust Trust(FileHandle file, FileFacts* facts) override {
    *facts = FileFacts();
    return Hit(Call::kRead) ? FileTrust::kUnknown : FixedClockPlatform::Trust(file, facts);
  }
  std::int32_t Read(FileHandle file, void* buffer, std::int32_t size) override {
    if (!Hit(Call::kRead)) return FixedClockPlatform::Read(file, buffer, size);
    // A short read: half of what the system handed over.
    return fault_ == Fault::kShorten ? FixedClockPlatform::Read(file, buffer, size) / 2 : -1;
  }
  std::int32_t WriteAt(FileHandle file, std::int64_t offset, const void* data,
                       std::int32_t size) override {
    if (!Hit(Call::kWrite)) return FixedClockPlatform::WriteAt(file, offset, data, size);
    return fault_ == Fault::kShorten ? FixedClockPlatform::WriteAt(file, offset, data, size / 2)
                                     : 0;
  }
  bool Truncate(FileHandle file, std::int64_t size) override {
    return !Hit(Call::kTruncate) && FixedClockPlatform::Truncate(file, size);
  }
  bool Sync(FileHandle file) override {
    return !Hit(Call::kSync) && FixedClockPlatform::Sync(file);
  }
  bool SyncFolder(const Folder& folder) override {
    return !Hit(Call::kSync) && FixedClockPlatform::SyncFolder(folder);
  }
  // A failed close still releases the handle, as the systems do, and so
  // does a process that dies.
  bool Close(FileHandle file) override {
    const bool hit = Hit(Call::kClose);
    const bool closed = FixedClockPlatform::Close(file);
    return !hit && closed;
  }
  FileStatus DeleteLocked(FileHandle* file, const Folder& folder, const char* name) override {
    if (Hit(Call::kDelete)) return FileStatus::kFailed;
    return FixedClockPlatform::DeleteLocked(file, folder, name);
  }
  FileStatus Remove(const Folder& folder, const char* name) override {
    if (Hit(Call::kDelete)) return FileStatus::kFailed;
    return FixedClockPlatform::Remove(folder, name);
  }

 private:
  bool Hit(Call kind) {
    const int mine = ++counts_[static_cast<int>(kind)];
    const int any = ++counts_[static_cast<int>(Call::kAny)];
    if (fault_ == Fault::kCrash) {
      if (n_ != 0 && any == n_) dead_ = true;
      return dead_;
    }
    return mine == n_ && kind == kind_;
  }

  Call kind_ = Call::kOpen;
  int n_ = 0;
  Fault fault_ = Fault::kFail;
  bool dead_ = false;
  int counts_[9] = {};
};

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_SUPPORT_FAULT_PLATFORM_H_
