// The system's services with one call made to fail, or to move fewer bytes
// than asked: exactly the Nth call of one kind.
#ifndef CREDSTORE_TESTS_SUPPORT_FAULT_PLATFORM_H_
#define CREDSTORE_TESTS_SUPPORT_FAULT_PLATFORM_H_

#include "support/fixed_clock.h"

namespace credstore::test {

enum class Call { kOpen, kRead, kWrite, kClose, kDelete };
enum class Fault { kFail, kShorten };

class FaultPlatform final : public FixedClockPlatform {
 public:
  using FixedClockPlatform::FixedClockPlatform;

  // Makes call number `n` (from 1) of `kind` misbehave; n = 0 arms nothing.
  // Resets every count.
  void Arm(Call kind, int n, Fault fault) {
    kind_ = kind;
    n_ = n;
    fault_ = fault;
    for (int& c : counts_) c = 0;
  }
  int Count(Call kind) const { return counts_[static_cast<int>(kind)]; }

  bool OpenForSharedRead(const char* path, FileHandle* file) override {
    return !Hit(Call::kOpen) && FixedClockPlatform::OpenForSharedRead(path, file);
  }
  bool CreateExclusive(const char* path, FileHandle* file) override {
    return !Hit(Call::kOpen) && FixedClockPlatform::CreateExclusive(path, file);
  }
  std::int32_t Read(FileHandle file, void* buffer, std::int32_t size) override {
    if (!Hit(Call::kRead)) return FixedClockPlatform::Read(file, buffer, size);
    // A short read: half of what the system handed over.
    return fault_ == Fault::kShorten ? FixedClockPlatform::Read(file, buffer, size) / 2 : 0;
  }
  std::int32_t Write(FileHandle file, const void* data, std::int32_t size) override {
    if (!Hit(Call::kWrite)) return FixedClockPlatform::Write(file, data, size);
    return fault_ == Fault::kShorten ? FixedClockPlatform::Write(file, data, size / 2) : 0;
  }
  // A failed close still releases the handle, as the systems do.
  bool Close(FileHandle file) override {
    const bool closed = FixedClockPlatform::Close(file);
    return !Hit(Call::kClose) && closed;
  }
  bool Delete(const char* path) override {
    return !Hit(Call::kDelete) && FixedClockPlatform::Delete(path);
  }

 private:
  bool Hit(Call kind) { return ++counts_[static_cast<int>(kind)] == n_ && kind == kind_; }

  Call kind_ = Call::kOpen;
  int n_ = 0;
  Fault fault_ = Fault::kFail;
  int counts_[5] = {};
};

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_SUPPORT_FAULT_PLATFORM_H_
