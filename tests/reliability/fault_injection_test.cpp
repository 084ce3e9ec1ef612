// Every open, read, write, close and delete of every operation, failed or
// shortened one at a time. An operation then returns 0 (or its normal result
// where the fault cannot change it), a refused create leaves the old file
// byte for byte, and no later read accepts a half-written file.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <iostream>
#include <string>

#include "api/operations.h"
#include "support/fault_platform.h"
#include "support/files.h"
#include "support/test_key.h"

namespace credstore {
namespace {

using test::Bytes;
using test::Call;
using test::Fault;
using test::kTestKey;

struct Operation {
  const char* name;
  std::function<int(Platform&)> run;
  bool writes;
};

class FaultInjection : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreCredentialFilePath(path_.c_str());
    test::FixedClockPlatform clock(1766400000);
    ASSERT_EQ(SaveCredentialOn(clock, kTestKey, "alice", "pw", "old"), 1);
    old_ = test::ReadAll(path_);
  }

  // What a clean read finds now: 0, or the credential it holds, whole.
  std::string CleanRead() {
    char userId[64] = "", extra[64] = "";
    std::uint8_t digest[16];
    if (ReadCredentialFile(SystemPlatform(), path_.c_str(), kTestKey, userId, 64, digest, extra,
                           64) != 1) {
      return "refused";
    }
    const bool alice = VerifyCredentialOn(SystemPlatform(), kTestKey, "alice", "pw", nullptr);
    const bool bob = VerifyCredentialOn(SystemPlatform(), kTestKey, "bob", "pw2", nullptr);
    return std::string(userId) + "/" + extra + (alice ? "/alice-pw" : "") + (bob ? "/bob-pw" : "");
  }

  test::TempDir dir_;
  std::string path_ = dir_.File("cred.bin");
  Bytes old_;
};

TEST_F(FaultInjection, EveryCallOfEveryOperation) {
  char userId[64], extra[64];
  const Operation kOperations[] = {
      {"save", [](Platform& p) { return SaveCredentialOn(p, kTestKey, "bob", "pw2", "new"); }, true},
      {"load",
       [&](Platform& p) {
         std::strcpy(userId, "untouched");
         std::strcpy(extra, "untouched");
         const int r = LoadCredentialOn(p, kTestKey, userId, 64, extra, 64);
         EXPECT_STREQ(extra, r == 1 ? "old" : "") << "extra after load";
         EXPECT_STREQ(userId, r == 1 ? "alice" : "untouched") << "user ID after load";
         return r;
       },
       false},
      {"verify", [](Platform& p) { return VerifyCredentialOn(p, kTestKey, "alice", "pw", nullptr); },
       false},
      {"match", [](Platform& p) { return MatchUserIdAndExtraOn(p, kTestKey, "alice", "old"); },
       false},
      {"delete", [](Platform& p) { return DeleteCredentialFileOn(p); }, true},
  };
  const struct {
    Call kind;
    const char* name;
  } kKinds[] = {{Call::kOpen, "open"},   {Call::kRead, "read"},    {Call::kWrite, "write"},
                {Call::kClose, "close"}, {Call::kDelete, "delete"}};

  int points = 0;
  test::FaultPlatform platform(1766400001);
  for (const Operation& op : kOperations) {
    for (const auto& kind : kKinds) {
      for (Fault fault : {Fault::kFail, Fault::kShorten}) {
        const bool moves = kind.kind == Call::kRead || kind.kind == Call::kWrite;
        if (fault == Fault::kShorten && !moves) continue;
        test::WriteAll(path_, old_);
        platform.Arm(kind.kind, 0, fault);
        ASSERT_EQ(op.run(platform), 1) << op.name << " without faults";
        const int calls = platform.Count(kind.kind);
        for (int n = 1; n <= calls; ++n) {
          SCOPED_TRACE(std::string(op.name) + ": " +
                       (fault == Fault::kFail ? "fail " : "shorten ") + kind.name + " #" +
                       std::to_string(n));
          ++points;
          test::WriteAll(path_, old_);
          platform.Arm(kind.kind, n, fault);
          const int result = op.run(platform);
          if (op.writes) {
            EXPECT_EQ(result, 0);
          } else {
            // A reader's close comes after everything it needed was read.
            EXPECT_EQ(result, kind.kind == Call::kClose ? 1 : 0);
          }
          if (std::string(op.name) == "delete") {
            EXPECT_EQ(test::ReadAll(path_), old_);
          } else if (op.writes && kind.kind == Call::kOpen) {
            EXPECT_EQ(test::ReadAll(path_), old_) << "a refused create changed the file";
          } else if (op.writes) {
            const std::string now = CleanRead();
            EXPECT_TRUE(now == "refused" || now == "bob/new/bob-pw") << now;
          } else {
            EXPECT_EQ(test::ReadAll(path_), old_) << "a read changed the file";
          }
        }
      }
    }
  }
  std::cout << "fault points walked: " << points << "\n";
  EXPECT_GT(points, 20);
}

}  // namespace
}  // namespace credstore
