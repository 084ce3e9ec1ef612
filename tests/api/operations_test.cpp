// The six operations through the loaded library, as a host calls them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "api/loaded_api.h"
#include "support/files.h"
#include "support/hex.h"
#include "test_vectors.h"

namespace credstore {
namespace {

using test::Api;
using test::Bytes;

// Runs first in its process (ctest starts one per test): nothing set yet.
TEST(FreshLibrary, EveryFileOperationFailsBeforeAPathIsSet) {
  EXPECT_EQ(Api().DeleteCredentialFile(), 0);
  char userId[40] = "kept";
  char extra[40] = "x";
  EXPECT_EQ(Api().LoadCredential(userId, 40, extra, 40), 0);
  EXPECT_STREQ(userId, "");
  EXPECT_STREQ(extra, "");
  EXPECT_EQ(Api().SaveCredential("alice", "pw", nullptr), 0);
  EXPECT_EQ(Api().VerifyCredential("alice", "pw", nullptr), 0);
}

class Operations : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(Api().SetCredentialFilePath(path_.c_str()), nullptr); }

  struct Loaded {
    int result;
    std::string userId, extra;
  };
  static Loaded Load(int userIdCapacity = 100, int extraCapacity = 100) {
    char userId[100] = "untouched", extra[100] = "untouched";
    const int result = Api().LoadCredential(userId, userIdCapacity, extra, extraCapacity);
    return {result, userId, extra};
  }

  test::TempDir dir_;
  std::string path_ = dir_.File("cred.bin");
};

// The committed file that every build writes byte for byte (the internal
// golden test checks that) is read by the library a host loads: the .so
// and each of the DLLs read one another's files.
TEST_F(Operations, ReadsTheCommittedFile) {
  test::WriteAll(path_, test::FromHex(test::DataLines(k_credential_file_txt).at(0)));
  EXPECT_EQ(Api().VerifyCredential("alice", "correct horse", nullptr), 1);
  const Loaded loaded = Load();
  EXPECT_EQ(loaded.result, 1);
  EXPECT_EQ(loaded.userId, "alice");
  EXPECT_EQ(loaded.extra, "extra text");
}

TEST_F(Operations, PathSlot) {
  const char* slot = Api().SetCredentialFilePath("first");
  ASSERT_NE(slot, nullptr);
  EXPECT_STREQ(slot, "first");
  EXPECT_EQ(Api().SetCredentialFilePath("second"), slot);
  EXPECT_STREQ(slot, "second");

  const std::string longest(259, 'p');
  EXPECT_EQ(Api().SetCredentialFilePath(longest.c_str()), slot);
  EXPECT_EQ(std::string(slot), longest);
  EXPECT_EQ(Api().SetCredentialFilePath(std::string(260, 'q').c_str()), nullptr);
  EXPECT_EQ(Api().SetCredentialFilePath(nullptr), nullptr);
  EXPECT_EQ(std::string(slot), longest) << "a refused path changed the slot";

  EXPECT_EQ(Api().SetCredentialFilePath(""), slot);
  EXPECT_STREQ(slot, "");
  EXPECT_EQ(Api().SaveCredential("alice", "pw", nullptr), 0);
}

TEST_F(Operations, DeleteRemovesWhateverThePathNames) {
  EXPECT_EQ(Api().DeleteCredentialFile(), 0);
  test::WriteAll(path_, Bytes{'n', 'o', 't', ' ', 'o', 'u', 'r', 's'});
  EXPECT_NE(Api().DeleteCredentialFile(), 0);
  EXPECT_FALSE(test::Exists(path_));
  EXPECT_EQ(Api().DeleteCredentialFile(), 0);
}

TEST_F(Operations, ASecondPathLeavesTheFirstFileAlone) {
  ASSERT_EQ(Api().SaveCredential("alice", "pw", "one"), 1);
  const Bytes first = test::ReadAll(path_);
  const std::string second = dir_.File("second.bin");
  Api().SetCredentialFilePath(second.c_str());
  ASSERT_EQ(Api().SaveCredential("bob", "pw", "two"), 1);
  EXPECT_EQ(Load().userId, "bob");
  EXPECT_NE(Api().DeleteCredentialFile(), 0);
  EXPECT_EQ(test::ReadAll(path_), first);
}

struct Credential {
  std::string userId, password;
  const char* extra;  // null: none given
};

TEST_F(Operations, SaveThenLoadVerifyAndMatch) {
  const std::string max(39, 'm');
  const Credential kCases[] = {
      {"alice", "correct horse", "extra text"},
      {"alice", "pw", nullptr},
      {"", "", ""},
      {max, std::string(300, 'p'), max.c_str()},
      {"Mixed Case", "\xE4\xF6\xFC", "\xA9 2026"},
  };
  for (const Credential& c : kCases) {
    SCOPED_TRACE(c.userId);
    ASSERT_EQ(Api().SaveCredential(c.userId.c_str(), c.password.c_str(), c.extra), 1);
    const std::string extra = c.extra != nullptr ? c.extra : "";
    const Loaded loaded = Load();
    EXPECT_EQ(loaded.result, 1);
    EXPECT_EQ(loaded.userId, c.userId);
    EXPECT_EQ(loaded.extra, extra);

    char extraOut[8] = "junk";
    EXPECT_EQ(Api().VerifyCredential(c.userId.c_str(), c.password.c_str(), extraOut), 1);
    EXPECT_STREQ(extraOut, "") << "verify hands out no extra text";
    EXPECT_EQ(Api().VerifyCredential(c.userId.c_str(), (c.password + "x").c_str(), nullptr), 0);
    EXPECT_EQ(Api().VerifyCredential((c.userId + "x").c_str(), c.password.c_str(), nullptr), 0);

    EXPECT_EQ(Api().MatchUserIdAndExtra(c.userId.c_str(), extra.c_str()), 1);
    EXPECT_EQ(Api().MatchUserIdAndExtra(c.userId.c_str(), (extra + "x").c_str()), 0);
    EXPECT_EQ(Api().MatchUserIdAndExtra((c.userId + "x").c_str(), extra.c_str()), 0);
  }
}

