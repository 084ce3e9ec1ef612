// The policy through the loaded library: what SetCredentialPolicy takes and
// refuses, what GetCredentialPolicy reports, the read range on format-2
// files, and the verify that upgrades a file below the policy.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "api/loaded_api.h"
#include "support/access.h"
#include "support/files.h"
#include "support/hex.h"
#include "test_vectors.h"

namespace credstore {
namespace {

using test::Api;
using test::Bytes;

// The library's own limits, as the header gives them.
constexpr unsigned kFloorPasses = 2, kFloorKiB = 19456;
constexpr unsigned kCeilingKiB = sizeof(void*) >= 8 ? 262144 : 131072;
constexpr unsigned kMaxWork = 4 * 3 * 65536;

CredentialPolicy Policy(int saveFormat = CREDSTORE_FORMAT_1, unsigned passes = 0,
                        unsigned memory = 0) {
  CredentialPolicy p = {};
  p.size = sizeof p;
  p.saveFormat = saveFormat;
  p.savePasses = passes;
  p.saveMemoryKiB = memory;
  p.minimumFormat = 1;
  return p;
}

CredentialPolicy Current() {
  CredentialPolicy p = {};
  p.size = sizeof p;
  EXPECT_EQ(Api().GetCredentialPolicy(&p), 1);
  return p;
}

bool Same(const CredentialPolicy& a, const CredentialPolicy& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// The passes and memory in a format-2 file's header.
std::pair<unsigned, unsigned> HeaderKdf(const Bytes& file) {
  const auto word = [&](std::size_t at) {
    return static_cast<unsigned>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
                                 file[at + 3] << 24);
  };
  return {word(36), word(40)};
}

std::pair<unsigned, unsigned> FileKdf() {
  unsigned passes = 99, memory = 99;
  Api().GetCredentialFileKdf(&passes, &memory);
  return {passes, memory};
}

class Policies : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(Api().SetCredentialFilePath(path_.c_str()), nullptr); }
  void TearDown() override {
    const CredentialPolicy none = Policy();
    EXPECT_EQ(Api().SetCredentialPolicy(&none), 1);
    Api().SetCredentialKeyFile(nullptr);
  }
  void Set(const CredentialPolicy& p) { ASSERT_EQ(Api().SetCredentialPolicy(&p), 1); }
  // A format-2 file of alice's under these parameters.
  Bytes SaveUnder(unsigned passes, unsigned memory, const char* password = "s3cret") {
    Set(Policy(CREDSTORE_FORMAT_2, passes, memory));
    EXPECT_EQ(Api().SaveCredential("alice", password, "blue"), 1);
    return test::ReadAll(path_);
  }
  // A key file of the lines given, owner-only.
  std::string KeyFile(const std::string& name, const std::string& text) {
    const std::string path = dir_.File(name);
    test::WriteAll(path, Bytes(text.begin(), text.end()));
    EXPECT_TRUE(test::MakeOwnerOnly(path));
    return path;
  }

  test::TempDir dir_;
  std::string path_ = dir_.File("cred.bin");
};

