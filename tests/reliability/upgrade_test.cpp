// The verify that upgrades, over the fault platform: from a format-1 file
// and from a format-2 file below the policy, dying before every system
// call, failing every call, a power cut after each death, a save by
// another process between the read and the write, a folder that takes no
// new file and a full disk. Whatever happens the verify's answer is the
// password's, the file is the old credential or the upgraded one, never a
// third, and the next verify of the password works.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "api/operations.h"
#include "crypto/md5.h"
#include "store/credential_store.h"
#include "store/field_codec.h"
#include "store/format2_image.h"
#include "support/fault_platform.h"
#include "support/files.h"
#include "support/test_key.h"

namespace credstore {
namespace {

using test::Bytes;
using test::Call;
using test::Fault;
using test::kTestKey;

constexpr KdfParameters kPolicyKdf = {3, 19 * 1024, 1};

CredentialPolicy Policy(int saveFormat, const KdfParameters& kdf, bool upgrade) {
  CredentialPolicy p = {};
  p.size = sizeof p;
  p.saveFormat = saveFormat;
  p.savePasses = saveFormat > 1 ? kdf.passes : 0;
  p.saveMemoryKiB = saveFormat > 1 ? kdf.memoryKiB : 0;
  p.minimumFormat = 1;
  p.upgradeOnVerify = upgrade ? 1 : 0;
  return p;
}

std::pair<std::uint32_t, std::uint32_t> ThreadKdf() {
  std::uint32_t passes = 0, memory = 0;
  LoadThreadKdf(&passes, &memory);
  return {passes, memory};
}

class Upgrade : public ::testing::Test {
 protected:
  void SetUp() override { StoreCredentialFilePath(path_.c_str()); }
  void TearDown() override { Use(Policy(1, kDefaultKdf, false)); }

  static void Use(const CredentialPolicy& p) { ASSERT_EQ(SetPolicy(&p), 1); }
  static void Upgrading() { Use(Policy(2, kPolicyKdf, true)); }

  // The file's two starting points: format 1, and format 2 under the
  // default profile, below the policy's passes.
  Bytes Make(int format) {
    Use(format == 1 ? Policy(1, kDefaultKdf, false) : Policy(2, kDefaultKdf, false));
    std::filesystem::remove(path_);
    std::filesystem::remove(journal_);
    EXPECT_EQ(SaveCredentialOn(SystemPlatform(), kTestKey, "alice", "pw", "blue"), 1);
    Upgrading();
    return test::ReadAll(path_);
  }

  // What the folder holds now: "old" (the bytes before), "upgraded" (a
  // format-2 file at the policy of the same credential), or what else.
  std::string Now(const Bytes& old) {
    // A journal left by a death is the next call's to finish or undo.
    Use(Policy(2, kPolicyKdf, false));
    char userId[64] = "", extra[64] = "";
    const int loaded = LoadCredentialOn(SystemPlatform(), kTestKey, userId, 64, extra, 64);
    const int verified = VerifyCredentialOn(SystemPlatform(), kTestKey, "alice", "pw", nullptr);
    const int format = LastReadFormat();
    const auto kdf = ThreadKdf();
    Upgrading();
    const Bytes bytes = test::ReadAll(path_);
    if (loaded != 1 || verified != 1 || std::string(userId) != "alice" ||
        std::string(extra) != "blue") {
      return "a third: " + std::string(userId) + "/" + extra;
    }
    if (bytes == old) return "old";
    if (format == 2 && kdf == std::make_pair(kPolicyKdf.passes, kPolicyKdf.memoryKiB)) {
      return "upgraded";
    }
    return "a third credential file";
  }

  // The next verify of the password works, and leaves the file upgraded
  // (a journal a death left may stay: reads never write, the next save
  // finishes it).
  void NextVerifyWorks() {
    EXPECT_EQ(VerifyCredentialOn(SystemPlatform(), kTestKey, "alice", "pw", nullptr), 1);
    const int status = LoadThreadStatus();
    EXPECT_TRUE(status == CREDSTORE_STATUS_OK || status == CREDSTORE_STATUS_UPGRADED) << status;
    EXPECT_EQ(LastReadFormat(), 2);
    EXPECT_EQ(ThreadKdf(), std::make_pair(kPolicyKdf.passes, kPolicyKdf.memoryKiB));
  }

