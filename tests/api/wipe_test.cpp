// Each operation wipes the secrets of its own frames before it returns:
// the record a parse decrypted, the stored and the typed password's
// digests of a verify. Against a copy of the library compiled with no
// optimisation, where the locals are every copy there is (an optimising
// compiler's temporaries are the export's scrub's, see stack_scrub_test),
// and with no export around the call, so no scrub hides a missing wipe.
// On Linux and in both Windows builds, under Wine.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/operations.h"
#include "crypto/md5.h"
#include "store/credential_store.h"
#include "support/files.h"
#include "support/secret_scan.h"
#include "support/stack_scan.h"
#include "support/test_key.h"

namespace credstore {
namespace {

using test::Bytes;

using test::kScanned;
using test::StackBelow;
using test::WipeBelow;
const char kPassword[] = "correct horse battery staple";
const char kTyped[] = "a wrong password";

using test::Found;
using test::Secret;

Bytes DigestOf(const char* text) {
  Bytes digest(kMd5DigestSize);
  Md5DigestOfText(text, digest.data());
  return digest;
}

char userIdOut[40], extraOut[40];

// Saves alice at `path`, which becomes the slot's path, in format 1: the
// file's bytes, and its record decrypted (what no call may leave behind).
bool SaveAlice(const std::string& path, Bytes* file, Bytes* record) {
  StoreCredentialFilePath(path.c_str());
  if (SaveCredentialOn(SystemPlatform(), test::kTestKey, "alice", kPassword, "team blue") != 1) {
    return false;
  }
  *file = test::ReadAll(path);
  record->assign(kRecordSize, 0);
  test::kTestKey.DecryptBuffer(file->data() + kHeaderSize, record->data(), kRecordSize);
  return true;
}

// Runs on a thread of its own, whose whole stack is mapped.
TEST(Wipes, EachOperationWipesItsOwnSecrets) {
  std::thread([] {
    test::TempDir dir;
    const std::string path = dir.File("cred.bin");
    Bytes file, record;
    ASSERT_TRUE(SaveAlice(path, &file, &record));
    const struct {
      const char* name;
      int (*call)();
      std::vector<Secret> secrets;
    } kCalls[] = {
        {"verify",
         [] {
           return VerifyCredentialOn(SystemPlatform(), test::kTestKey, "alice", kPassword, nullptr);
         },
         {{"the decrypted record", record}, {"the password's digest", DigestOf(kPassword)}}},
        {"verify, no match",
         [] {
           return 1 -
                  VerifyCredentialOn(SystemPlatform(), test::kTestKey, "alice", kTyped, nullptr);
         },
         {{"the decrypted record", record},
          {"the stored digest", DigestOf(kPassword)},
          {"the typed password's digest", DigestOf(kTyped)}}},
        {"load",
         [] {
           return LoadCredentialOn(SystemPlatform(), test::kTestKey, userIdOut, 40, extraOut, 40);
         },
         {{"the decrypted record", record}}},
        {"match",
         [] {
           return MatchUserIdAndExtraOn(SystemPlatform(), test::kTestKey, "alice", "team blue");
         },
         {{"the decrypted record", record}}},
    };
    // Each once first: a first call of a C library function goes through
    // the dynamic linker's lazy binding, which saves every register (and
    // what the test's own decryption left in them) on the stack.
    for (const auto& c : kCalls) c.call();
    Bytes stack(kScanned);
    for (const auto& c : kCalls) {
      SCOPED_TRACE(c.name);
      WipeBelow();
      const int result = c.call();
      StackBelow(stack.data());
      ASSERT_EQ(result, 1);
      EXPECT_EQ(Found(stack, c.secrets), "") << "left in dead stack by " << c.name;
    }
  }).join();
}

// A verify that upgrades the file to format 2 holds the record, the digest
// it seals again and the new image: each run from the format-1 file.
TEST(Wipes, TheUpgradingVerifyWipesWhatItHolds) {
#ifdef _WIN32
  GTEST_SKIP() << "unoptimised, Blowfish's last lanes (its L and R halves) stay in its dead "
                  "frame on Windows, where nothing deeper overwrites them; the export's deep "
                  "scrub clears them for a host (StackScrub.NoSecretSurvivesAPublicCall)";
#else
  std::thread([] {
    test::TempDir dir;
    const std::string path = dir.File("cred.bin");
    Bytes file, record;
    ASSERT_TRUE(SaveAlice(path, &file, &record));
    Bytes stack(kScanned);
    CredentialPolicy upgrading = {};
    upgrading.size = sizeof upgrading;
    upgrading.saveFormat = 2;
    upgrading.minimumFormat = 1;
    upgrading.upgradeOnVerify = 1;
    ASSERT_EQ(SetPolicy(&upgrading), 1);
    // Once first, for the dynamic linker's lazy binding (above).
    VerifyCredentialOn(SystemPlatform(), test::kTestKey, "alice", kPassword, nullptr);
    for (int run = 0; run < 2; ++run) {
      test::WriteAll(path, file);
      WipeBelow();
      const int result =
          VerifyCredentialOn(SystemPlatform(), test::kTestKey, "alice", kPassword, nullptr);
      StackBelow(stack.data());
      ASSERT_EQ(result, 1);
      ASSERT_EQ(LoadThreadStatus(), CREDSTORE_STATUS_UPGRADED);
      EXPECT_EQ(Found(stack, {{"the decrypted record", record},
                              {"the password's digest", DigestOf(kPassword)}}),
                "")
          << "left in dead stack by the upgrading verify";
    }
    upgrading.saveFormat = 1;
    upgrading.upgradeOnVerify = 0;
    ASSERT_EQ(SetPolicy(&upgrading), 1);
  }).join();
#endif
}

}  // namespace
}  // namespace credstore