TEST_F(Policies, InvalidPoliciesAreRefusedAndChangeNothing) {
  struct Larger {
    CredentialPolicy policy;
    unsigned laterMember;
  };
  const struct {
    const char* name;
    void (*change)(CredentialPolicy&);
  } kCases[] = {
      {"size 0", [](CredentialPolicy& p) { p.size = 0; }},
      {"size one short", [](CredentialPolicy& p) { p.size = sizeof p - 1; }},
      {"save format 0", [](CredentialPolicy& p) { p.saveFormat = 0; }},
      {"save format 4", [](CredentialPolicy& p) { p.saveFormat = 4; }},
      {"save format -1", [](CredentialPolicy& p) { p.saveFormat = -1; }},
      {"minimum 0", [](CredentialPolicy& p) { p.minimumFormat = 0; }},
      {"minimum 3", [](CredentialPolicy& p) { p.minimumFormat = 3; }},
      {"upgrade 2", [](CredentialPolicy& p) { p.upgradeOnVerify = 2; }},
      {"upgrade -1", [](CredentialPolicy& p) { p.upgradeOnVerify = -1; }},
      {"passes alone", [](CredentialPolicy& p) { p.savePasses = 3; }},
      {"memory alone", [](CredentialPolicy& p) { p.saveMemoryKiB = 32768; }},
      {"save passes below the library's",
       [](CredentialPolicy& p) { p.savePasses = 1, p.saveMemoryKiB = 65536; }},
      {"save memory below the library's",
       [](CredentialPolicy& p) { p.savePasses = 4, p.saveMemoryKiB = kFloorKiB - 1; }},
      {"save memory above the library's",
       [](CredentialPolicy& p) { p.savePasses = 2, p.saveMemoryKiB = kCeilingKiB + 1024; }},
      {"save work above the library's",
       [](CredentialPolicy& p) {
         p.savePasses = kMaxWork / kFloorKiB + 1, p.saveMemoryKiB = kFloorKiB;
       }},
      {"explicit save parameters of a format-1 policy",
       [](CredentialPolicy& p) { p.saveFormat = 1, p.savePasses = 1, p.saveMemoryKiB = 1; }},
      {"a passes floor below the library's", [](CredentialPolicy& p) { p.readMinPasses = 1; }},
      {"a memory floor below the library's",
       [](CredentialPolicy& p) { p.readMinMemoryKiB = kFloorKiB - 1; }},
      {"a memory ceiling above the library's",
       [](CredentialPolicy& p) { p.readMaxMemoryKiB = kCeilingKiB + 1; }},
      {"a passes ceiling above the library's",
       [](CredentialPolicy& p) { p.readMaxPasses = kMaxWork / kFloorKiB + 1; }},
      {"a floor whose work is above the library's",
       [](CredentialPolicy& p) { p.readMinPasses = 8, p.readMinMemoryKiB = 131072; }},
      {"passes floor above ceiling",
       [](CredentialPolicy& p) { p.readMinPasses = 4, p.readMaxPasses = 3; }},
      {"memory floor above ceiling",
       [](CredentialPolicy& p) { p.readMinMemoryKiB = 30000, p.readMaxMemoryKiB = 29999; }},
      {"a memory ceiling below the library's floor",
       [](CredentialPolicy& p) { p.readMaxMemoryKiB = kFloorKiB - 1; }},
      {"the profile below the floor", [](CredentialPolicy& p) { p.readMinPasses = 3; }},
      {"the strong profile above the ceiling",
       [](CredentialPolicy& p) {
         p.saveFormat = CREDSTORE_FORMAT_2_STRONG, p.readMaxMemoryKiB = 32768;
       }},
      {"explicit save above the passes ceiling",
       [](CredentialPolicy& p) { p.savePasses = 5, p.saveMemoryKiB = 20480, p.readMaxPasses = 4; }},
      {"explicit save below the memory floor",
       [](CredentialPolicy& p) {
         p.savePasses = 3, p.saveMemoryKiB = 20480, p.readMinMemoryKiB = 24576;
       }},
      {"a minimum of 2 saves format 2 outside the range",
       [](CredentialPolicy& p) { p.saveFormat = 1, p.minimumFormat = 2, p.readMinPasses = 3; }},
  };
  // A policy unlike the default in every member, to see any change.
  CredentialPolicy known = Policy(CREDSTORE_FORMAT_2, 3, 24576);
  known.readMinPasses = 3;
  known.readMaxPasses = 5;
  known.readMinMemoryKiB = 20480;
  known.readMaxMemoryKiB = 65536;
  known.minimumFormat = 2;
  known.upgradeOnVerify = 1;
  Set(known);
  const CredentialPolicy before = Current();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CredentialPolicy bad = Policy(CREDSTORE_FORMAT_2);
    c.change(bad);
    EXPECT_EQ(Api().SetCredentialPolicy(&bad), 0);
    EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_INVALID_ARGUMENT);
    EXPECT_TRUE(Same(Current(), before));
  }
  EXPECT_EQ(Api().SetCredentialPolicy(nullptr), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_INVALID_ARGUMENT);
  // A later header's larger struct, with a member this version does not
  // know set: refused, so a host never believes it honoured.
  Larger larger = {Policy(CREDSTORE_FORMAT_2), 0};
  larger.policy.size = sizeof larger;
  larger.laterMember = 1;
  EXPECT_EQ(Api().SetCredentialPolicy(&larger.policy), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_INVALID_ARGUMENT);
  EXPECT_TRUE(Same(Current(), before));
  // ... and taken with it zero.
  larger.laterMember = 0;
  EXPECT_EQ(Api().SetCredentialPolicy(&larger.policy), 1);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_OK);
  EXPECT_EQ(Current().saveMemoryKiB, kFloorKiB);
}

