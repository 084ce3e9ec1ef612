// The operations over substitute platforms: what a host cannot arrange.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "api/operations.h"
#include "crypto/md5.h"
#include "support/credential_file.h"
#include "support/fault_platform.h"
#include "support/files.h"
#include "support/fixed_clock.h"
#include "support/hex.h"
#include "support/test_key.h"
#include "test_vectors.h"

namespace credstore {
namespace {

using test::Bytes;
using test::kTestKey;

TEST(Operations, SavesInOneSecondOnManyThreadsAreIdentical) {
  test::CapturingPlatform platform(1766400000);
  StoreCredentialFilePath("unused");
  Bytes reference;
  test::CapturingPlatform::sink = &reference;
  ASSERT_EQ(SaveCredentialOn(platform, kTestKey, "alice", "pw", "extra"), 1);
  ASSERT_EQ(reference.size(), 208u);

  constexpr int kThreads = 8;
  std::vector<Bytes> files(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      test::CapturingPlatform::sink = &files[static_cast<std::size_t>(t)];
      for (int i = 0; i < 200; ++i) {
        if (SaveCredentialOn(platform, kTestKey, "alice", "pw", "extra") != 1) return;
        if (files[static_cast<std::size_t>(t)] != reference) return;
      }
    });
  }
  for (auto& t : threads) t.join();
  for (const Bytes& f : files) EXPECT_EQ(f, reference);

  platform.Set(1766400001);
  Bytes later;
  test::CapturingPlatform::sink = &later;
  ASSERT_EQ(SaveCredentialOn(platform, kTestKey, "alice", "pw", "extra"), 1);
  EXPECT_NE(later, reference);
}

// A stored digest that differs from the password's in any one byte, the
// last included, does not verify: the whole digest is compared.
TEST(Operations, EveryByteOfTheDigestCounts) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  StoreCredentialFilePath(path.c_str());
  std::uint8_t digest[kMd5DigestSize];
  Md5DigestOfText("pw", digest);
  test::FixedClockPlatform clock(1766400000);
  for (int at : {0, 7, 8, 15}) {
    SCOPED_TRACE(at);
    std::uint8_t other[kMd5DigestSize];
    std::memcpy(other, digest, sizeof other);
    other[at] ^= 1;
    CredentialRecord record;
    BuildCredentialRecordWithDigest("alice", other, "", &record);
    ASSERT_EQ(test::WriteCredentialFile(clock, path.c_str(), kTestKey, record), Status::kOk);
    EXPECT_EQ(VerifyCredentialOn(clock, kTestKey, "alice", "pw", nullptr), 0);
    EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kNoMatch));
  }
  CredentialRecord record;
  BuildCredentialRecordWithDigest("alice", digest, "", &record);
  ASSERT_EQ(test::WriteCredentialFile(clock, path.c_str(), kTestKey, record), Status::kOk);
  EXPECT_EQ(VerifyCredentialOn(clock, kTestKey, "alice", "pw", nullptr), 1);
}

// The committed file was written by this library with the test key, the
// fixed second and the texts below; every build must write exactly it and
// read it back, so files move between Linux and Windows.
class GoldenFile : public ::testing::Test {
 protected:
  static constexpr std::int64_t kSecond = 1766400000;
  static Bytes Golden() {
    for (const std::string& line : test::DataLines(k_credential_file_txt))
      return test::FromHex(line);
    return {};
  }
};

TEST_F(GoldenFile, WriterProducesTheCommittedBytes) {
  test::CapturingPlatform platform(kSecond);
  Bytes written;
  test::CapturingPlatform::sink = &written;
  StoreCredentialFilePath("unused");
  ASSERT_EQ(SaveCredentialOn(platform, kTestKey, "alice", "correct horse", "extra text"), 1);
  const Bytes golden = Golden();
  EXPECT_EQ(test::ToHex(written.data(), written.size()), test::ToHex(golden.data(), golden.size()));
}

TEST_F(GoldenFile, ReaderAcceptsTheCommittedBytes) {
  test::TempDir dir;
  const std::string path = dir.File("golden.bin");
  test::WriteAll(path, Golden());
  StoreCredentialFilePath(path.c_str());
  EXPECT_EQ(VerifyCredentialOn(SystemPlatform(), kTestKey, "alice", "correct horse", nullptr), 1);
  EXPECT_EQ(MatchUserIdAndExtraOn(SystemPlatform(), kTestKey, "alice", "extra text"), 1);
}

