// Holds a file open from another thread or another process, so tests can
// try the share modes against it.
#ifndef CREDSTORE_TESTS_PLATFORM_HOLDER_H_
#define CREDSTORE_TESTS_PLATFORM_HOLDER_H_

#include <future>
#include <memory>
#include <string>
#include <thread>

namespace credstore::test {

enum class HoldMode { kRead, kWrite };
enum class HoldFrom { kThread, kProcess };

// A child process running the hold_file helper; one implementation per
// platform (holder_posix.cpp, holder_win32.cpp).
class ChildHolder {
 public:
  // Starts the helper and waits until it reports whether its open worked.
  ChildHolder(const std::string& path, HoldMode mode);
  // Tells the helper to close the file and waits for it to exit.
  ~ChildHolder();
  ChildHolder(const ChildHolder&) = delete;
  ChildHolder& operator=(const ChildHolder&) = delete;
  bool held() const { return held_; }

 private:
  struct Process;
  std::unique_ptr<Process> process_;
  bool held_ = false;
};

// Opens `path` with the system platform, reports through `opened`, and
// keeps the file open until `release` is set.
void HoldFile(const std::string& path, HoldMode mode, std::promise<bool>& opened,
              std::shared_future<void> release);

class Holder {
 public:
  Holder(const std::string& path, HoldMode mode, HoldFrom from) {
    if (from == HoldFrom::kProcess) {
      child_ = std::make_unique<ChildHolder>(path, mode);
      held_ = child_->held();
      return;
    }
    std::promise<bool> opened;
    std::future<bool> result = opened.get_future();
    thread_ = std::thread([path, mode, &opened, release = release_.get_future().share()] {
      HoldFile(path, mode, opened, release);
    });
    held_ = result.get();
  }
  ~Holder() {
    if (thread_.joinable()) {
      release_.set_value();
      thread_.join();
    }
  }
  bool held() const { return held_; }

 private:
  std::promise<void> release_;
  std::thread thread_;
  std::unique_ptr<ChildHolder> child_;
  bool held_ = false;
};

}  // namespace credstore::test

#endif  // CREDSTORE_TESTS_PLATFORM_HOLDER_H_