// The edges of what is taken, each given back by GetCredentialPolicy.
TEST_F(Policies, ValidPoliciesAreTakenAndReadBack) {
  CredentialPolicy p = Policy();
  Set(p);
  CredentialPolicy now = Current();
  EXPECT_EQ(now.saveFormat, 1);
  EXPECT_EQ(now.savePasses, kFloorPasses);
  EXPECT_EQ(now.saveMemoryKiB, kFloorKiB);
  EXPECT_EQ(now.readMinPasses, kFloorPasses);
  EXPECT_EQ(now.readMinMemoryKiB, kFloorKiB);
  EXPECT_EQ(now.readMaxPasses, kMaxWork / kFloorKiB);
  EXPECT_EQ(now.readMaxMemoryKiB, kCeilingKiB);
  EXPECT_EQ(now.minimumFormat, 1);
  EXPECT_EQ(now.upgradeOnVerify, 0);

  // The strong profile written out; a passes ceiling of the work bound
  // the memory floor allows.
  p = Policy(CREDSTORE_FORMAT_2_STRONG);
  p.readMinMemoryKiB = 65536;
  Set(p);
  now = Current();
  EXPECT_EQ(now.savePasses, 3u);
  EXPECT_EQ(now.saveMemoryKiB, 65536u);
  EXPECT_EQ(now.readMinMemoryKiB, 65536u);
  EXPECT_EQ(now.readMaxPasses, kMaxWork / 65536);

  // The library's own bounds named outright, a floor equal to its
  // ceiling, save parameters at the edges of the range.
  const struct {
    const char* name;
    CredentialPolicy policy;
  } kTaken[] = {
      {"the library's limits named",
       [] {
         CredentialPolicy q = Policy(CREDSTORE_FORMAT_2, kFloorPasses, kFloorKiB);
         q.readMinPasses = kFloorPasses, q.readMinMemoryKiB = kFloorKiB;
         q.readMaxPasses = kMaxWork / kFloorKiB, q.readMaxMemoryKiB = kCeilingKiB;
         return q;
       }()},
      {"a single point",
       [] {
         CredentialPolicy q = Policy(CREDSTORE_FORMAT_2, 3, 20480);
         q.readMinPasses = q.readMaxPasses = 3;
         q.readMinMemoryKiB = q.readMaxMemoryKiB = 20480;
         q.minimumFormat = 2, q.upgradeOnVerify = 1;
         return q;
       }()},
      {"format 1's saves need no save parameters in the range",
       [] {
         CredentialPolicy q = Policy();
         q.readMinPasses = 3;
         return q;
       }()},
      {"the largest memory a save may ask",
       [] { return Policy(CREDSTORE_FORMAT_2, 2, kCeilingKiB); }()},
  };
  for (const auto& c : kTaken) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Api().SetCredentialPolicy(&c.policy), 1);
    EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_OK);
    now = Current();
    EXPECT_EQ(now.saveFormat, c.policy.saveFormat);
    if (c.policy.savePasses != 0) {
      EXPECT_EQ(now.savePasses, c.policy.savePasses);
      EXPECT_EQ(now.saveMemoryKiB, c.policy.saveMemoryKiB);
    }
    if (c.policy.readMinPasses != 0) {
      EXPECT_EQ(now.readMinPasses, c.policy.readMinPasses);
    }
    if (c.policy.readMaxPasses != 0) {
      EXPECT_EQ(now.readMaxPasses, c.policy.readMaxPasses);
    }
    if (c.policy.readMinMemoryKiB != 0) {
      EXPECT_EQ(now.readMinMemoryKiB, c.policy.readMinMemoryKiB);
    }
    if (c.policy.readMaxMemoryKiB != 0) {
      EXPECT_EQ(now.readMaxMemoryKiB, c.policy.readMaxMemoryKiB);
    }
    EXPECT_EQ(now.minimumFormat, c.policy.minimumFormat);
    EXPECT_EQ(now.upgradeOnVerify, c.policy.upgradeOnVerify);
  }

  // GetCredentialPolicy: a larger struct keeps its size and has what this
  // version does not know zeroed; a null or short one is refused.
  struct {
    CredentialPolicy policy;
    unsigned char later[12];
  } larger;
  std::memset(&larger, 0xA5, sizeof larger);
  larger.policy.size = sizeof larger;
  EXPECT_EQ(Api().GetCredentialPolicy(&larger.policy), 1);
  EXPECT_EQ(larger.policy.size, sizeof larger);
  EXPECT_EQ(larger.policy.saveFormat, CREDSTORE_FORMAT_2);
  for (unsigned char b : larger.later) EXPECT_EQ(b, 0);
  EXPECT_EQ(Api().GetCredentialPolicy(nullptr), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_INVALID_ARGUMENT);
  CredentialPolicy small;
  std::memset(&small, 0xA5, sizeof small);
  small.size = sizeof small - 4;
  const CredentialPolicy untouched = small;
  EXPECT_EQ(Api().GetCredentialPolicy(&small), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_INVALID_ARGUMENT);
  EXPECT_TRUE(Same(small, untouched)) << "a refused struct was written";
}