TEST_F(Operations, ComparisonsAreCaseSensitive) {
  ASSERT_EQ(Api().SaveCredential("Alice", "pw", "Extra"), 1);
  EXPECT_EQ(Api().VerifyCredential("alice", "pw", nullptr), 0);
  EXPECT_EQ(Api().VerifyCredential("ALICE", "pw", nullptr), 0);
  EXPECT_EQ(Api().VerifyCredential("Alice", "PW", nullptr), 0);
  EXPECT_EQ(Api().MatchUserIdAndExtra("alice", "Extra"), 0);
  EXPECT_EQ(Api().MatchUserIdAndExtra("Alice", "extra"), 0);
}

TEST_F(Operations, NullTexts) {
  ASSERT_EQ(Api().SaveCredential(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(Load().userId, "");
  EXPECT_EQ(Api().VerifyCredential("", nullptr, nullptr), 1);
  EXPECT_EQ(Api().VerifyCredential(nullptr, "", nullptr), 0);
  EXPECT_EQ(Api().MatchUserIdAndExtra(nullptr, ""), 0);
  EXPECT_EQ(Api().MatchUserIdAndExtra("", nullptr), 0);
  EXPECT_EQ(Api().MatchUserIdAndExtra("", ""), 1);

  char extra[8] = "kept";
  EXPECT_EQ(Api().LoadCredential(nullptr, 10, extra, 8), 0);
  EXPECT_STREQ(extra, "kept") << "a refused load touched the extra buffer";
  char userId[8];
  EXPECT_EQ(Api().LoadCredential(userId, 8, nullptr, 8), 1);
}

TEST_F(Operations, CapacitiesDecideWhatIsCopied) {
  ASSERT_EQ(Api().SaveCredential("alice", "pw", "some extra"), 1);
  EXPECT_EQ(Load(3).result, 1);
  // A user ID that does not fit leaves the empty text, never stale bytes.
  EXPECT_EQ(Load(3).userId, "");
  EXPECT_EQ(Load(5).userId, "");
  EXPECT_EQ(Load(6).userId, "alice");
  EXPECT_EQ(Load(0).userId, "untouched");
  EXPECT_EQ(Load(-1).userId, "untouched");

  EXPECT_EQ(Load(100, 1).result, 1);
  EXPECT_EQ(Load(100, 1).extra, "");
  EXPECT_EQ(Load(100, 10).extra, "");
  EXPECT_EQ(Load(100, 11).extra, "some extra");
  EXPECT_EQ(Load(100, 0).extra, "untouched");
}

TEST_F(Operations, EmptyPasswordIsAPassword) {
  ASSERT_EQ(Api().SaveCredential("alice", "", nullptr), 1);
  EXPECT_EQ(Api().VerifyCredential("alice", "", nullptr), 1);
  EXPECT_EQ(Api().VerifyCredential("alice", nullptr, nullptr), 1);
  EXPECT_EQ(Api().VerifyCredential("alice", " ", nullptr), 0);
}

TEST_F(Operations, ADamagedBodyIsRefusedByEveryRead) {
  ASSERT_EQ(Api().SaveCredential("alice", "pw", "extra"), 1);
  const Bytes good = test::ReadAll(path_);
  for (std::size_t at : {32u, 100u, 207u}) {
    Bytes bad = good;
    bad[at] ^= 0x40;
    test::WriteAll(path_, bad);
    EXPECT_EQ(Load().result, 0) << at;
    EXPECT_EQ(Api().VerifyCredential("alice", "pw", nullptr), 0) << at;
    EXPECT_EQ(Api().MatchUserIdAndExtra("alice", "extra"), 0) << at;
  }
}

// Texts over 39 bytes would be stored empty while the save reports success;
// the save is refused instead and the file stays as it was.
TEST_F(Operations, TextsThatDoNotFitAreRefused) {
  ASSERT_EQ(Api().SaveCredential("alice", "pw", "extra"), 1);
  const Bytes before = test::ReadAll(path_);
  const std::string tooLong(40, 'l');
  EXPECT_EQ(Api().SaveCredential(tooLong.c_str(), "pw", "extra"), 0);
  EXPECT_EQ(Api().SaveCredential("alice", "pw", tooLong.c_str()), 0);
  EXPECT_EQ(Api().SaveCredential(std::string(5000, 'l').c_str(), "pw", nullptr), 0);
  EXPECT_EQ(test::ReadAll(path_), before);
  EXPECT_EQ(Api().VerifyCredential("", "pw", nullptr), 0);

  Api().DeleteCredentialFile();
  EXPECT_EQ(Api().SaveCredential(tooLong.c_str(), "pw", nullptr), 0);
  EXPECT_FALSE(test::Exists(path_)) << "a refused save created the file";
}

}  // namespace
}  // namespace credstore