class ForeignFiles : public ::testing::Test {
 protected:
  void SetUp() override { StoreCredentialFilePath(path_.c_str()); }
  // Writes `record` as a file the way another writer might have.
  void Write(const CredentialRecord& record) {
    ASSERT_EQ(test::WriteCredentialFile(SystemPlatform(), credentialFilePath, kTestKey, record),
              Status::kOk);
  }
  test::TempDir dir_;
  std::string path_ = dir_.File("cred.bin");
};

TEST_F(ForeignFiles, EmptyFieldsStillRead) {
  CredentialRecord record;
  BuildCredentialRecord(std::string(45, 'u').c_str(), "pw", std::string(45, 'e').c_str(), &record);
  Write(record);
  EXPECT_EQ(VerifyCredentialOn(SystemPlatform(), kTestKey, "", "pw", nullptr), 1);
  EXPECT_EQ(MatchUserIdAndExtraOn(SystemPlatform(), kTestKey, "", ""), 1);
  char userId[8] = "x";
  EXPECT_EQ(LoadCredentialOn(SystemPlatform(), kTestKey, userId, 8, nullptr, 0), 1);
  EXPECT_STREQ(userId, "");
}

TEST_F(ForeignFiles, UndecodableCountsLeaveTheLocalBuffersEmpty) {
  CredentialRecord record;
  BuildCredentialRecord("alice", "pw", "extra", &record);
  record.userIdField[0] = 60;  // no encoder writes this
  record.extraField[0] = 41;
  Write(record);
  EXPECT_EQ(VerifyCredentialOn(SystemPlatform(), kTestKey, "alice", "pw", nullptr), 0);
  EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kOtherKey)) << "fields no encoder wrote";
  EXPECT_EQ(VerifyCredentialOn(SystemPlatform(), kTestKey, "", "pw", nullptr), 1);
  EXPECT_EQ(MatchUserIdAndExtraOn(SystemPlatform(), kTestKey, "", ""), 1);
  // Load hands out no noise: such fields are what another key gives.
  char userId[100] = "kept", extra[100] = "kept";
  EXPECT_EQ(LoadCredentialOn(SystemPlatform(), kTestKey, userId, 100, extra, 100), 0);
  EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kOtherKey));
  EXPECT_STREQ(userId, "") << "a user ID the decoder refused left the buffer unterminated";
  EXPECT_STREQ(extra, "");
}

// What Load takes as a field a file could hold: a length byte of 0 to 39
// or 128 to 255 (the empty text) with a last byte of 0, or 40, read as it
// stands to the field's last byte. Anything else, in either field, is
// refused as what another key gives.
TEST_F(ForeignFiles, LoadTakesOnlyFieldsAFileCouldHold) {
  const struct {
    int length;
    std::uint8_t last;
    const char* loads;  // the text, or nullptr for OTHER_KEY
  } kCases[] = {
      {0, 0, ""},   {39, 0, "39"}, {40, 'x', "40"}, {41, 0, nullptr},  {127, 0, nullptr},
      {128, 0, ""}, {255, 0, ""},  {5, 1, nullptr}, {128, 7, nullptr},
  };
  for (const bool extraField : {false, true}) {
    for (const auto& c : kCases) {
      SCOPED_TRACE(std::string(extraField ? "extra text" : "user ID") + ", length " +
                   std::to_string(c.length) + ", last byte " + std::to_string(c.last));
      CredentialRecord record;
      BuildCredentialRecord(std::string(39, 'x').c_str(), "pw", std::string(39, 'x').c_str(),
                            &record);
      std::uint8_t* field = extraField ? record.extraField : record.userIdField;
      field[0] = static_cast<std::uint8_t>(c.length);
      for (int i = 1; i < kFieldSize; i += 2) field[i] = 'x';
      field[kFieldSize - 1] = c.last;
      Write(record);
      char userId[64] = "kept", extra[64] = "kept";
      const int loaded = LoadCredentialOn(SystemPlatform(), kTestKey, userId, 64,
                                          extraField ? extra : nullptr, 64);
      const std::string text = extraField ? extra : userId;
      if (c.loads == nullptr) {
        EXPECT_EQ(loaded, 0);
        EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kOtherKey));
        EXPECT_STREQ(userId, "");
        EXPECT_EQ(text, "");
      } else {
        EXPECT_EQ(loaded, 1);
        const std::size_t n = std::string(c.loads).empty() ? 0 : std::stoul(c.loads);
        EXPECT_EQ(text, std::string(n, 'x'));
      }
    }
  }
}