// The settings of 1.2 change their parts of the policy and leave the rest.
TEST_F(Policies, TheOlderSettingsChangeTheirParts) {
  CredentialPolicy p = Policy(CREDSTORE_FORMAT_2, 3, 24576);
  p.readMaxPasses = 6;
  p.readMaxMemoryKiB = 131072;
  p.upgradeOnVerify = 1;
  Set(p);
  ASSERT_EQ(Api().SetMinimumCredentialFormat(2), 1);
  CredentialPolicy now = Current();
  EXPECT_EQ(now.minimumFormat, 2);
  EXPECT_EQ(now.savePasses, 3u);
  EXPECT_EQ(now.saveMemoryKiB, 24576u);
  // A save format goes back to its profile; the range and the rest stay.
  ASSERT_EQ(Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_2_STRONG), 1);
  now = Current();
  EXPECT_EQ(now.saveFormat, CREDSTORE_FORMAT_2_STRONG);
  EXPECT_EQ(now.savePasses, 3u);
  EXPECT_EQ(now.saveMemoryKiB, 65536u);
  EXPECT_EQ(now.readMaxPasses, 6u);
  EXPECT_EQ(now.readMaxMemoryKiB, 131072u);
  EXPECT_EQ(now.minimumFormat, 2);
  EXPECT_EQ(now.upgradeOnVerify, 1);
  ASSERT_EQ(Api().SaveCredential("alice", "s3cret", nullptr), 1);
  EXPECT_EQ(HeaderKdf(test::ReadAll(path_)), std::make_pair(3u, 65536u));
  ASSERT_EQ(Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_2), 1);
  EXPECT_EQ(Current().saveMemoryKiB, kFloorKiB);
  // A number they do not take changes nothing.
  const CredentialPolicy before = Current();
  EXPECT_EQ(Api().SetCredentialSaveFormat(0), 0);
  EXPECT_EQ(Api().SetMinimumCredentialFormat(3), 0);
  EXPECT_TRUE(Same(Current(), before));

  // Nor does one that would have saves write what the range refuses to
  // read: the next save would lock the user out.
  p = Policy(CREDSTORE_FORMAT_1);
  p.readMinPasses = 3;
  p.readMaxMemoryKiB = 32768;
  Set(p);
  const CredentialPolicy ranged = Current();
  EXPECT_EQ(Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_2), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_2_STRONG), 0);
  EXPECT_EQ(Api().SetMinimumCredentialFormat(2), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_INVALID_ARGUMENT);
  EXPECT_TRUE(Same(Current(), ranged));
  ASSERT_EQ(Api().SaveCredential("alice", "s3cret", nullptr), 1);
  EXPECT_EQ(Api().VerifyCredential("alice", "s3cret", nullptr), 1);
}

// A format-2 file at, inside and outside the policy's range, each bound
// apart: at and inside read; outside refused, by every read.
TEST_F(Policies, ReadsTakeThePolicysRange) {
  const struct {
    unsigned passes, memory;
    bool reads;
  } kFiles[] = {
      {3, 20480, true},   // at both floors
      {4, 24576, true},   // at both ceilings
      {4, 22528, true},   // inside
      {2, 22528, false},  // passes below
      {5, 22528, false},  // passes above
      {3, 19456, false},  // memory below
      {3, 25600, false},  // memory above
  };
  CredentialPolicy range = Policy(CREDSTORE_FORMAT_2, 3, 20480);
  range.readMinPasses = 3;
  range.readMaxPasses = 4;
  range.readMinMemoryKiB = 20480;
  range.readMaxMemoryKiB = 24576;
  for (const auto& f : kFiles) {
    SCOPED_TRACE(std::to_string(f.passes) + " passes, " + std::to_string(f.memory) + " KiB");
    const Bytes file = SaveUnder(f.passes, f.memory);
    ASSERT_EQ(HeaderKdf(file), std::make_pair(f.passes, f.memory));
    for (const int upgrade : {0, 1}) {
      range.upgradeOnVerify = upgrade;
      Set(range);
      EXPECT_EQ(Api().VerifyCredential("alice", "s3cret", nullptr), f.reads ? 1 : 0);
      EXPECT_EQ(Api().GetCredentialStatus(),
                f.reads ? CREDSTORE_STATUS_OK : CREDSTORE_STATUS_KDF_PARAMETERS_REFUSED);
      EXPECT_EQ(Api().GetCredentialFileFormat(), 2);
      if (f.reads) {
        EXPECT_EQ(FileKdf(), std::make_pair(f.passes, f.memory));
      }
      char userId[64], extra[64];
      EXPECT_EQ(Api().LoadCredential(userId, 64, extra, 64), f.reads ? 1 : 0);
      EXPECT_EQ(Api().MatchUserIdAndExtra("alice", "blue"), f.reads ? 1 : 0);
      if (!f.reads) {
        EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_KDF_PARAMETERS_REFUSED);
        // Nothing upgrades a file it cannot read, nor migrates it.
        EXPECT_EQ(Api().MigrateCredentialFile(), 0);
        EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_KDF_PARAMETERS_REFUSED);
      }
      EXPECT_EQ(test::ReadAll(path_), file);
    }
  }
}

