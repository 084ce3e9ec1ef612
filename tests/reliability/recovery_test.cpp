// Recovery from the states a crash or a power cut leaves: every pair of a
// credential file and a journal beside it, and from each the next save and
// the next delete, dying before every system call and failing at every
// call. What reads return changes only to the save's new credential or, by
// a delete, to nothing; a call that fails leaves what reads returned before;
// one more clean save always works and leaves no journal. Each table runs
// with format 1's images and with format 2's, and with a migrate's write.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "api/operations.h"
#include "crypto/md5.h"
#include "store/credential_store.h"
#include "store/format2_image.h"
#include "store/migration.h"
#include "support/fault_platform.h"
#include "support/files.h"
#include "support/test_key.h"

#ifndef _WIN32
// The system's fsync, reported to the power-cut model: a program's own
// definition comes before the C library's, so the platform calls this.
extern "C" int fsync(int fd) {
  const int synced = static_cast<int>(syscall(SYS_fsync, fd));
  if (synced == 0) credstore::test::FaultPlatform::Fsynced(fd);
  return synced;
}
#endif

namespace credstore {
namespace {

struct State;

using test::Bytes;
using test::Call;
using test::Fault;
using test::kTestKey;

constexpr const char* kNothing = "nothing";

// A format-2 image of these texts and this password digest. Reads here
// only load, so the verifier is not derived: the writes are what is tested.
bool Seal2(Platform& platform, const char* userId, const std::uint8_t* digest, const char* extra,
           std::uint8_t* image) {
  std::uint8_t salt[kSaltSize] = {1}, verifier[kVerifierSize] = {};
  std::memcpy(verifier, digest, kMd5DigestSize);
  return SealFormat2Image(platform, KeyRingInUse(), {userId, extra, verifier, salt, kDefaultKdf},
                          image);
}

class Recovery : public ::testing::Test {
 protected:
  void SetUp() override {
    StoreCredentialFilePath(path_.c_str());
    old_ = Image("alice", "old");
    mid_ = Image("carol", "mid");
  }

  // The images the table's states are made of, in one format.
  void UseFormat(int format) {
    format_ = format;
    old_ = Image("alice", "old");
    mid_ = Image("carol", "mid");
  }

  // The image a save of `userId` writes, made in a scratch file.
  Bytes Image(const char* userId, const char* extra) {
    if (format_ == 2) {
      Bytes image(kFile2Size);
      std::uint8_t digest[kMd5DigestSize];
      Md5DigestOfText("pw", digest);
      EXPECT_TRUE(Seal2(SystemPlatform(), userId, digest, extra, image.data()));
      return image;
    }
    const std::string scratch = dir_.File("scratch.bin");
    StoreCredentialFilePath(scratch.c_str());
    test::FixedClockPlatform clock(1766400000);
    EXPECT_EQ(SaveCredentialOn(clock, kTestKey, userId, "pw", extra), 1);
    const Bytes bytes = test::ReadAll(scratch);
    std::filesystem::remove(scratch);
    StoreCredentialFilePath(path_.c_str());
    return bytes;
  }

  // What reads return now: the user ID and extra text, or "nothing".
  std::string Reads() {
    char userId[64] = "", extra[64] = "";
    return LoadCredentialOn(SystemPlatform(), kTestKey, userId, 64, extra, 64) == 1
               ? std::string(userId) + "/" + extra
               : kNothing;
  }

  void Put(const std::string& path, const Bytes* bytes) {
    std::filesystem::remove(path);
    if (bytes != nullptr) test::WriteAll(path, *bytes);
  }

  // Puts the file and the journal in `state`.
  void Make(const State& state);
  void PowerCutTable();

  // Runs `body` as the user nobody in a child process, in a folder of
  // nobody's, when this is root: a mode binds every user but root, so only
  // then can a mode left on the disk wedge anything. Its failures fail the
  // test.
  template <typename F>
  void AsOrdinaryUser(F body) {
#ifndef _WIN32
    if (geteuid() == 0) {
      ASSERT_EQ(chown(dir_.path().c_str(), 65534, 65534), 0);
      std::fflush(stdout);
      const pid_t child = fork();
      if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        body();
        std::fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      }
      int status = 0;
      waitpid(child, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
          << "failed as the user nobody (the failures are above), status " << status;
      return;
    }
#endif
    body();
  }

