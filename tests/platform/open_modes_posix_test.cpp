// The emulated share modes, between threads and between processes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "store/credential_file.h"
#include "support/files.h"
#include "support/test_key.h"

namespace credstore {
namespace {

using test::Bytes;
using test::kTestKey;

enum class Mode { kRead, kWrite };
enum class Where { kThread, kProcess };

// Holds the file open, from another thread or a forked child, until
// destroyed.
class Holder {
 public:
  // Returns only once the holder has tried its open and reported back, so held() is settled and
  // the lock, if any, is in place before the test goes on. Pipes work the same between threads and
  // across a fork, so one lambda serves both cases.
  Holder(const std::string& path, Mode mode, Where where) : where_(where) {
    if (pipe(ready_) != 0 || pipe(release_) != 0) ADD_FAILURE() << "pipe";
    auto hold = [this, path, mode] {
      Platform& p = SystemPlatform();
      FileHandle h = kNoFile;
      const bool ok = mode == Mode::kRead ? p.OpenForSharedRead(path.c_str(), &h)
                                          : p.CreateExclusive(path.c_str(), &h);
      const char answer = ok ? 'y' : 'n';
      (void)!write(ready_[1], &answer, 1);
      // Blocks here, with the file open, until the destructor sends its byte.
      char c;
      (void)!read(release_[0], &c, 1);
      if (ok) p.Close(h);
    };
    if (where == Where::kThread) {
      thread_ = std::thread(hold);
    } else {
      child_ = fork();
      if (child_ == 0) {
        hold();
        // _exit ends the child without running the destructors and exit handlers it copied from
        // the test process; returning instead would carry on a second copy of the test run.
        _exit(0);
      }
    }
    char answer = 0;
    (void)!read(ready_[0], &answer, 1);
    held_ = answer == 'y';
  }
  ~Holder() {
    (void)!write(release_[1], "x", 1);
    // The release byte has gone out by now, so the holder can finish. The descriptors are closed
    // after this wait because a holding thread still uses them.
    if (thread_.joinable()) thread_.join();
    if (child_ > 0) waitpid(child_, nullptr, 0);
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) close(fd);
  }
  bool held() const { return held_; }

 private:
  Where where_;
  int ready_[2] = {-1, -1}, release_[2] = {-1, -1};
  std::thread thread_;
  // Stays -1 in thread mode, which makes the destructor skip waitpid.
  pid_t child_ = -1;
  bool held_ = false;
};

// Each test runs twice, once with the file held by a thread and once by a forked child, because a
// lock has to work in both settings.
class OpenModes : public ::testing::TestWithParam<Where> {
 protected:
  void SetUp() override {
    FillerRandom::Seed(1);
    BuildCredentialRecord("alice", "pw", "extra", &record_);
    ASSERT_EQ(WriteCredentialFile(SystemPlatform(), path_.c_str(), kTestKey, record_), 1);
    // Kept as the reference for showing that a refused write left the bytes alone.
    original_ = test::ReadAll(path_);
  }
  int Read() {
    char user[64], extra[64];
    std::uint8_t digest[16];
    return ReadCredentialFile(SystemPlatform(), path_.c_str(), kTestKey, user, 64, digest, extra,
                              64);
  }
  int Write() { return WriteCredentialFile(SystemPlatform(), path_.c_str(), kTestKey, record_); }

  test::TempDir dir_;
  // Built from dir_, so it must be declared after it: members are initialized in order of
  // declaration.
  std::string path_ = dir_.File("cred.bin");
  CredentialRecord record_;
  Bytes original_;
};

// Each refused call must come back at once: no waiting on a lock.
template <typename F>
int Quickly(F call) {
  // The steady clock is not moved by changes to the system time. One second is far more than a
  // refusal takes, yet short enough to expose a wait for the holder.
  const auto start = std::chrono::steady_clock::now();
  const int result = call();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  return result;
}

TEST_P(OpenModes, AWriterExcludesEveryone) {
  Holder writer(path_, Mode::kWrite, GetParam());
  ASSERT_TRUE(writer.held());
  // Taken after the writer's open, so whatever that open did to the contents is already included;
  // comparing with original_ would mix the two effects.
  const Bytes whileHeld = test::ReadAll(path_);
  EXPECT_EQ(Quickly([&] { return Read(); }), 0);
  EXPECT_EQ(Quickly([&] { return Write(); }), 0);
  EXPECT_EQ(Quickly([&] { return SystemPlatform().Delete(path_.c_str()) ? 1 : 0; }), 0);
  EXPECT_EQ(test::ReadAll(path_), whileHeld);
}

TEST_P(OpenModes, ReadersShareAndKeepWritersOut) {
  Holder reader(path_, Mode::kRead, GetParam());
  ASSERT_TRUE(reader.held());
  EXPECT_EQ(Read(), 1);
  EXPECT_EQ(Quickly([&] { return Write(); }), 0);
  // A create that truncated before it had the lock would report failure and still have destroyed
  // the credential, so the result alone is not enough.
  EXPECT_EQ(test::ReadAll(path_), original_) << "a refused create changed the file";
  EXPECT_EQ(Quickly([&] { return SystemPlatform().Delete(path_.c_str()) ? 1 : 0; }), 0);
  EXPECT_TRUE(test::Exists(path_));
}

TEST_P(OpenModes, ReleasedFileIsUsableAgain) {
  { Holder reader(path_, Mode::kRead, GetParam()); }
  // The holder above lived only inside its own braces, so its destructor has already closed the
  // file.
  EXPECT_EQ(Write(), 1);
  EXPECT_TRUE(SystemPlatform().Delete(path_.c_str()));
  EXPECT_FALSE(test::Exists(path_));
  // The file is gone by now, and deleting a missing file reports failure.
  EXPECT_FALSE(SystemPlatform().Delete(path_.c_str()));
}

INSTANTIATE_TEST_SUITE_P(Both, OpenModes, ::testing::Values(Where::kThread, Where::kProcess),
                         [](const auto& param) {
                           // gtest appends this to the test name, giving for example
                           // Both/OpenModes.AWriterExcludesEveryone/Threads.
                           return param.param == Where::kThread ? "Threads" : "Processes";
                         });

TEST(PosixFiles, NewFilesAreOwnerOnly) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  // A umask of 022 leaves the read bits for group and others: a file asked for with 0666 would end
  // up 0644. So 0600 can only come from the mode the code itself sets.
  const mode_t old = umask(022);
  CredentialRecord record;
  BuildCredentialRecord("alice", "pw", nullptr, &record);
  EXPECT_EQ(WriteCredentialFile(SystemPlatform(), path.c_str(), kTestKey, record), 1);
  // The umask belongs to the whole process, so it is restored before an ASSERT below could leave
  // the test early.
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PosixFiles, DescriptorsAreCloseOnExec) {
  test::TempDir dir;
  const std::string path = dir.File("f");
  test::WriteAll(path, Bytes(40, 1));
  FileHandle h = kNoFile;
  ASSERT_TRUE(SystemPlatform().OpenForSharedRead(path.c_str(), &h));
  // Without this flag, a program started by exec while the file is open would inherit the
  // descriptor and keep it open.
  EXPECT_TRUE(fcntl(static_cast<int>(h), F_GETFD) & FD_CLOEXEC);
  SystemPlatform().Close(h);
}

}  // namespace
}  // namespace credstore