// Verify under a policy that upgrades, from each file a login can meet.
TEST_F(Policies, VerifyUpgradesWhatIsBelowThePolicy) {
  const std::string older = std::string(64, 'a'), newer = std::string(64, 'b');
  const std::string oldRing = KeyFile("old", older + "\n");
  const std::string twoRing = KeyFile("two", newer + "\n" + older + "\n");
  const std::string newRing = KeyFile("new", newer + "\n");
  constexpr int kFormat1 = 0;
  const struct {
    const char* name;
    unsigned passes, memory;  // the file's (kFormat1: format 1)
    const std::string* ring;  // the key file it is saved under (null: the build's)
    unsigned policyPasses, policyMemory;
    bool upgrades;
    unsigned upPasses = 0, upMemory = 0;  // what it is sealed with (0: the policy's)
  } kCases[] = {
      {"format 1", kFormat1, 0, nullptr, 3, 20480, true},
      {"format 1 under a ring", kFormat1, 0, &twoRing, 3, 20480, true},
      {"passes below", 2, 20480, nullptr, 3, 20480, true},
      {"memory below", 3, 19456, nullptr, 3, 20480, true},
      {"at the policy", 3, 20480, nullptr, 3, 20480, false},
      {"above the policy", 4, 22528, nullptr, 3, 20480, false},
      // Neither of the file's parameters is lowered.
      {"more passes, less memory", 4, 19456, nullptr, 3, 20480, true, 4, 20480},
      {"more memory, fewer passes", 2, 22528, nullptr, 3, 20480, true, 3, 22528},
      // Unless reads would not take both raised (7 x 128 MiB is over the
      // work bound): then the policy's own.
      {"raised beyond what reads take", 7, kFloorKiB, nullptr, 2, 131072, true},
      {"the profile's own", 2, kFloorKiB, nullptr, 0, 0, false},
      {"an older key of the ring", 3, 20480, &oldRing, 3, 20480, true},
      {"the newest key of the ring", 3, 20480, &newRing, 3, 20480, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::remove(path_.c_str());
    ASSERT_EQ(Api().SetCredentialKeyFile(c.ring != nullptr ? c.ring->c_str() : nullptr), 1);
    Bytes before;
    if (c.passes == kFormat1) {
      Set(Policy());
      ASSERT_EQ(Api().SaveCredential("alice", "s3cret", "blue"), 1);
      before = test::ReadAll(path_);
    } else {
      before = SaveUnder(c.passes, c.memory);
    }
    // An old time, so a write shows in the file's time even within a tick.
    const auto old = std::filesystem::last_write_time(path_) - std::chrono::hours(1);
    std::filesystem::last_write_time(path_, old);
    const bool ringed = c.ring != nullptr;
    if (ringed) {
      ASSERT_EQ(Api().SetCredentialKeyFile(twoRing.c_str()), 1);
    }
    CredentialPolicy p = Policy(CREDSTORE_FORMAT_2, c.policyPasses, c.policyMemory);
    p.upgradeOnVerify = 1;
    Set(p);
    const unsigned wantPasses = c.upPasses != 0       ? c.upPasses
                                : c.policyPasses != 0 ? c.policyPasses
                                                      : kFloorPasses;
    const unsigned wantMemory = c.upMemory != 0       ? c.upMemory
                                : c.policyMemory != 0 ? c.policyMemory
                                                      : kFloorKiB;

    // A wrong password writes nothing, below the policy or not.
    EXPECT_EQ(Api().VerifyCredential("alice", "s3creT", nullptr), 0);
    EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_NO_MATCH);
    EXPECT_EQ(Api().VerifyCredential("alicE", "s3cret", nullptr), 0);
    EXPECT_EQ(test::ReadAll(path_), before);
    EXPECT_EQ(std::filesystem::last_write_time(path_), old);

    char extra[40] = "untouched";
    EXPECT_EQ(Api().VerifyCredential("alice", "s3cret", extra), 1);
    EXPECT_STREQ(extra, "");
    const Bytes after = test::ReadAll(path_);
    if (c.upgrades) {
      EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_UPGRADED);
      ASSERT_EQ(after.size(), 224u);
      EXPECT_EQ(HeaderKdf(after), std::make_pair(wantPasses, wantMemory));
      EXPECT_EQ(Api().GetCredentialFileFormat(), 2);
      EXPECT_EQ(FileKdf(), std::make_pair(wantPasses, wantMemory));
    } else {
      EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_OK);
      EXPECT_EQ(after, before);
      EXPECT_EQ(std::filesystem::last_write_time(path_), old);
      EXPECT_EQ(FileKdf(), std::make_pair(c.passes, c.memory));
    }
    // The same credential, read as it is now: no second upgrade.
    EXPECT_EQ(Api().VerifyCredential("alice", "s3cret", nullptr), 1);
    EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_OK);
    EXPECT_EQ(test::ReadAll(path_), after);
    EXPECT_EQ(Api().MatchUserIdAndExtra("alice", "blue"), 1);
    if (c.upgrades && ringed) {
      // Sealed under the ring's newest key: the newest alone opens it.
      ASSERT_EQ(Api().SetCredentialKeyFile(newRing.c_str()), 1);
      EXPECT_EQ(Api().VerifyCredential("alice", "s3cret", nullptr), 1);
      EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_OK);
      ASSERT_EQ(Api().SetCredentialKeyFile(oldRing.c_str()), 1);
      EXPECT_EQ(Api().VerifyCredential("alice", "s3cret", nullptr), 0);
      EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_OTHER_KEY);
    }
  }
}

