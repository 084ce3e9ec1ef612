// A public build (the library built with no key), loaded as a host loads
// it: every operation that needs a key says CREDSTORE_STATUS_NO_KEY until
// the installation has one; then it reads and writes what a keyed build
// does, with no change in the host. Beside it, linked in, the keyed tree's
// own store (the tests' key) makes and reads the files to compare.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "api/loaded_api.h"
#include "api/operations.h"
#include "credstore_installation.h"
#include "crypto/md5.h"
#include "store/credential_image.h"
#include "store/format2_image.h"
#include "support/access.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/key_ring.h"
#include "support/library_memory.h"
#include "support/test_key.h"
#include "test_vectors.h"

namespace credstore {
namespace {

using test::Api;
using test::Bytes;

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

class PublicBuild : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef _WIN32
    struct stat st;
    if (stat(CREDSTORE_INSTALLED_KEY_FILE, &st) == 0) {
      GTEST_SKIP() << "this machine has an installation key at " CREDSTORE_INSTALLED_KEY_FILE
                      ", which a public build takes";
    }
    unsetenv("CREDENTIALS_DIRECTORY");
#endif
    ASSERT_NE(Api().SetCredentialFilePath(path_.c_str()), nullptr);
  }
  void TearDown() override {
    Api().SetCredentialKeyFile(nullptr);
    Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_1);
  }

  // An owner-only key file holding `text`.
  std::string KeyFile(const std::string& name, const std::string& text) {
    const std::string at = dir_.File(name);
    test::WriteAll(at, Text(text));
    EXPECT_TRUE(test::MakeOwnerOnly(at));
    return at;
  }

  int Status() { return Api().GetCredentialStatus(); }

  test::TempDir dir_;
  std::string path_ = dir_.File("cred.bin");
};

// Every operation that needs a key, with the file it must leave alone.
void ExpectEveryOperationRefused(const std::string& path, int status) {
  const Bytes before = test::ReadAll(path);
  char userId[64] = "x", extra[64] = "x";
  EXPECT_EQ(Api().SaveCredential("bob", "pw", ""), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), status) << "save";
  EXPECT_EQ(Api().VerifyCredential("alice", "correct horse", nullptr), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), status) << "verify";
  EXPECT_EQ(Api().LoadCredential(userId, sizeof userId, extra, sizeof extra), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), status) << "load";
  EXPECT_STREQ(userId, "");
  EXPECT_STREQ(extra, "");
  char verifyExtra[8] = "x";
  EXPECT_EQ(Api().VerifyCredential("alice", "correct horse", verifyExtra), 0);
  EXPECT_STREQ(verifyExtra, "");
  EXPECT_EQ(Api().MatchUserIdAndExtra("alice", "extra text"), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), status) << "match";
  EXPECT_EQ(Api().MigrateCredentialFile(), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), status) << "migrate";
  EXPECT_EQ(test::ReadAll(path), before) << "a refused operation changed the file";
}

TEST_F(PublicBuild, NoKeyUntilTheInstallationHasOne) {
  const Bytes committed = test::FromHex(test::DataLines(k_credential_file_txt).at(0));
  test::WriteAll(path_, committed);
  ExpectEveryOperationRefused(path_, CREDSTORE_STATUS_NO_KEY);
  const std::string words = Api().DescribeCredentialStatus(CREDSTORE_STATUS_NO_KEY);
  EXPECT_NE(words.find(CREDSTORE_KEY_PLACES), std::string::npos) << words;
  EXPECT_NE(words.find("Installing the key"), std::string::npos) << words;
#ifndef _WIN32
  // systemd's credentials folder: a refused key is refused at every call,
  // and nothing of it is kept; once it is mended the next call takes it.
  const std::string credentials = dir_.File("credentials");
  ASSERT_EQ(mkdir(credentials.c_str(), 0700), 0);
  const std::string key = credentials + "/credstore-key";
  test::WriteAll(key, Text("zendopaxilum\n"));
  ASSERT_EQ(chmod(key.c_str(), 0644), 0);
  ASSERT_EQ(setenv("CREDENTIALS_DIRECTORY", credentials.c_str(), 1), 0);
  ExpectEveryOperationRefused(path_, CREDSTORE_STATUS_KEY_FILE_REFUSED);
  ASSERT_EQ(chmod(key.c_str(), 0400), 0);
  EXPECT_EQ(Api().VerifyCredential("alice", "correct horse", nullptr), 1);
  // Taken once: the key file gone, the process keeps its key.
  ASSERT_EQ(unlink(key.c_str()), 0);
  EXPECT_EQ(Api().VerifyCredential("alice", "correct horse", nullptr), 1);
#endif
  // A delete needs no key.
  EXPECT_EQ(Api().DeleteCredentialFile(), 1);
}