// A file whose extra field does not decode is another key's, whichever
// buffers a load is given: the verdict is the file's, not the call's.
TEST_F(ForeignFiles, LoadJudgesBothFieldsWhateverTheBuffers) {
  CredentialRecord record;
  BuildCredentialRecord("alice", "pw", "extra", &record);
  record.extraField[0] = 41;  // no encoder writes this
  Write(record);
  char userId[64], extra[64];
  const struct {
    const char* what;
    std::int32_t userIdCapacity;
    char* extraOut;
    std::int32_t extraCapacity;
  } kCases[] = {
      {"both buffers", 64, extra, 64},
      {"no extra buffer", 64, nullptr, 0},
      {"no extra buffer, a capacity given", 64, nullptr, 64},
      {"an extra buffer of capacity 0", 64, extra, 0},
      {"a user-ID buffer of capacity 1", 1, nullptr, 0},
      {"a user-ID buffer of capacity 0", 0, extra, 64},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::strcpy(userId, "kept");
    std::strcpy(extra, "kept");
    EXPECT_EQ(LoadCredentialOn(SystemPlatform(), kTestKey, userId, c.userIdCapacity, c.extraOut,
                               c.extraCapacity),
              0);
    EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kOtherKey));
    if (c.userIdCapacity >= 1) {
      EXPECT_STREQ(userId, "");
    }
  }
}

// A verify or match that does not match reads the file once, whether the
// fields tell a wrong password or another key.
TEST_F(ForeignFiles, AMismatchIsOneRead) {
  CredentialRecord record;
  BuildCredentialRecord("alice", "pw", "extra", &record);
  Write(record);
  test::FaultPlatform counting(1766400000);
  const struct {
    const char* what;
    std::function<int()> call;
    Status status;
  } kCalls[] = {
      {"verify, wrong password",
       [&] { return VerifyCredentialOn(counting, kTestKey, "alice", "pw2", nullptr); },
       Status::kNoMatch},
      {"match, wrong extra",
       [&] { return MatchUserIdAndExtraOn(counting, kTestKey, "alice", "other"); },
       Status::kNoMatch},
  };
  for (const auto& c : kCalls) {
    SCOPED_TRACE(c.what);
    counting.Arm(test::Call::kAny, 0, test::Fault::kFail);
    EXPECT_EQ(c.call(), 0);
    EXPECT_EQ(LoadThreadStatus(), static_cast<int>(c.status));
    // One open of the file (and, the first time, of the folder on the way).
    EXPECT_LE(counting.Count(test::Call::kOpen), 2);
    EXPECT_EQ(counting.Count(test::Call::kRead), 2) << "the trust check and one read";
  }
  // Another key's fields, also in one read.
  record.userIdField[0] = 60;
  Write(record);
  counting.Arm(test::Call::kAny, 0, test::Fault::kFail);
  EXPECT_EQ(VerifyCredentialOn(counting, kTestKey, "alice", "pw", nullptr), 0);
  EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kOtherKey));
  EXPECT_EQ(counting.Count(test::Call::kRead), 2);
}

TEST_F(ForeignFiles, MatchComparesTheUserIdByteForByte) {
  CredentialRecord record;
  BuildCredentialRecord("alice", "pw", "extra", &record);
  Write(record);
  EXPECT_EQ(MatchUserIdAndExtraOn(SystemPlatform(), kTestKey, "alice", "extra"), 1);
  EXPECT_EQ(MatchUserIdAndExtraOn(SystemPlatform(), kTestKey, "alic", "extra"), 0);
  EXPECT_EQ(MatchUserIdAndExtraOn(SystemPlatform(), kTestKey, "alicee", "extra"), 0);
}

// A save by another process between a migration's read and its write is
// never undone: the write finds other bytes under the lock and stops.
TEST(Operations, AMigrationNeverUndoesASaveMadeSinceItsRead) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  StoreCredentialFilePath(path.c_str());
  ASSERT_EQ(SaveCredentialOn(SystemPlatform(), kTestKey, "alice", "old", "x"), 1);
  ASSERT_EQ(SetSaveFormat(2), 1);
  test::FaultPlatform racing(1766400000);
  racing.beforeUpdate = [] {
    EXPECT_EQ(SaveCredentialOn(SystemPlatform(), kTestKey, "alice", "new", "x"), 1);
  };
  EXPECT_EQ(MigrateCredentialFileOn(racing, kTestKey), 0);
  EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kHeld));
  racing.beforeUpdate = nullptr;
  EXPECT_EQ(VerifyCredentialOn(SystemPlatform(), kTestKey, "alice", "new", nullptr), 1);
  EXPECT_EQ(VerifyCredentialOn(SystemPlatform(), kTestKey, "alice", "old", nullptr), 0);
  SetSaveFormat(1);
}

}  // namespace
}  // namespace credstore