// The policy's other members decide whether a verify writes at all.
TEST_F(Policies, WhenAVerifyDoesNotUpgrade) {
  Set(Policy());
  ASSERT_EQ(Api().SaveCredential("alice", "s3cret", "blue"), 1);
  const Bytes format1 = test::ReadAll(path_);
  // Saves in format 1, or no upgradeOnVerify: a verify is a read.
  CredentialPolicy p = Policy();
  p.upgradeOnVerify = 1;
  Set(p);
  EXPECT_EQ(Api().VerifyCredential("alice", "s3cret", nullptr), 1);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_OK);
  Set(Policy(CREDSTORE_FORMAT_2));
  EXPECT_EQ(Api().VerifyCredential("alice", "s3cret", nullptr), 1);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_OK);
  EXPECT_EQ(test::ReadAll(path_), format1);
  // Under a minimum of 2 a format-1 file is refused, not upgraded: a
  // planted older file never becomes current.
  p = Policy(CREDSTORE_FORMAT_2);
  p.minimumFormat = 2;
  p.upgradeOnVerify = 1;
  Set(p);
  EXPECT_EQ(Api().VerifyCredential("alice", "s3cret", nullptr), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_FORMAT_REFUSED);
  EXPECT_EQ(Api().GetCredentialFileFormat(), 1);
  EXPECT_EQ(test::ReadAll(path_), format1);
}

// The same format-1 bytes put back after an upgrade (a backup restored)
// verify and upgrade again, time after time.
TEST_F(Policies, AFileRestoredAfterAnUpgradeUpgradesAgain) {
  Set(Policy());
  ASSERT_EQ(Api().SaveCredential("alice", "s3cret", "blue"), 1);
  const Bytes format1 = test::ReadAll(path_);
  CredentialPolicy p = Policy(CREDSTORE_FORMAT_2);
  p.upgradeOnVerify = 1;
  Set(p);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    test::WriteAll(path_, format1);
    EXPECT_EQ(Api().VerifyCredential("alice", "s3cret", nullptr), 1);
    EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_UPGRADED);
    EXPECT_EQ(test::ReadAll(path_).size(), 224u);
  }
}

}  // namespace
}  // namespace credstore
