// The tool's commands run in this process, over a platform of the test's:
// what a command does when another save lands between its read and its
// write.
#include "command.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "credstore/credstore.h"
#include "files.h"
#include "output.h"
#include "store/status.h"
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
  void ExpectTheSaveStands(const tool::Command& command, std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    const tool::Invocation run = {path_.c_str(), false, static_cast<int>(argv.size()), argv.data()};
    ASSERT_EQ(SaveCredential("alice", "pw", "old"), 1);
    platform_.before = [] { ASSERT_EQ(SaveCredential("bob", "pw2", "new"), 1); };
    EXPECT_EQ(command.main(command, run), tool::kError);
    EXPECT_FALSE(platform_.before) << "the command wrote nothing";
    char user[40] = "", extra[40] = "";
    ASSERT_EQ(LoadCredential(user, sizeof user, extra, sizeof extra), 1) << GetCredentialStatus();
    EXPECT_STREQ(user, "bob") << "the save that landed was undone";
    EXPECT_STREQ(extra, "new");
    // With nothing in between, the same command goes through.
    EXPECT_EQ(command.main(command, run), tool::kSuccess);
    ASSERT_EQ(LoadCredential(user, sizeof user, extra, sizeof extra), 1) << GetCredentialStatus();
    EXPECT_STREQ(user, "bob");
  }

  test::TempDir dir_;
  std::string path_ = dir_.File("cred.bin");
  SaveLandsFirst platform_;
};

TEST_F(CommandTest, MigrateLeavesASaveMadeSinceItsRead) {
  ExpectTheSaveStands(tool::kMigrateCommand, {});
  EXPECT_EQ(test::ReadAll(path_).size(), 224u);
}

TEST_F(CommandTest, RekeyLeavesASaveMadeSinceItsRead) {
  const std::string key = dir_.File("format2.key");
  test::WriteAll(key, test::Bytes(32, 0x5a));
  ASSERT_TRUE(test::MakeOwnerOnly(key));
  ASSERT_EQ(SetCredentialKeyFile(key.c_str()), 1) << GetCredentialStatus();
  ASSERT_EQ(SetCredentialSaveFormat(CREDSTORE_FORMAT_2), 1);
  ExpectTheSaveStands(tool::kRekeyCommand, {"--from-key-file", key});
}

// What the tool shows of a text: the code points that steer a terminal or
// hide (C1 controls and the invisible format characters) escaped, in the
// terminal's form and in JSON, and their neighbours as they are.
// A status a command can meet is said in words, never as a bare number: a
// status the header gains fails here until the tool has its words (or a
// reason below why no command meets it).
TEST(OutputTest, EveryStatusACommandMeetsHasWords) {
  const int unworded[] = {
      CREDSTORE_STATUS_OK,
      CREDSTORE_STATUS_TEXT_TRUNCATED,      // the tool's buffers take the longest texts
      CREDSTORE_STATUS_NO_PATH,             // every command sets its path first
      CREDSTORE_STATUS_USER_ID_TOO_LONG,    // refused before the call, as a usage error
      CREDSTORE_STATUS_EXTRA_TOO_LONG,      // the same
      CREDSTORE_STATUS_NO_MATCH,            // exit 1 without a message
      CREDSTORE_STATUS_JOURNAL_IN_THE_WAY,  // ExplainJournalInTheWay's paragraph
      CREDSTORE_STATUS_INVALID_ARGUMENT,    // the tool passes no null and no unknown number
  };
  for (int status = 0; status < kStatusCount; ++status) {
    const bool worded =
        std::find(std::begin(unworded), std::end(unworded), status) == std::end(unworded);
    EXPECT_EQ(tool::Words("/x", status).rfind("failed (status", 0) != 0, worded)
        << "status " << status;
  }
}

TEST(OutputTest, InvisibleAndSteeringCodePointsAreEscaped) {
  const struct {
    const char* utf8;
    const char* shown;  // Printable
    const char* json;   // Json, without the quotes
  } kCases[] = {
      {"\xc2\x85", "\\xC2\\x85", "\\u0085"},             // U+0085, a C1 control
      {"\xc2\xa0", "\xc2\xa0", "\xc2\xa0"},              // U+00A0, shown
      {"\xe2\x80\x8a", "\xe2\x80\x8a", "\xe2\x80\x8a"},  // U+200A, a space
      {"\xe2\x80\x8b", "\\xE2\\x80\\x8B", "\\u200b"},    // zero width space
      {"\xe2\x80\x8f", "\\xE2\\x80\\x8F", "\\u200f"},    // right-to-left mark
      {"\xe2\x80\x90", "\xe2\x80\x90", "\xe2\x80\x90"},  // U+2010, a hyphen
      {"\xe2\x80\xa7", "\xe2\x80\xa7", "\xe2\x80\xa7"},  // U+2027
      {"\xe2\x80\xa8", "\\xE2\\x80\\xA8", "\\u2028"},    // line separator
      {"\xe2\x80\xae", "\\xE2\\x80\\xAE", "\\u202e"},    // right-to-left override
      {"\xe2\x80\xaf", "\xe2\x80\xaf", "\xe2\x80\xaf"},  // U+202F, a space
      {"\xe2\x81\x9f", "\xe2\x81\x9f", "\xe2\x81\x9f"},  // U+205F, a space
      {"\xe2\x81\xa0", "\\xE2\\x81\\xA0", "\\u2060"},    // word joiner
      {"\xe2\x81\xa9", "\\xE2\\x81\\xA9", "\\u2069"},    // pop directional isolate
      {"\xe2\x81\xaa", "\xe2\x81\xaa", "\xe2\x81\xaa"},  // U+206A
      {"\xef\xbb\xbe", "\xef\xbb\xbe", "\xef\xbb\xbe"},  // U+FEFE
      {"\xef\xbb\xbf", "\\xEF\\xBB\\xBF", "\\ufeff"},    // byte order mark
  };
  for (const auto& c : kCases) {
    const std::string text = std::string("a") + c.utf8 + "b";
    EXPECT_EQ(tool::Printable(text.c_str()), std::string("a") + c.shown + "b") << c.json;
    EXPECT_EQ(tool::Json(text.c_str()), std::string("\"a") + c.json + "b\"") << c.json;
  }
}

}  // namespace
}  // namespace credstore