  test::TempDir dir_;
  std::string path_ = dir_.File("cred.bin");
  std::string journal_ = path_ + "-journal";
};

TEST_F(Upgrade, EveryCrashAndEveryFaultLeavesTheOldOrTheUpgraded) {
  test::FaultPlatform platform(1766400001);
  int points = 0;
  for (const int format : {1, 2}) {
    SCOPED_TRACE("format " + std::to_string(format));
    // The calls the read makes, kind by kind: a fault past them hits the
    // write, where the answer is still the password's.
    Make(format);
    Use(Policy(2, kPolicyKdf, false));
    platform.Arm(Call::kAny, 0, Fault::kCrash);
    ASSERT_EQ(VerifyCredentialOn(platform, kTestKey, "alice", "pw", nullptr), 1);
    int readCalls[9];
    for (int k = 0; k < 9; ++k) readCalls[k] = platform.Count(static_cast<Call>(k));

    const Bytes clean = Make(format);
    platform.Arm(Call::kAny, 0, Fault::kCrash);
    ASSERT_EQ(VerifyCredentialOn(platform, kTestKey, "alice", "pw", nullptr), 1);
    ASSERT_EQ(LoadThreadStatus(), CREDSTORE_STATUS_UPGRADED);
    EXPECT_EQ(Now(clean), "upgraded");
    const int calls = platform.Count(Call::kAny);
    ASSERT_GT(calls, readCalls[static_cast<int>(Call::kAny)]) << "the upgrade wrote nothing";

    for (int n = 1; n <= calls + 1; ++n) {
      SCOPED_TRACE("dies before call #" + std::to_string(n));
      ++points;
      const Bytes old = Make(format);
      platform.Arm(Call::kAny, n, Fault::kCrash);
      VerifyCredentialOn(platform, kTestKey, "alice", "pw", nullptr);
      const std::string now = Now(old);
      EXPECT_TRUE(now == "old" || now == "upgraded") << now;
      NextVerifyWorks();
    }
    for (Call kind : {Call::kOpen, Call::kLock, Call::kRead, Call::kWrite, Call::kTruncate,
                      Call::kSync, Call::kClose, Call::kDelete}) {
      Make(format);
      platform.Arm(kind, 0, Fault::kFail);
      VerifyCredentialOn(platform, kTestKey, "alice", "pw", nullptr);
      const int count = platform.Count(kind);
      for (int n = 1; n <= count; ++n) {
        SCOPED_TRACE("fails call #" + std::to_string(n) + " of kind " +
                     std::to_string(static_cast<int>(kind)));
        ++points;
        const Bytes old = Make(format);
        platform.Arm(kind, n, Fault::kFail);
        const int result = VerifyCredentialOn(platform, kTestKey, "alice", "pw", nullptr);
        const int status = LoadThreadStatus();
        const std::string now = Now(old);
        if (n > readCalls[static_cast<int>(kind)]) {
          // The read is done and matched: the write's fault is no answer.
          EXPECT_EQ(result, 1);
          EXPECT_TRUE(status == CREDSTORE_STATUS_UPGRADED ||
                      status == CREDSTORE_STATUS_UPGRADE_FAILED)
              << status;
        } else {
          EXPECT_NE(status, CREDSTORE_STATUS_NO_MATCH)
              << "a failed read said the password was wrong";
        }
        if (status == CREDSTORE_STATUS_UPGRADED) {
          EXPECT_EQ(now, "upgraded");
        } else if (status == CREDSTORE_STATUS_UPGRADE_FAILED && n < count) {
          // Failing before its last steps, a write puts back what it found.
          EXPECT_EQ(now, "old");
        } else {
          EXPECT_TRUE(now == "old" || now == "upgraded") << now;
        }
        NextVerifyWorks();
      }
    }
  }
  EXPECT_GT(points, 50);
}

// Dying before every call, then losing what a power cut may lose.
TEST_F(Upgrade, EveryPowerCutLeavesTheOldOrTheUpgraded) {
  test::FaultPlatform platform(1766400001);
  for (const int format : {1, 2}) {
    SCOPED_TRACE("format " + std::to_string(format));
    Make(format);
    platform.Track(dir_.path());
    platform.Arm(Call::kAny, 0, Fault::kCrash);
    ASSERT_EQ(VerifyCredentialOn(platform, kTestKey, "alice", "pw", nullptr), 1);
    const int calls = platform.Count(Call::kAny);
    for (int n = 1; n <= calls + 1; ++n) {
      for (const test::Loss loss : test::kLosses) {
        SCOPED_TRACE("power cut before call #" + std::to_string(n) + ", loss " +
                     std::to_string(static_cast<int>(loss)));
        const Bytes old = Make(format);
        platform.Track(dir_.path());
        platform.Arm(Call::kAny, n, Fault::kCrash);
        VerifyCredentialOn(platform, kTestKey, "alice", "pw", nullptr);
        platform.PowerCut(loss);
        const std::string now = Now(old);
        if (n > calls) {
          EXPECT_EQ(now, "upgraded") << "a finished upgrade was lost";
        } else {
          EXPECT_TRUE(now == "old" || now == "upgraded") << now;
        }
        NextVerifyWorks();
      }
    }
  }
}

// A save by another process between the verify's read and its write is
// kept: the write is given the bytes read, and they are gone.
TEST_F(Upgrade, ASaveSinceTheReadIsNeverUndone) {
  test::FaultPlatform platform(1766400001);
  for (const int format : {1, 2}) {
    SCOPED_TRACE("format " + std::to_string(format));
    Make(format);
    bool saved = false;
    platform.beforeUpdate = [&] {
      if (saved) return;
      saved = true;
      ASSERT_EQ(SaveCredentialOn(SystemPlatform(), kTestKey, "alice", "other", "red"), 1);
    };
    platform.Arm(Call::kAny, 0, Fault::kCrash);
    EXPECT_EQ(VerifyCredentialOn(platform, kTestKey, "alice", "pw", nullptr), 1);
    EXPECT_EQ(LoadThreadStatus(), CREDSTORE_STATUS_UPGRADE_FAILED);
    platform.beforeUpdate = nullptr;
    ASSERT_TRUE(saved) << "the write never opened the file";
    const Bytes other = test::ReadAll(path_);
    EXPECT_EQ(VerifyCredentialOn(SystemPlatform(), kTestKey, "alice", "pw", nullptr), 0);
    EXPECT_EQ(VerifyCredentialOn(SystemPlatform(), kTestKey, "alice", "other", nullptr), 1);
    EXPECT_EQ(LoadThreadStatus(), CREDSTORE_STATUS_OK) << "the other save is at the policy";
    EXPECT_EQ(test::ReadAll(path_), other);
    EXPECT_EQ(MatchUserIdAndExtraOn(SystemPlatform(), kTestKey, "alice", "red"), 1);
  }
}

// A folder that takes no new file gets the upgrade in place, without a
// journal. A file and folder that take no write, and a disk that takes no
// write (failing or cut short): the verify still says 1, the file stays
// as it was, and a later verify on a good disk upgrades it.
TEST_F(Upgrade, AReadOnlyFolderOrAFullDisk) {
  enum { kNoNewFiles, kReadOnly, kWritesFail, kWritesShort };
  for (const int format : {1, 2}) {
    // The opens the read makes: those after it are the write's.
    Make(format);
    Use(Policy(2, kPolicyKdf, false));
    test::FaultPlatform counting(1766400001);
    ASSERT_EQ(VerifyCredentialOn(counting, kTestKey, "alice", "pw", nullptr), 1);
    const int readOpens = counting.Count(Call::kOpen);
    for (const int disk : {kNoNewFiles, kReadOnly, kWritesFail, kWritesShort}) {
      SCOPED_TRACE("format " + std::to_string(format) + ", disk " + std::to_string(disk));
      test::FaultPlatform platform(1766400001);
      const Bytes old = Make(format);
      if (disk == kNoNewFiles) {
        platform.refuseNewFiles = true;
      } else if (disk == kReadOnly) {
        platform.failedOpen = FileStatus::kDenied;
        platform.ArmFrom(Call::kOpen, readOpens + 1, Fault::kFail);
      } else {
        platform.ArmFrom(Call::kWrite, 1, disk == kWritesFail ? Fault::kFail : Fault::kShorten);
      }
      EXPECT_EQ(VerifyCredentialOn(platform, kTestKey, "alice", "pw", nullptr), 1);
      EXPECT_FALSE(test::Exists(journal_));
      if (disk == kNoNewFiles) {
        EXPECT_EQ(LoadThreadStatus(), CREDSTORE_STATUS_UPGRADED);
        EXPECT_EQ(LastReadFormat(), 2);
        EXPECT_EQ(Now(old), "upgraded");
        continue;
      }
      EXPECT_EQ(LoadThreadStatus(), CREDSTORE_STATUS_UPGRADE_FAILED);
      // What the thread's read took: the file as it is.
      EXPECT_EQ(LastReadFormat(), format);
      EXPECT_EQ(test::ReadAll(path_), old);
      NextVerifyWorks();
    }
  }
}

// A crafted format-1 file with a text of 40 bytes (format 2 holds 39)
// verifies and is left byte for byte.
TEST_F(Upgrade, AFortyByteTextIsLeft) {
  const std::string forty(40, 'u');
  for (const bool inUserId : {true, false}) {
    SCOPED_TRACE(inUserId ? "user ID" : "extra text");
    std::uint8_t digest[kMd5DigestSize];
    Md5DigestOfText("pw", digest);
    CredentialRecord record;
    BuildCredentialRecordWithDigest(inUserId ? "" : "alice", digest, "", &record);
    std::uint8_t* field = inUserId ? record.userIdField : record.extraField;
    field[0] = 40;
    for (int i = 0; i < 40; ++i) field[2 * i + 1] = 'u';
    std::uint8_t image[kFileSize];
    SealCredentialImage(kTestKey, record, image);
    test::WriteAll(path_, Bytes(image, image + kFileSize));
    const Bytes before = test::ReadAll(path_);
    Upgrading();
    const char* userId = inUserId ? forty.c_str() : "alice";
    EXPECT_EQ(VerifyCredentialOn(SystemPlatform(), kTestKey, userId, "pw", nullptr), 1);
    EXPECT_EQ(LoadThreadStatus(), CREDSTORE_STATUS_UPGRADE_FAILED);
    EXPECT_EQ(LastReadFormat(), 1);
    EXPECT_EQ(ThreadKdf(), std::make_pair(0u, 0u));
    EXPECT_EQ(test::ReadAll(path_), before);
    EXPECT_EQ(VerifyCredentialOn(SystemPlatform(), kTestKey, userId, "wrong", nullptr), 0);
    EXPECT_EQ(test::ReadAll(path_), before);
  }
}

}  // namespace
}  // namespace credstore
