// The operations over substitute platforms: what a host cannot arrange.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api/operations.h"
#include "support/files.h"
#include "support/fixed_clock.h"
#include "support/test_key.h"

namespace credstore {
namespace {

using test::Bytes;
using test::kTestKey;

// Files "written" by this platform go to the calling thread's sink.
class CapturingPlatform final : public test::FixedClockPlatform {
 public:
  using FixedClockPlatform::FixedClockPlatform;
  static thread_local Bytes* sink;
  bool CreateExclusive(const char*, FileHandle* file) override {
    sink->clear();
    *file = 1;
    return true;
  }
  std::int32_t Write(FileHandle, const void* data, std::int32_t size) override {
    const auto* p = static_cast<const std::uint8_t*>(data);
    sink->insert(sink->end(), p, p + size);
    return size;
  }
  bool Close(FileHandle) override { return true; }
};
thread_local Bytes* CapturingPlatform::sink = nullptr;

TEST(Operations, SavesInOneSecondOnManyThreadsAreIdentical) {
  CapturingPlatform platform(1766400000);
  StoreCredentialFilePath("unused");
  Bytes reference;
  CapturingPlatform::sink = &reference;
  ASSERT_EQ(SaveCredentialOn(platform, kTestKey, "alice", "pw", "extra"), 1);
  ASSERT_EQ(reference.size(), 208u);

  constexpr int kThreads = 8;
  std::vector<Bytes> files(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CapturingPlatform::sink = &files[static_cast<std::size_t>(t)];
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
  CapturingPlatform::sink = &later;
  ASSERT_EQ(SaveCredentialOn(platform, kTestKey, "alice", "pw", "extra"), 1);
  EXPECT_NE(later, reference);
}

class ForeignFiles : public ::testing::Test {
 protected:
  void SetUp() override { StoreCredentialFilePath(path_.c_str()); }
  // Writes `record` as a file the way another writer might have.
  void Write(const CredentialRecord& record) {
    ASSERT_EQ(WriteCredentialFile(SystemPlatform(), credentialFilePath, kTestKey, record), 1);
  }
  test::TempDir dir_;
  std::string path_ = dir_.File("cred.bin");
};

TEST_F(ForeignFiles, EmptyFieldsStillRead) {
  CredentialRecord record;
  BuildCredentialRecord(std::string(45, 'u').c_str(), "pw", std::string(45, 'e').c_str(),
                        &record);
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
  EXPECT_EQ(VerifyCredentialOn(SystemPlatform(), kTestKey, "", "pw", nullptr), 1);
  EXPECT_EQ(MatchUserIdAndExtraOn(SystemPlatform(), kTestKey, "", ""), 1);
  char userId[100] = "kept", extra[100] = "kept";
  EXPECT_EQ(LoadCredentialOn(SystemPlatform(), kTestKey, userId, 100, extra, 100), 1);
  EXPECT_STREQ(userId, "kept");
  EXPECT_STREQ(extra, "");
}

TEST_F(ForeignFiles, MatchComparesTheUserIdByteForByte) {
  CredentialRecord record;
  BuildCredentialRecord("alice", "pw", "extra", &record);
  Write(record);
  EXPECT_EQ(MatchUserIdAndExtraOn(SystemPlatform(), kTestKey, "alice", "extra"), 1);
  EXPECT_EQ(MatchUserIdAndExtraOn(SystemPlatform(), kTestKey, "alic", "extra"), 0);
  EXPECT_EQ(MatchUserIdAndExtraOn(SystemPlatform(), kTestKey, "alicee", "extra"), 0);
}

}  // namespace
}  // namespace credstore