  test::TempDir dir_;
  std::string path_ = dir_.File("cred.bin");
  std::string journal_ = path_ + kJournalSuffix;
  Bytes old_, mid_;
  int format_ = 1;
};

Bytes Torn(const Bytes& image) {
  Bytes torn = image;
  for (std::size_t i = 100; i < torn.size(); ++i) torn[i] = 0;
  return torn;
}

// What one of the two files holds in a state.
enum class Holds {
  kNone,          // missing
  kOld,           // the old credential's image
  kMid,           // the image of the save that was interrupted
  kTornOld,       // the old image, zeros from byte 100
  kEmpty,         // no bytes
  kShortGarbage,  // 10 bytes of another kind
};

struct Content {
  Holds holds;
  std::size_t cut = 0;  // only the first `cut` bytes, when not 0
};

// Every state the two files can be in, as the architecture's table names
// them: what the file holds, what the journal holds, and what reads return.
struct State {
  const char* name;
  Content file, journal;
  const char* reads;
  unsigned mode = 0;  // the file's mode, when not the one a save gives (POSIX)
};

const State kStates[] = {
    {"accepted, no journal", {Holds::kOld}, {Holds::kNone}, "alice/old"},
    {"accepted, whole journal", {Holds::kOld}, {Holds::kMid}, "alice/old"},
    {"accepted, partial journal", {Holds::kOld}, {Holds::kMid, 100}, "alice/old"},
    {"accepted, empty journal", {Holds::kOld}, {Holds::kEmpty}, "alice/old"},
    {"torn, whole journal", {Holds::kTornOld}, {Holds::kMid}, "carol/mid"},
    {"empty, whole journal", {Holds::kEmpty}, {Holds::kMid}, "carol/mid"},
    {"short garbage, whole journal", {Holds::kShortGarbage}, {Holds::kMid}, "carol/mid"},
    {"torn, partial journal", {Holds::kTornOld}, {Holds::kMid, 20}, kNothing},
    {"empty, no journal", {Holds::kEmpty}, {Holds::kNone}, kNothing},
    // A first save under umask 0277 killed between its create and its
    // chmod: the next save or delete repairs the mode, which a power cut
    // must not take back.
    {"empty and owner read-only, no journal", {Holds::kEmpty}, {Holds::kNone}, kNothing, 0400},
    {"missing, whole journal", {Holds::kNone}, {Holds::kMid}, kNothing},
    {"missing, partial journal", {Holds::kNone}, {Holds::kMid, 7}, kNothing},
    {"missing, no journal", {Holds::kNone}, {Holds::kNone}, kNothing},
};

// The bytes of `content`, given the two images.
Bytes BytesOf(const Content& content, const Bytes& old, const Bytes& mid) {
  Bytes bytes;
  switch (content.holds) {
    case Holds::kNone:
    case Holds::kEmpty:
      break;
    case Holds::kOld:
      bytes = old;
      break;
    case Holds::kMid:
      bytes = mid;
      break;
    case Holds::kTornOld:
      bytes = Torn(old);
      break;
    case Holds::kShortGarbage:
      bytes = Bytes(10, 'x');
      break;
  }
  if (content.cut != 0) bytes.resize(content.cut);
  return bytes;
}

void Recovery::Make(const State& state) {
  const Bytes f = BytesOf(state.file, old_, mid_), j = BytesOf(state.journal, old_, mid_);
  const bool hasF = state.file.holds != Holds::kNone, hasJ = state.journal.holds != Holds::kNone;
  Put(path_, hasF ? &f : nullptr);
  Put(journal_, hasJ ? &j : nullptr);
#ifndef _WIN32
  if (hasF && state.mode != 0) {
    ASSERT_EQ(chmod(path_.c_str(), state.mode), 0);
  }
#endif
}

struct Op {
  const char* name;
  int (*run)(Platform&);
  const char* target;  // what reads return once it is done; null: as before
  int formats = 3;     // the tables it runs in: 1, 2, or 3 for both
};

int SaveNew(Platform& p) { return SaveCredentialOn(p, kTestKey, "bob", "pw", "new"); }
int Delete(Platform& p) { return DeleteCredentialFileOn(p); }

// A format-2 save's write: the store's writer with a 224-byte image.
int SaveNew2(Platform& p) {
  std::uint8_t digest[kMd5DigestSize], image[kFile2Size];
  Md5DigestOfText("pw", digest);
  return Seal2(p, "bob", digest, "new", image) &&
         WriteCredentialImage(p, credentialFilePath, image, kFile2Size) == Status::kOk;
}

// The migration (MigrateCredentialFile's, the tool's): the current
// credential read, sealed in format 2 from its stored digest, and written
// in place of exactly the bytes read.
int Migrate(Platform& p) {
  MigrationTarget target;
  target.kdf = &kDefaultKdf;
  target.sealing = &KeyRingInUse();
  return MigrateCredential(p, credentialFilePath, kTestKey, target) == Status::kOk;
}

// Format 1's table: its save, the delete and the migrate from it; format
// 2's: its save and the delete.
const Op kOps[] = {{"save", SaveNew, "bob/new", 1},
                   {"delete", Delete, kNothing},
                   {"save in format 2", SaveNew2, "bob/new", 2},
                   {"migrate", Migrate, nullptr, 1}};

TEST_F(Recovery, EveryStateEveryCrashEveryFault) {
  test::FaultPlatform platform(1766400001);
  int points = 0;
  for (const int format : {1, 2}) {
    SCOPED_TRACE("format " + std::to_string(format));
    UseFormat(format);
    for (const State& state : kStates) {
      const auto make = [&] { Make(state); };
      make();
      ASSERT_EQ(Reads(), state.reads) << state.name;
      for (const Op& op : kOps) {
        if ((op.formats & format) == 0) continue;
        const char* target = op.target != nullptr ? op.target : state.reads;
        // A delete of nothing stays nothing; it reports 0 where there is no
        // file, and a migrate where there is no credential.
        make();
        platform.Arm(Call::kAny, 0, Fault::kCrash);
        const int clean = op.run(platform);
        const int calls = platform.Count(Call::kAny);
        const bool noFile = std::string(state.name).rfind("missing", 0) == 0;
        const bool nothing = op.target == nullptr ? state.reads == kNothing
                                                  : std::string(op.name) == "delete" && noFile;
        EXPECT_EQ(clean, nothing ? 0 : 1) << op.name << " from " << state.name;
        EXPECT_EQ(Reads(), target) << op.name << " from " << state.name;
        if (clean == 1 && std::string(op.name) != "delete") {
          EXPECT_EQ(test::ReadAll(path_).size(), op.run == SaveNew ? 208u : 224u);
        }
        // A migrate of nothing writes nothing: what is there stays.
        if (op.target != nullptr || clean == 1) {
          EXPECT_FALSE(test::Exists(journal_)) << op.name << " from " << state.name;
        }
        for (int n = 1; n <= calls + 1; ++n) {
          SCOPED_TRACE(std::string(op.name) + " from " + state.name + ", dies before call #" +
                       std::to_string(n));
          ++points;
          make();
          platform.Arm(Call::kAny, n, Fault::kCrash);
          op.run(platform);
          const std::string now = Reads();
          EXPECT_TRUE(now == state.reads || now == target) << now;
          // Once more, cleanly: it finishes or undoes whatever was left.
          ASSERT_EQ(SaveNew(SystemPlatform()), 1);
          EXPECT_EQ(Reads(), "bob/new");
          EXPECT_FALSE(test::Exists(journal_));
        }
        for (Call kind : {Call::kOpen, Call::kLock, Call::kRead, Call::kWrite, Call::kTruncate,
                          Call::kSync, Call::kClose, Call::kDelete}) {
          make();
          platform.Arm(kind, 0, Fault::kFail);
          op.run(platform);
          const int count = platform.Count(kind);
          for (int n = 1; n <= count; ++n) {
            SCOPED_TRACE(std::string(op.name) + " from " + state.name + ", fails call #" +
                         std::to_string(n) + " of kind " + std::to_string(static_cast<int>(kind)));
            ++points;
            make();
            platform.Arm(kind, n, Fault::kFail);
            const int result = op.run(platform);
            const std::string now = Reads();
            // The last removal, its folder sync and the file's close come
            // once the change is made: failing them fails the call, and
            // nothing can be put back.
            const bool last = n == count && (kind == Call::kSync || kind == Call::kDelete ||
                                             kind == Call::kClose);
            if (result == 1) {
              EXPECT_EQ(now, target);
            } else if (!last) {
              EXPECT_EQ(now, state.reads) << "a failed " << op.name << " changed what reads return";
            } else {
              EXPECT_TRUE(now == state.reads || now == target) << now;
            }
            ASSERT_EQ(SaveNew(SystemPlatform()), 1);
            EXPECT_EQ(Reads(), "bob/new");
            EXPECT_FALSE(test::Exists(journal_));
          }
        }
      }
    }
  }
  EXPECT_GT(points, 1000);
}

// The same table under a power cut: dying before every call of the next
// save and delete, then losing what a power cut may lose of every write
// since the last syncs. What reads return is still what they returned
// before or what the call made, a call that had returned keeps what it
// made, and the next save and delete work from whatever is left (no state
// wedges them, a mode on the disk included: on POSIX the table runs as a
// user the modes bind).
TEST_F(Recovery, EveryStateEveryPowerCut) {
  AsOrdinaryUser([this] { PowerCutTable(); });
}

void Recovery::PowerCutTable() {
  test::FaultPlatform platform(1766400001);
  for (const int format : {1, 2}) {
    SCOPED_TRACE("format " + std::to_string(format));
    UseFormat(format);
    for (const State& state : kStates) {
      const auto make = [&] {
        Make(state);
        platform.Track(dir_.path());
      };
      for (const Op& op : kOps) {
        if ((op.formats & format) == 0) continue;
        const char* target = op.target != nullptr ? op.target : state.reads;
        make();
        platform.Arm(Call::kAny, 0, Fault::kCrash);
        const int clean = op.run(platform);
        const int calls = platform.Count(Call::kAny);
        for (int n = 1; n <= calls + 1; ++n) {
          for (const test::Loss loss : test::kLosses) {
            SCOPED_TRACE(std::string(op.name) + " from " + state.name +
                         ", power cut before call #" + std::to_string(n) + ", loss " +
                         std::to_string(static_cast<int>(loss)));
            make();
            platform.Arm(Call::kAny, n, Fault::kCrash);
            op.run(platform);
            platform.PowerCut(loss);
            const std::string now = Reads();
            if (n > calls && clean == 1) {
              EXPECT_EQ(now, target) << "what a finished " << op.name << " made was lost";
            } else {
              EXPECT_TRUE(now == state.reads || now == target) << now;
            }
            ASSERT_EQ(SaveNew(SystemPlatform()), 1) << "wedged: " << LoadThreadStatus();
            EXPECT_EQ(Reads(), "bob/new");
            EXPECT_FALSE(test::Exists(journal_));
            ASSERT_EQ(Delete(SystemPlatform()), 1) << "wedged: " << LoadThreadStatus();
          }
        }
      }
    }
  }
}

// The leftovers a power cut or a kill leaves that once wedged every later
// save or delete: a journal whose size reached the disk and whose bytes
// did not, and our own first save's empty file with the umask's mode.
TEST_F(Recovery, NoLeftoverWedgesTheNextSave) {
  const struct {
    const char* what;
    const char* file;  // "old", "zeros", "" (empty) or nullptr (none)
    const char* journal;
  } kLeftovers[] = {
      {"old file, a journal of zeros", "old", "zeros"},
      {"old file, the magic's first bytes then zeros", "old", "magic-zeros"},
      {"no file, a journal of zeros", nullptr, "zeros"},
      // Where stale blocks show through (data=writeback), a format-2
      // journal's 224 bytes can read as a removed format-1 image's 208
      // and whatever followed it: never believed, and no wedge.
      {"old file, a 224-byte journal with format 1's image", "old", "stale"},
      {"no file, a 224-byte journal with format 1's image", nullptr, "stale"},
      {"torn file, a 224-byte journal with format 1's image", "torn", "stale"},
  };
  for (const auto& c : kLeftovers) {
    SCOPED_TRACE(c.what);
    Bytes magicZeros(kFileSize, 0);
    std::memcpy(magicZeros.data(), "TALVEN", 6);
    Bytes stale = mid_;
    stale.resize(kFile2Size, 0x5a);
    const auto bytes = [&](const char* what) {
      const std::string w = what;
      return w == "old"     ? old_
             : w == "zeros" ? Bytes(kFileSize, 0)
             : w == "stale" ? stale
             : w == "torn"  ? Torn(old_)
                            : magicZeros;
    };
    Bytes f, j;
    if (c.file != nullptr) f = bytes(c.file);
    if (c.journal != nullptr) j = bytes(c.journal);
    Put(path_, c.file != nullptr ? &f : nullptr);
    Put(journal_, c.journal != nullptr ? &j : nullptr);
    EXPECT_EQ(Reads(), c.file != nullptr && std::string(c.file) == "old" ? "alice/old" : kNothing);
    EXPECT_EQ(SaveNew(SystemPlatform()), 1) << LoadThreadStatus();
    EXPECT_EQ(Reads(), "bob/new");
    EXPECT_FALSE(test::Exists(journal_));
    Put(journal_, c.journal != nullptr ? &j : nullptr);
    EXPECT_EQ(Delete(SystemPlatform()), 1);
    EXPECT_FALSE(test::Exists(journal_)) << "a delete left a journal of ours";
  }
#ifndef _WIN32
  // A first save under umask 0277 killed between its create and its chmod
  // leaves an empty 0400 file: not root (who opens whatever the mode says),
  // but the user it belongs to, in a folder of their own.
  const std::string folder = dir_.File("users");
  std::filesystem::create_directory(folder);
  const uid_t user = geteuid() == 0 ? 65534 : geteuid();
  ASSERT_EQ(chown(folder.c_str(), user, user), 0);
  const pid_t child = fork();
  if (child == 0) {
    if (geteuid() == 0 && (setgid(user) != 0 || setuid(user) != 0)) _exit(100);
    const std::string path = folder + "/cred.bin";
    test::WriteAll(path, Bytes());
    if (chmod(path.c_str(), 0400) != 0) _exit(101);
    StoreCredentialFilePath(path.c_str());
    _exit(SaveNew(SystemPlatform()) == 1 ? 0 : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "wedged by a 0400 empty file";
#endif
}

// A save whose rewrite is cut short and whose putting back is cut short
// too keeps its journal: for all it knows, the one whole copy left.
TEST_F(Recovery, AFailedRestoreKeepsTheJournal) {
  Put(path_, &old_);
  Put(journal_, nullptr);
  test::FaultPlatform platform(1766400001);
  // The journal's write passes; the rewrite and every write after it tear.
  platform.ArmFrom(Call::kWrite, 2, Fault::kShorten);
  EXPECT_EQ(SaveNew(platform), 0);
  EXPECT_TRUE(test::Exists(journal_)) << "the journal went while the file was torn";
  const std::string now = Reads();
  EXPECT_TRUE(now == "alice/old" || now == "bob/new") << now;
  ASSERT_EQ(SaveNew(SystemPlatform()), 1);
  EXPECT_FALSE(test::Exists(journal_));
}

// A delete that cannot read the journal beside the file does not report a
// delete: the journal may hold the credential.
TEST_F(Recovery, AJournalThatCannotBeReadFailsTheDelete) {
  for (const Op& op : {kOps[0], kOps[1]}) {
    SCOPED_TRACE(op.name);
    Put(path_, &old_);
    Put(journal_, &mid_);
    test::FaultPlatform platform(1766400001);
    // The file's open, trust and read pass; the journal's read fails.
    platform.Arm(Call::kRead, 4, Fault::kFail);
    EXPECT_EQ(op.run(platform), 0);
    EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kReadFailed));
    EXPECT_EQ(test::ReadAll(journal_), mid_);
    EXPECT_EQ(Reads(), "alice/old");
  }
}

// A file at PATH-journal that is not an image of ours is never removed or
// believed: saves stop at it and say so; a delete leaves it.
TEST_F(Recovery, SomebodyElsesJournalIsLeftAlone) {
  const Bytes notes = {'m', 'y', ' ', 'n', 'o', 't', 'e', 's', '\n'};
  for (bool withFile : {true, false}) {
    SCOPED_TRACE(withFile ? "beside a credential" : "alone");
    Put(path_, withFile ? &old_ : nullptr);
    test::WriteAll(journal_, notes);
    EXPECT_EQ(SaveNew(SystemPlatform()), 0);
    EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kJournalInTheWay));
    EXPECT_EQ(test::ReadAll(journal_), notes);
    EXPECT_EQ(Reads(), withFile ? "alice/old" : kNothing);
    EXPECT_EQ(Delete(SystemPlatform()), withFile ? 1 : 0);
    EXPECT_EQ(test::ReadAll(journal_), notes);
    EXPECT_EQ(Reads(), kNothing);
  }
#ifndef _WIN32
  // A link at the journal's name, even the caller's own to a whole image,
  // is no journal of ours: not believed for a torn file, not removed.
  const std::string elsewhere = dir_.File("elsewhere.bin");
  test::WriteAll(elsewhere, mid_);
  Put(path_, nullptr);
  test::WriteAll(path_, Torn(old_));
  std::filesystem::remove(journal_);
  std::filesystem::create_symlink(elsewhere, journal_);
  EXPECT_EQ(Reads(), kNothing);
  EXPECT_EQ(SaveNew(SystemPlatform()), 0);
  EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kJournalInTheWay));
  EXPECT_TRUE(std::filesystem::is_symlink(journal_));
  EXPECT_EQ(test::ReadAll(elsewhere), mid_);
  std::filesystem::remove(journal_);
#endif
  // With no path set, nothing is looked at, "-journal" least of all.
  StoreCredentialFilePath("");
  EXPECT_EQ(Delete(SystemPlatform()), 0);
  EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kNoPath));
  EXPECT_EQ(SaveNew(SystemPlatform()), 0);
  EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kNoPath));
}

}  // namespace
}  // namespace credstore