// The same letters give the same files: the keyed build's committed files
// of both formats read, and the public build's saves are the keyed
// build's bytes (format 1) or open under the keyed build's key (format 2).
TEST_F(PublicBuild, ReadsAndWritesWhatAKeyedBuildDoes) {
  ASSERT_EQ(Api().SetCredentialKeyFile(KeyFile("key", "zendopaxilum\n").c_str()), 1);
  test::WriteAll(path_, test::FromHex(test::DataLines(k_credential_file_txt).at(0)));
  EXPECT_EQ(Api().VerifyCredential("alice", "correct horse", nullptr), 1);
  test::WriteAll(path_, test::FromHex(test::DataLines(k_text_key_txt).at(4)));
  EXPECT_EQ(Api().VerifyCredential("alice", "correct horse", nullptr), 1) << Status();

  // Format 1: the keyed build's image for the clock of the save.
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_EQ(Api().SaveCredential("alice", "correct horse", "extra text"), 1);
  const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  const Bytes saved = test::ReadAll(path_);
  std::uint8_t digest[kMd5DigestSize];
  Md5DigestOfText("correct horse", digest);
  bool same = false;
  for (std::int64_t t = before; t <= after && !same; ++t) {
    Bytes keyed(kFileSize);
    SealFormat1Credential(test::kTestKey, static_cast<std::uint32_t>(t), "alice", digest,
                          "extra text", keyed.data());
    same = keyed == saved;
  }
  EXPECT_TRUE(same) << "the public build's format-1 file is not the keyed build's";

  // Format 2 both ways: the keyed tree's store opens the public build's
  // file, and the public build the keyed tree's.
  ASSERT_EQ(Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_2), 1);
  ASSERT_EQ(Api().SaveCredential("alice", "correct horse", "extra text"), 1);
  ASSERT_EQ(test::ReadAll(path_).size(), static_cast<std::size_t>(kFile2Size));
  ASSERT_NE(StoreCredentialFilePath(path_.c_str()), nullptr);
  EXPECT_EQ(VerifyCredentialOn(SystemPlatform(), test::kTestKey, "alice", "correct horse", nullptr),
            1);
  ASSERT_EQ(SetSaveFormat(2), 1);
  ASSERT_EQ(SaveCredentialOn(SystemPlatform(), test::kTestKey, "carol", "pw", ""), 1);
  EXPECT_EQ(Api().VerifyCredential("carol", "pw", nullptr), 1) << Status();
}

// A ring, newest first: old files read under the key they name, saves seal
// under the newest, a file under none of its keys is OTHER_KEY; format 1
// needs a 12-letter key.
TEST_F(PublicBuild, RingsRotateFormat2) {
  const std::string oldKey(64, 'a'), newKey(64, 'b'), other(64, 'c');
  ASSERT_EQ(Api().SetCredentialKeyFile(KeyFile("old", oldKey + "\n").c_str()), 1);
  ASSERT_EQ(Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_2), 1);
  ASSERT_EQ(Api().SaveCredential("alice", "pw", ""), 1);
  const Bytes underOld = test::ReadAll(path_);
  // Format 1 has no key in this ring.
  test::WriteAll(path_, test::FromHex(test::DataLines(k_credential_file_txt).at(0)));
  EXPECT_EQ(Api().VerifyCredential("alice", "correct horse", nullptr), 0);
  EXPECT_EQ(Status(), CREDSTORE_STATUS_NO_KEY);
  ASSERT_EQ(Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_1), 1);
  EXPECT_EQ(Api().SaveCredential("alice", "pw", ""), 0);
  EXPECT_EQ(Status(), CREDSTORE_STATUS_NO_KEY);

  const std::string ring = KeyFile("ring", "# newest first\n" + newKey + "\n" + oldKey + "\n");
  ASSERT_EQ(Api().SetCredentialKeyFile(ring.c_str()), 1);
  test::WriteAll(path_, underOld);
  EXPECT_EQ(Api().VerifyCredential("alice", "pw", nullptr), 1) << Status();
  ASSERT_EQ(Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_2), 1);
  ASSERT_EQ(Api().SaveCredential("alice", "pw", ""), 1);
  const Bytes underNew = test::ReadAll(path_);
  const test::Ring newest = test::Ring::Of(newKey);
  EXPECT_EQ(test::ToHex(underNew.data() + 88, kKeyIdSize),
            test::ToHex(newest->key(0).asGiven.id, kKeyIdSize))
      << "a save sealed under a key that is not the newest";
  EXPECT_EQ(Api().VerifyCredential("alice", "pw", nullptr), 1);

  ASSERT_EQ(Api().SetCredentialKeyFile(KeyFile("other", other + "\n").c_str()), 1);
  EXPECT_EQ(Api().VerifyCredential("alice", "pw", nullptr), 0);
  EXPECT_EQ(Status(), CREDSTORE_STATUS_OTHER_KEY);
  EXPECT_EQ(test::ReadAll(path_), underNew);
}

// The keys a key file gave are wiped when the host names another: no
// byte of them stays in the library's memory.
TEST_F(PublicBuild, NamingAnotherKeyFileLeavesNoCopyOfTheFirst) {
#ifdef _WIN32
  GTEST_SKIP() << "the scan reads /proc/self/maps";
#else
  Bytes first(32);
  for (int i = 0; i < 32; ++i) first[i] = static_cast<std::uint8_t>(0xa0 + i);
  const std::string hex = test::ToHex(first.data(), first.size());
  ASSERT_EQ(Api().SetCredentialKeyFile(KeyFile("first", hex + "\nzendopaxilum\n").c_str()), 1);
  ASSERT_EQ(Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_2), 1);
  ASSERT_EQ(Api().SaveCredential("alice", "pw", ""), 1);
  ASSERT_TRUE(test::InLibraryMemory(first)) << "the scan does not see the keys in use";
  const auto* schedule = reinterpret_cast<const std::uint8_t*>(&test::kTestKey);
  ASSERT_TRUE(test::InLibraryMemory(Bytes(schedule, schedule + 64)))
      << "the scan does not see format 1's key schedule";
  ASSERT_EQ(Api().SetCredentialKeyFile(KeyFile("second", std::string(64, 'd') + "\n").c_str()), 1);
  EXPECT_FALSE(test::InLibraryMemory(first));
  EXPECT_FALSE(test::InLibraryMemory(Text(hex.substr(0, 16))));
  EXPECT_FALSE(test::InLibraryMemory(Bytes(schedule, schedule + 64)))
      << "format 1's key schedule stayed";
#endif
}

}  // namespace
}  // namespace credstore
