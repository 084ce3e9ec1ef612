// The tool's commands run in this process, over a platform of the test's:
// what a command does when another save lands between its read and its
// write.
#include "command.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>

#include "credstore/credstore.h"
#include "files.h"
#include "support/access.h"
#include "support/files.h"
#include "support/fixed_clock.h"

namespace credstore {
namespace {

// The system's services, but a save by someone else runs just before the
// command opens the file to write it.
class SaveLandsFirst final : public test::FixedClockPlatform {
 public:
  SaveLandsFirst() : FixedClockPlatform(1700000000) {}
  FileStatus OpenForUpdate(const Folder& folder, const char* name, UpdateIntent intent,
                           FileHandle* file) override {
    if (before) std::exchange(before, nullptr)();
    return FixedClockPlatform::OpenForUpdate(folder, name, intent, file);
  }
  std::function<void()> before;
};

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetCredentialFilePath(path_.c_str());
    tool::UseToolPlatform(&platform_);
  }
  void TearDown() override { tool::UseToolPlatform(nullptr); }

  // Runs `command` on the file while a save of bob lands between its read
  // and its write: the command writes nothing, and bob stays.
  void ExpectTheSaveStands(const tool::Command& command, const tool::Arguments& args) {
    ASSERT_EQ(SaveCredential("alice", "pw", "old"), 1);
    platform_.before = [] { ASSERT_EQ(SaveCredential("bob", "pw2", "new"), 1); };
    EXPECT_EQ(command.run(path_.c_str(), args), tool::kError);
    EXPECT_FALSE(platform_.before) << "the command wrote nothing";
    char user[40] = "", extra[40] = "";
    ASSERT_EQ(LoadCredential(user, sizeof user, extra, sizeof extra), 1) << GetCredentialStatus();
    EXPECT_STREQ(user, "bob") << "the save that landed was undone";
    EXPECT_STREQ(extra, "new");
    // With nothing in between, the same command goes through.
    EXPECT_EQ(command.run(path_.c_str(), args), tool::kSuccess);
    ASSERT_EQ(LoadCredential(user, sizeof user, extra, sizeof extra), 1) << GetCredentialStatus();
    EXPECT_STREQ(user, "bob");
  }

  test::TempDir dir_;
  std::string path_ = dir_.File("cred.bin");
  SaveLandsFirst platform_;
};

TEST_F(CommandTest, MigrateLeavesASaveMadeSinceItsRead) {
  ExpectTheSaveStands(tool::kMigrateCommand, tool::Arguments());
  EXPECT_EQ(test::ReadAll(path_).size(), 224u);
}

TEST_F(CommandTest, RekeyLeavesASaveMadeSinceItsRead) {
  const std::string key = dir_.File("format2.key");
  test::WriteAll(key, test::Bytes(32, 0x5a));
  ASSERT_TRUE(test::MakeOwnerOnly(key));
  ASSERT_EQ(SetCredentialKeyFile(key.c_str()), 1) << GetCredentialStatus();
  ASSERT_EQ(SetCredentialSaveFormat(CREDSTORE_FORMAT_2), 1);
  tool::Arguments args;
  args.fromKeyFile = key.c_str();
  ExpectTheSaveStands(tool::kRekeyCommand, args);
}

}  // namespace
}  // namespace credstore
