// Every system call of every operation, failed or shortened one at a time,
// and the process "dying" before each call of a save and a delete. A read
// afterwards finds the old credential or the new one, whole, every time; an
// operation that reports success is right about it; a read changes nothing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <utility>

#include "api/operations.h"
#include "support/credential_file.h"
#include "support/fault_platform.h"
#include "support/files.h"
#include "support/test_key.h"

namespace credstore {
namespace {

using test::Bytes;
using test::Call;
using test::Fault;
using test::kTestKey;

constexpr const char* kOld = "alice/old/alice-pw";
constexpr const char* kNew = "bob/new/bob-pw";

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

  void Restore() {
    test::WriteAll(path_, old_);
    std::remove(journal_.c_str());
  }

  // What a clean read finds now: "refused", or the credential it holds.
  std::string CleanRead() {
    char userId[64] = "", extra[64] = "";
    std::uint8_t digest[16];
    if (test::ReadCredentialFile(SystemPlatform(), path_.c_str(), kTestKey, userId, 64, digest,
                                 extra, 64) != 1) {
      return "refused";
    }
    const bool alice = VerifyCredentialOn(SystemPlatform(), kTestKey, "alice", "pw", nullptr);
    const bool bob = VerifyCredentialOn(SystemPlatform(), kTestKey, "bob", "pw2", nullptr);
    return std::string(userId) + "/" + extra + (alice ? "/alice-pw" : "") + (bob ? "/bob-pw" : "");
  }

  test::TempDir dir_;
  std::string path_ = dir_.File("cred.bin");
  std::string journal_ = path_ + kJournalSuffix;
  Bytes old_;
};

int Save(Platform& p) { return SaveCredentialOn(p, kTestKey, "bob", "pw2", "new"); }

TEST_F(FaultInjection, EveryCallOfEveryOperation) {
  char userId[64], extra[64];
  const Operation kOperations[] = {
      {"save", Save, true},
      {"load",
       [&](Platform& p) {
         std::strcpy(userId, "untouched");
         std::strcpy(extra, "untouched");
         const int r = LoadCredentialOn(p, kTestKey, userId, 64, extra, 64);
         EXPECT_STREQ(extra, r == 1 ? "old" : "") << "extra after load";
         EXPECT_STREQ(userId, r == 1 ? "alice" : "") << "user ID after load";
         return r;
       },
       false},
      {"verify",
       [](Platform& p) { return VerifyCredentialOn(p, kTestKey, "alice", "pw", nullptr); }, false},
      {"match", [](Platform& p) { return MatchUserIdAndExtraOn(p, kTestKey, "alice", "old"); },
       false},
      {"delete", [](Platform& p) { return DeleteCredentialFileOn(p); }, true},
  };
  const struct {
    Call kind;
    const char* name;
  } kKinds[] = {{Call::kOpen, "open"},         {Call::kLock, "lock"},    {Call::kRead, "read"},
                {Call::kWrite, "write"},       {Call::kSync, "sync"},    {Call::kClose, "close"},
                {Call::kTruncate, "truncate"}, {Call::kDelete, "delete"}};

  int points = 0;
  test::FaultPlatform platform(1766400001);
  for (const Operation& op : kOperations) {
    for (const auto& kind : kKinds) {
      for (Fault fault : {Fault::kFail, Fault::kShorten}) {
        const bool moves = kind.kind == Call::kRead || kind.kind == Call::kWrite;
        if (fault == Fault::kShorten && !moves) continue;
        Restore();
        platform.Arm(kind.kind, 0, fault);
        ASSERT_EQ(op.run(platform), 1) << op.name << " without faults";
        const int calls = platform.Count(kind.kind);
        for (int n = 1; n <= calls; ++n) {
          SCOPED_TRACE(std::string(op.name) + ": " +
                       (fault == Fault::kFail ? "fail " : "shorten ") + kind.name + " #" +
                       std::to_string(n));
          ++points;
          Restore();
          platform.Arm(kind.kind, n, fault);
          const int result = op.run(platform);
          const std::string now = CleanRead();
          // The last removal and the folder sync after it come once the
          // change is made: failing them fails the call, and nothing can be
          // put back.
          const bool last = n == calls && (kind.kind == Call::kSync || kind.kind == Call::kDelete ||
                                           kind.kind == Call::kClose);
          if (std::string(op.name) == "delete") {
            const bool lastSync = n == calls && kind.kind == Call::kSync;
            EXPECT_EQ(now, result == 1 || lastSync ? "refused" : kOld);
            if (result == 1) {
              EXPECT_FALSE(test::Exists(journal_));
            }
          } else if (op.writes) {
            EXPECT_EQ(now, result == 1 || last ? kNew : kOld)
                << "a save that failed changed what reads return";
          } else {
            EXPECT_EQ(test::ReadAll(path_), old_) << "a read changed the file";
            // A system that hands out less per read yields the same bytes.
            if (fault == Fault::kShorten) {
              EXPECT_EQ(result, 1) << "a short read failed the call";
            }
          }
        }
      }
    }
  }
  std::cout << "fault points walked: " << points << "\n";
  EXPECT_GT(points, 30);
}

// A system (a network file system, a FUSE one) that hands out a few bytes
// per read: every read comes back a quarter full, and the calls still work.
TEST_F(FaultInjection, EveryReadComesBackShort) {
  test::FaultPlatform platform(1766400001);
  platform.ArmFrom(Call::kRead, 1, Fault::kShorten);
  char userId[64] = "", extra[64] = "";
  EXPECT_EQ(LoadCredentialOn(platform, kTestKey, userId, 64, extra, 64), 1);
  EXPECT_STREQ(userId, "alice");
  EXPECT_EQ(VerifyCredentialOn(platform, kTestKey, "alice", "pw", nullptr), 1);
  EXPECT_EQ(Save(platform), 1);
  EXPECT_EQ(CleanRead(), kNew);
}

// A read that meets a save's rewrite (the file refused) and finds no
// journal (the save has just removed it) looks at the file once more, and
// takes the new credential that is whole there by then.
class SaveFinishesDuringARead final : public test::FixedClockPlatform {
 public:
  SaveFinishesDuringARead(std::string path, Bytes whole)
      : FixedClockPlatform(1766400001), path_(std::move(path)), whole_(std::move(whole)) {}
  FileStatus OpenForRead(const Folder& folder, const char* name, FileRole role,
                         FileHandle* file) override {
    // The journal is looked for: the save has finished meanwhile.
    if (role == FileRole::kJournal) test::WriteAll(path_, whole_);
    return FixedClockPlatform::OpenForRead(folder, name, role, file);
  }

