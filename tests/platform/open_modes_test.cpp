// The share modes between threads and between processes: a writer excludes
// everyone, readers share, and a refused open fails at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/holder.h"
#include "platform/platform.h"
#include "store/credential_store.h"
#include "support/credential_file.h"
#include "support/files.h"
#include "support/test_key.h"

namespace credstore {
namespace {

using test::Bytes;
using test::Holder;
using test::HoldFrom;
using test::HoldMode;
using test::kTestKey;

class OpenModes : public ::testing::TestWithParam<HoldFrom> {
 protected:
  void SetUp() override {
    FillerRandom::Seed(1);
    BuildCredentialRecord("alice", "pw", "extra", &record_);
    ASSERT_EQ(Write(), 1);
    original_ = test::ReadAll(path_);
  }
  int Read() {
    char user[64], extra[64];
    std::uint8_t digest[16];
    return test::ReadCredentialFile(SystemPlatform(), path_.c_str(), kTestKey, user, 64, digest,
                                    extra, 64);
  }
  int Write() {
    return test::WriteCredentialFile(SystemPlatform(), path_.c_str(), kTestKey, record_) ==
           Status::kOk;
  }
  int Delete() { return DeleteCredentialFileAt(SystemPlatform(), path_.c_str()) == Status::kOk; }

  // A refused call must come back at once: nothing waits on the holder.
  template <typename F>
  static int Quickly(F call) {
    // Timed with the steady clock, which changes to the system time do not move. The limit of one
    // second is generous for a refusal but would expose a wait.
    const auto start = std::chrono::steady_clock::now();
    const int result = call();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    return result;
  }

  test::TempDir dir_;
  // Must follow dir_, because members are initialized in order of declaration and this one uses
  // it.
  std::string path_ = dir_.File("cred.bin");
  CredentialRecord record_;
  Bytes original_;
};

TEST_P(OpenModes, AWriterExcludesEveryone) {
  Holder writer(path_, HoldMode::kWrite, GetParam());
  ASSERT_TRUE(writer.held());
  // The holder truncates the file as it opens it for writing, so the contents to preserve are
  // those found now, not original_.
  const Bytes whileHeld = test::ReadAll(path_);
  EXPECT_EQ(Quickly([&] { return Read(); }), 0);
  EXPECT_EQ(Quickly([&] { return Write(); }), 0);
  EXPECT_EQ(Quickly([&] { return Delete(); }), 0);
  EXPECT_EQ(test::ReadAll(path_), whileHeld);
}

TEST_P(OpenModes, ReadersShareAndKeepWritersOut) {
  Holder reader(path_, HoldMode::kRead, GetParam());
  ASSERT_TRUE(reader.held());
  EXPECT_EQ(Read(), 1);
  EXPECT_EQ(Quickly([&] { return Write(); }), 0);
  // Guards the order of steps in a save: if it changed the contents before getting its lock, the
  // reader would lose the data although the save was refused.
  EXPECT_EQ(test::ReadAll(path_), original_) << "a refused create changed the file";
  EXPECT_EQ(Quickly([&] { return Delete(); }), 0);
  EXPECT_TRUE(test::Exists(path_));
}

TEST_P(OpenModes, AReleasedFileIsFreeAgain) {
  { Holder reader(path_, HoldMode::kRead, GetParam()); }
  { Holder writer(path_, HoldMode::kWrite, GetParam()); }
  // Both holders were destroyed at their closing braces. The second one truncated the file, so
  // this save also shows that an emptied file can be written again.
  EXPECT_EQ(Write(), 1);
  EXPECT_EQ(Delete(), 1);
  EXPECT_FALSE(test::Exists(path_));
  // With the file already gone, a delete ends in a status other than kOk.
  EXPECT_EQ(Delete(), 0);
}

// Two saves of ours exclude each other as they exclude the older
// protocol's: while one holds the file, another is refused at once.
TEST(OwnWriters, ExcludeEachOther) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  CredentialRecord record;
  BuildCredentialRecord("alice", "pw", "", &record);
  Platform& platform = SystemPlatform();
  ASSERT_EQ(test::WriteCredentialFile(platform, path.c_str(), kTestKey, record), Status::kOk);
  ScopedFolder folder(platform);
  char name[kNameCapacity];
  ASSERT_EQ(platform.OpenFolder(path.c_str(), folder.out(), name, nullptr, 0), FileStatus::kOk);
  ScopedFile held(platform);
  ASSERT_EQ(platform.OpenForUpdate(folder.get(), name, UpdateIntent::kExisting, held.out()),
            FileStatus::kOk);
  ASSERT_TRUE(platform.LockExclusive(held.get()));
  EXPECT_EQ(test::WriteCredentialFile(platform, path.c_str(), kTestKey, record), Status::kHeld);
  EXPECT_EQ(DeleteCredentialFileAt(platform, path.c_str()), Status::kHeld);
}

INSTANTIATE_TEST_SUITE_P(Both, OpenModes, ::testing::Values(HoldFrom::kThread, HoldFrom::kProcess),
                         [](const auto& param) {
                           // The returned word becomes the end of the test's name, so a failure
                           // shows which kind of holder was in use.
                           return param.param == HoldFrom::kThread ? "Threads" : "Processes";
                         });

}  // namespace
}  // namespace credstore