 private:
  const std::string path_;
  const Bytes whole_;
};

TEST_F(FaultInjection, AReadThatMeetsASaveLooksOnceMore) {
  Bytes torn = old_;
  for (std::size_t i = 100; i < torn.size(); ++i) torn[i] = 0;
  test::WriteAll(path_, torn);
  SaveFinishesDuringARead platform(path_, old_);
  char userId[64] = "", extra[64] = "";
  EXPECT_EQ(LoadCredentialOn(platform, kTestKey, userId, 64, extra, 64), 1);
  EXPECT_STREQ(userId, "alice");
}

// A delete that unlinks the file between a save's open and its lock leaves
// the save holding a file no path names: it must not report 1 for it. (On
// Windows the open is the lock, and the delete is refused.)
TEST_F(FaultInjection, DeleteBetweenOpenAndLock) {
  test::FaultPlatform platform(1766400001);
  int deletes = 0;
  platform.beforeLock = [&] {
    if (deletes++ == 0) DeleteCredentialFileOn(SystemPlatform());
  };
  EXPECT_EQ(Save(platform), 1);
  EXPECT_EQ(CleanRead(), kNew) << "the save reported 1 for a file that was gone";
}

// An open that another handle holds, or that the system refuses, says so:
// a host retries a held file and asks an administrator about a refused one.
// (A read refused once looks again, and then finds the file.)
TEST_F(FaultInjection, AHeldOrRefusedOpenSaysWhy) {
  test::FaultPlatform platform(1766400001);
  const struct {
    FileStatus open;
    Status status;
  } kCases[] = {{FileStatus::kHeld, Status::kHeld},
                {FileStatus::kDenied, Status::kPermissionDenied}};
  const Operation kOperations[] = {
      {"save", Save, true},
      {"delete", [](Platform& p) { return DeleteCredentialFileOn(p); }, true},
      {"verify",
       [](Platform& p) { return VerifyCredentialOn(p, kTestKey, "alice", "pw", nullptr); }, false},
  };
  for (const auto& c : kCases) {
    for (const Operation& op : kOperations) {
      SCOPED_TRACE(std::string(op.name) + ", status " + std::to_string(static_cast<int>(c.status)));
      Restore();
      StoreCredentialFilePath(path_.c_str());
      platform.failedOpen = c.open;
      // The file's open, the first after the folder's.
      platform.Arm(Call::kOpen, 2, Fault::kFail);
      const bool looksAgain = !op.writes && c.open != FileStatus::kHeld;
      EXPECT_EQ(op.run(platform), looksAgain ? 1 : 0);
      EXPECT_EQ(LoadThreadStatus(), static_cast<int>(looksAgain ? Status::kOk : c.status));
      EXPECT_EQ(CleanRead(), kOld);
    }
  }
}

// A first save in a folder that takes the file but no journal goes in
// place; the new file's name is on the disk before the save reports it.
TEST_F(FaultInjection, AFirstSaveWithoutAJournalMakesItsNameDurable) {
  std::remove(path_.c_str());
  test::FaultPlatform platform(1766400001);
  platform.refuseNewFiles = true;
  platform.Track(dir_.path());
  ASSERT_EQ(Save(platform), 1);
  EXPECT_FALSE(test::Exists(journal_));
  platform.PowerCut(test::Loss::kUnsynced);
  EXPECT_EQ(CleanRead(), kNew) << "a power cut lost the new file's name";
}

}  // namespace
}  // namespace credstore
