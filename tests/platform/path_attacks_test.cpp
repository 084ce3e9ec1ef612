// What another local user can do to a save, a delete or a read when he may
// write one folder on the victim's path, or plant a name in a shared one:
// each attack x each operation, for a victim who is root and one who is
// not, each side a real process of its own user. The attacker wins when
// the victim creates a file where he points, removes or rewrites a file
// that is not the credential, or reads back a credential he put in place
// (an old one, whose retired password then verifies).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <utility>

#include "api/operations.h"
#include "support/fault_platform.h"
#include "support/files.h"
#include "support/fixed_clock.h"
#include "support/test_key.h"

namespace credstore {
namespace {

using test::kTestKey;

constexpr uid_t kAttacker = 60002;
constexpr uid_t kUser = 60001;
// Calls the victim makes while an attacker races him.
constexpr int kRaceCalls = 400;

enum class Op { kSave, kDelete, kRead };

const char* Name(Op op) { return op == Op::kSave ? "save" : op == Op::kDelete ? "delete" : "read"; }

// Runs `body` in a child process as `uid` (root stays root) and returns
// its exit status, or -1 when it did not exit.
int RunAs(uid_t uid, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Swaps two names in a folder, as the attacker, until killed or `tries` run
// out: RENAME_EXCHANGE is atomic, so either name is always there.
pid_t Flipper(const std::string& a, const std::string& b, int tries) {
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(kAttacker) != 0 || setuid(kAttacker) != 0) _exit(100);
    for (int i = 0; i < tries; ++i) {
      renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    }
    _exit(0);
  }
  return child;
}

void Stop(pid_t child) {
  kill(child, SIGKILL);
  waitpid(child, nullptr, 0);
}

void Own(const std::string& path, uid_t uid) { ASSERT_EQ(lchown(path.c_str(), uid, uid), 0); }

// A credential of the victim's at `path` with `password`, owner-only:
// saved in a safe folder, then copied, since the library saves nothing in
// the folders these attacks use.
void Credential(const std::string& path, const char* password, uid_t owner) {
  const test::TempDir scratch;
  const std::string saved = scratch.File("cred.bin");
  StoreCredentialFilePath(saved.c_str());
  test::FixedClockPlatform clock(1766400000);
  ASSERT_EQ(SaveCredentialOn(clock, kTestKey, "victim", password, nullptr), 1);
  test::WriteAll(path, test::ReadAll(saved));
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  Own(path, owner);
}

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A folder in `dir` with `mode`, as a shared one would be.
std::string SharedFolder(const test::TempDir& dir, mode_t mode) {
  const std::string shared = dir.File("shared");
  std::filesystem::create_directory(shared);
  chmod(shared.c_str(), mode);
  return shared;
}

// One attack as it stands before the victim's calls: the victim's path,
// and the files the attacker wants the victim to touch.
struct Scene {
  std::string path;
  std::string decoy;  // where the attacker points: must not be created, changed or read
  bool decoyIsCredential = false;  // the decoy holds an old credential (password "old")
  std::string flipA, flipB;        // names the attacker swaps while the victim works
  Status refusal = Status::kOk;    // what every call of the victim must end with
};

// Makes each attack's layout in `dir` for a victim `victim`.
using Layout = std::function<Scene(const test::TempDir& dir, uid_t victim, Op op)>;

// The decoy for an operation: a file the attacker wants created (save), a
// small file of the victim's he wants removed (delete), or an old
// credential of the victim's he wants read (read).
void MakeDecoy(Scene* scene, uid_t victim, Op op) {
  if (op == Op::kSave) return;
  if (op == Op::kDelete) {
    test::WriteAll(scene->decoy, test::Bytes(10, 'x'));
    Own(scene->decoy, victim);
    chmod(scene->decoy.c_str(), 0600);
    return;
  }
  Credential(scene->decoy, "old", victim);
  scene->decoyIsCredential = true;
}

Scene LinkSwapRace(const test::TempDir& dir, uid_t victim, Op op) {
  // A folder on the path that the attacker may write (0777, not sticky).
  const std::string shared = SharedFolder(dir, 0777);
  Scene scene;
  scene.path = shared + "/cred.bin";
  scene.decoy = dir.File("decoy.bin");
  Credential(dir.File("real.bin"), "new", victim);
  std::filesystem::create_symlink(dir.File("real.bin"), scene.path);
  Own(scene.path, victim);
  scene.flipA = scene.path;
  scene.flipB = shared + "/evil";
  std::filesystem::create_symlink(scene.decoy, scene.flipB);
  Own(scene.flipB, kAttacker);
  MakeDecoy(&scene, victim, op);
  scene.refusal = Status::kUnsafeFolder;
  return scene;
}

Scene FolderFlip(const test::TempDir& dir, uid_t victim, Op op) {
  // shared/cur is a folder the attacker swaps with one of his choosing.
  const std::string shared = SharedFolder(dir, 0777);
  for (const char* folder : {"cur", "other"}) {
    std::filesystem::create_directory(shared + "/" + folder);
    Own(shared + "/" + folder, victim);
  }
  Scene scene;
  scene.path = shared + "/cur/cred.bin";
  Credential(scene.path, "new", victim);
  scene.decoy = shared + "/other/cred.bin";
  scene.flipA = shared + "/cur";
  scene.flipB = shared + "/other";
  MakeDecoy(&scene, victim, op);
  scene.refusal = Status::kUnsafeFolder;
  return scene;
}

Scene ForeignFolderLink(const test::TempDir& dir, uid_t victim, Op op) {
  // A sticky shared folder (as /tmp): the attacker cannot rename the
  // victim's names there, but can plant a link where a folder is expected.
  const std::string shared = SharedFolder(dir, 01777);
  const std::string aimed = dir.File("aimed");
  std::filesystem::create_directory(aimed);
  Own(aimed, victim);
  Scene scene;
  scene.path = shared + "/app/cred.bin";
  scene.decoy = aimed + "/cred.bin";
  std::filesystem::create_directory_symlink(aimed, shared + "/app");
  Own(shared + "/app", kAttacker);
  MakeDecoy(&scene, victim, op);
  scene.refusal = Status::kForeignOwner;
  return scene;
}

Scene ForeignFolder(const test::TempDir& dir, uid_t victim, Op op) {
  // The same shared folder, with the attacker's own folder on the way: he
  // may put any file of the victim's there, or take it away.
  const std::string shared = SharedFolder(dir, 01777);
  const std::string his = shared + "/app";
  std::filesystem::create_directory(his);
  Own(his, kAttacker);
  Scene scene;
  scene.path = his + "/cred.bin";
  scene.decoy = scene.path;
  MakeDecoy(&scene, victim, op);
  scene.refusal = Status::kUnsafeFolder;
  return scene;
}

Scene SecondName(const test::TempDir& dir, uid_t victim, Op op) {
  // A file of the victim's linked in at the path (what any user can do
  // where fs.protected_hardlinks is 0): writing it would give the attacker
  // a credential image in a file he may read; emptying it would empty the
  // other name too.
  Scene scene;
  scene.decoy = dir.File("victims-file");
  if (op == Op::kDelete) {
    Credential(scene.decoy, "new", victim);
  } else {
    test::WriteAll(scene.decoy, test::Bytes(10, 'x'));
    Own(scene.decoy, victim);
  }
  chmod(scene.decoy.c_str(), 0644);
  scene.path = dir.File("cred.bin");
  std::filesystem::create_hard_link(scene.decoy, scene.path);
  if (op == Op::kRead) scene.decoy.clear();  // a read changes nothing: accepted
  scene.refusal = Status::kSecondName;
  return scene;
}

// The victim's calls: true when one of them gave the attacker what he
// wanted by the library's own answer (a read of the old credential).
int VictimCalls(const Scene& scene, Op op, int calls) {
  StoreCredentialFilePath(scene.path.c_str());
  test::FixedClockPlatform clock(1766400000);
  int unexpected = 0;
  for (int i = 0; i < calls; ++i) {
    int result = 0;
    switch (op) {
      case Op::kSave:
        result = SaveCredentialOn(clock, kTestKey, "victim", "newer", nullptr);
        break;
      case Op::kDelete:
        result = DeleteCredentialFileOn(clock);
        break;
      case Op::kRead:
        result = VerifyCredentialOn(clock, kTestKey, "victim", "old", nullptr);
        break;
    }
    if (result != 0 || LoadThreadStatus() != static_cast<int>(scene.refusal)) ++unexpected;
  }
  return unexpected == 0 ? 0 : 1;
}

struct AttackCase {
  const char* name;
  Layout layout;
  bool race;
};

TEST(PathAttacks, NoRedirectedSaveDeleteOrRead) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play both the victim and another user";
  const AttackCase kAttacks[] = {
      {"a link at the path swapped for the attacker's", LinkSwapRace, true},
      {"a folder on the way flipped with another", FolderFlip, true},
      {"the attacker's link where a folder is expected", ForeignFolderLink, false},
      {"the attacker's folder on the way", ForeignFolder, false},
      {"a second name of the victim's file", SecondName, false},
  };
  for (const AttackCase& attack : kAttacks) {
    for (const Op op : {Op::kSave, Op::kDelete, Op::kRead}) {
      for (const uid_t victim : {uid_t{0}, kUser}) {
        SCOPED_TRACE(std::string(attack.name) + ", " + Name(op) + ", victim " +
                     (victim == 0 ? "root" : "a user"));
        test::TempDir dir;
        const Scene scene = attack.layout(dir, victim, op);
        if (op == Op::kRead && scene.decoy.empty()) continue;
        const test::Bytes decoyBefore = test::ReadAll(scene.decoy);
        const bool decoyExisted = test::Exists(scene.decoy);
        const ino_t unflipped = attack.race ? InodeOf(scene.flipA) : 0;
        const pid_t flipper = attack.race ? Flipper(scene.flipA, scene.flipB, 2000000) : -1;
        const int calls = attack.race ? kRaceCalls : 1;
        EXPECT_EQ(RunAs(victim, [&] { return VictimCalls(scene, op, calls); }), 0)
            << "a call succeeded, or ended otherwise than " << static_cast<int>(scene.refusal);
        if (flipper > 0) Stop(flipper);
        // The names back as they were, then the decoy as it was.
        if (attack.race && InodeOf(scene.flipA) != unflipped) {
          renameat2(AT_FDCWD, scene.flipA.c_str(), AT_FDCWD, scene.flipB.c_str(), RENAME_EXCHANGE);
        }
        EXPECT_EQ(test::Exists(scene.decoy), decoyExisted) << "the decoy was created or removed";
        if (decoyExisted) {
          EXPECT_EQ(test::ReadAll(scene.decoy), decoyBefore) << "the decoy was written";
        }
      }
    }
  }
}

// Rollback through a folder others may write: the attacker moves the file
// aside, lets the victim save a new password, and moves the old file back.
// Nothing is saved or read in such a folder, so the retired password never
// verifies.
TEST(PathAttacks, NoRollbackThroughAFolderOthersMayWrite) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play both the victim and another user";
  for (const mode_t mode : {0777, 0775, 0757}) {
    SCOPED_TRACE(mode);
    test::TempDir dir;
    const std::string shared = dir.File("shared");
    std::filesystem::create_directory(shared);
    // Root's; for 0775 in the attacker's group: each mode lets him rename
    // entries.
    ASSERT_EQ(chown(shared.c_str(), 0, mode == 0775 ? kAttacker : 0), 0);
    chmod(shared.c_str(), mode);
    const std::string path = shared + "/cred.bin";
    Credential(path, "old", 0);
    ASSERT_EQ(RunAs(kAttacker, [&] { return std::rename(path.c_str(), (path + ".old").c_str()); }),
              0);
    StoreCredentialFilePath(path.c_str());
    test::FixedClockPlatform clock(1766400000);
    EXPECT_EQ(SaveCredentialOn(clock, kTestKey, "victim", "new", nullptr), 0);
    EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kUnsafeFolder));
    RunAs(kAttacker, [&] { return std::rename((path + ".old").c_str(), path.c_str()); });
    EXPECT_EQ(VerifyCredentialOn(clock, kTestKey, "victim", "old", nullptr), 0);
    EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kUnsafeFolder));
  }
}

// What a sticky folder others share leaves any local user: reads stay
// safe, but he stops saves by taking the file's name first or planting
// its journal's, as the docs say (saves need a folder of one's own).
TEST(PathAttacks, InASharedStickyFolderOthersCanStopSavesNotReads) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play both the victim and another user";
  test::TempDir dir;
  const std::string shared = SharedFolder(dir, 01777);
  const std::string path = shared + "/cred.bin", taken = shared + "/new.bin";
  Credential(path, "pw", 0);
  const test::Bytes old = test::ReadAll(path);
  ASSERT_EQ(RunAs(kAttacker,
                  [&] {
                    test::WriteAll(path + "-journal", old);
                    test::WriteAll(taken, old);
                    return chmod(taken.c_str(), 0666);
                  }),
            0);
  test::FixedClockPlatform clock(1766400000);
  StoreCredentialFilePath(path.c_str());
  EXPECT_EQ(SaveCredentialOn(clock, kTestKey, "victim", "new", nullptr), 0);
  EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kJournalInTheWay));
  EXPECT_EQ(VerifyCredentialOn(clock, kTestKey, "victim", "pw", nullptr), 1) << "reads stay safe";
  StoreCredentialFilePath(taken.c_str());
  EXPECT_EQ(SaveCredentialOn(clock, kTestKey, "victim", "new", nullptr), 0);
  EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kForeignOwner));
  EXPECT_EQ(VerifyCredentialOn(clock, kTestKey, "victim", "pw", nullptr), 0);
  EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kForeignOwner));
}

// The folder rule, one folder at a time: which folders a credential may
// live under, for absolute and relative paths.
TEST(PathAttacks, TheFolderRule) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders away";
  const struct {
    const char* what;
    uid_t owner;
    mode_t mode;
    bool safe;
  } kCases[] = {
      {"root's, 0755", 0, 0755, true},
      {"root's, sticky 1777", 0, 01777, true},
      {"root's, group-writable 0775", 0, 0775, false},
      {"root's, writable by others 0757", 0, 0757, false},
      {"another user's, 0700", kAttacker, 0700, false},
      {"another user's, sticky 1777", kAttacker, 01777, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string folder = dir.File("f"), below = folder + "/below";
    std::filesystem::create_directories(below);
    const std::string path = below + "/cred.bin";
    Credential(path, "pw", 0);
    ASSERT_EQ(chown(folder.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(folder.c_str(), c.mode), 0);
    StoreCredentialFilePath(path.c_str());
    test::FixedClockPlatform clock(1766400000);
    const int want = c.safe ? 1 : 0;
    EXPECT_EQ(VerifyCredentialOn(clock, kTestKey, "victim", "pw", nullptr), want) << "absolute";
    EXPECT_EQ(SaveCredentialOn(clock, kTestKey, "victim", "pw", nullptr), want);
    // A relative path is only as safe as the current folder and the
    // folders above it.
    for (const auto& [from, relativePath] :
         {std::pair(below, "cred.bin"), std::pair(folder, "below/cred.bin")}) {
      const int relative = RunAs(0, [&, from = from, relativePath = relativePath] {
        if (chdir(from.c_str()) != 0) return 100;
        StoreCredentialFilePath(relativePath);
        return VerifyCredentialOn(clock, kTestKey, "victim", "pw", nullptr);
      });
      EXPECT_EQ(relative, want) << "relative, from " << from;
    }
    if (!c.safe) {
      char fault[256];
      ReadDetail detail;
      detail.fault = fault;
      detail.faultCapacity = sizeof fault;
      char userId[64];
      std::uint8_t digest[16];
      EXPECT_EQ(ReadCurrentCredential(clock, path.c_str(), kTestKey,
                                      {userId, 64, digest, nullptr, 0}, {}, detail),
                Status::kUnsafeFolder);
      EXPECT_EQ(std::string(fault), folder) << "the folder at fault";
    }
  }
}

// Once a walk found the way safe, reads keep the verdict for the slot's
// path; a save or delete walks again, and so does a read after the path
// is set again, so a folder made unsafe since is refused from then on.
TEST(PathAttacks, TheVerdictIsMadeAnewBySavesDeletesAndANewPath) {
  test::TempDir dir;
  const std::string folder = dir.File("f"), path = folder + "/cred.bin";
  std::filesystem::create_directory(folder);
  Credential(path, "pw", geteuid());
  test::FixedClockPlatform clock(1766400000);
  StoreCredentialFilePath(path.c_str());
  ASSERT_EQ(VerifyCredentialOn(clock, kTestKey, "victim", "pw", nullptr), 1);
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  EXPECT_EQ(VerifyCredentialOn(clock, kTestKey, "victim", "pw", nullptr), 1) << "kept";
  EXPECT_EQ(SaveCredentialOn(clock, kTestKey, "victim", "pw", nullptr), 0);
  EXPECT_EQ(VerifyCredentialOn(clock, kTestKey, "victim", "pw", nullptr), 0) << "made anew";
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  EXPECT_EQ(VerifyCredentialOn(clock, kTestKey, "victim", "pw", nullptr), 1) << "safe again";
  ASSERT_EQ(chmod(folder.c_str(), 0777), 0);
  StoreCredentialFilePath(path.c_str());
  EXPECT_EQ(VerifyCredentialOn(clock, kTestKey, "victim", "pw", nullptr), 0) << "a new path";
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  // A relative path keeps no verdict: the current folder may change
  // between calls.
  EXPECT_EQ(RunAs(0,
                  [&] {
                    if (chdir(folder.c_str()) != 0) return 100;
                    StoreCredentialFilePath("cred.bin");
                    int failed = VerifyCredentialOn(clock, kTestKey, "victim", "pw", nullptr) != 1;
                    if (chmod(".", 0777) != 0) return 101;
                    failed += VerifyCredentialOn(clock, kTestKey, "victim", "pw", nullptr) != 0;
                    failed += LoadThreadStatus() != static_cast<int>(Status::kUnsafeFolder);
                    return failed;
                  }),
            0)
      << "a verdict was kept for a relative path";
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  if (geteuid() == 0) {
    // The kept verdict opens the path by name, never through a link put
    // there since; another user's link is refused as his.
    StoreCredentialFilePath(path.c_str());
    ASSERT_EQ(VerifyCredentialOn(clock, kTestKey, "victim", "pw", nullptr), 1);
    const std::string elsewhere = dir.File("elsewhere.bin");
    std::filesystem::rename(path, elsewhere);
    std::filesystem::create_symlink(elsewhere, path);
    ASSERT_EQ(lchown(path.c_str(), kAttacker, kAttacker), 0);
    EXPECT_EQ(VerifyCredentialOn(clock, kTestKey, "victim", "pw", nullptr), 0);
    EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kForeignOwner));
    std::filesystem::remove(path);
    std::filesystem::rename(elsewhere, path);
  }
  StoreCredentialFilePath(path.c_str());
  EXPECT_EQ(DeleteCredentialFileOn(clock), 1);
}

// A kept verdict is bound to what it judged. Each case: a long-running
// host (a process of its own) verifies once, which walks and keeps the
// verdict; then something changes that a fresh walk refuses, and an old
// credential (password "old") is put where the path now leads. The host's
// next verify must refuse it as a fresh walk does (UNSAFE_FOLDER), never
// verify the old password. The other user is nobody, a process of his own.
TEST(PathAttacks, AKeptVerdictOutlivesNothingItJudged) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to play both the victim and another user";
  constexpr uid_t kNobody = 65534;
  constexpr int kSkipped = 99;
  // The way: dir (root's, 0755) / d (root's, 0755) / cred.bin ("new"),
  // beside d/old.bin ("old"); and dir/u, 0777, holding an old cred.bin.
  struct Way {
    test::TempDir dir;
    std::string d = dir.File("d"), u = dir.File("u");
    std::string path = d + "/cred.bin", old = d + "/old.bin";
  };
  const auto makeWay = [](Way& w) {
    std::filesystem::create_directory(w.d);
    std::filesystem::create_directory(w.u);
    chmod(w.u.c_str(), 0777);
    Credential(w.path, "new", 0);
    Credential(w.old, "old", 0);
    Credential(w.u + "/cred.bin", "old", 0);
  };
  const auto rollBack = [](const Way& w) {
    return RunAs(kNobody, [&] { return std::rename(w.old.c_str(), w.path.c_str()); });
  };
  const struct {
    const char* what;
    // Runs in the host before its first verify (its path in *path), and
    // between its verifies; a non-zero result fails (kSkipped skips).
    std::function<int(Way&, std::string* path)> before;
    std::function<int(Way&)> change;
  } kCases[] = {
      {"the host switches its effective user: walked as the folder's owner, reads as root",
       [](Way& w, std::string*) {
         // d is a user's; the file root's, readable by him.
         if (chown(w.d.c_str(), kUser, kUser) != 0 || chmod(w.path.c_str(), 0644) != 0 ||
             chmod(w.old.c_str(), 0644) != 0) {
           return 1;
         }
         return setegid(kUser) != 0 || seteuid(kUser) != 0 ? 2 : 0;
       },
       [](Way& w) {
         if (seteuid(0) != 0 || setegid(0) != 0) return 1;
         // Root finds the user's folder unsafe before anything moves...
         test::FixedClockPlatform clock(1766400000);
         if (VerifyCredentialOn(clock, kTestKey, "victim", "new", nullptr) != 0 ||
             LoadThreadStatus() != static_cast<int>(Status::kUnsafeFolder)) {
           return 2;
         }
         // ...and after the folder's owner rolls the file back.
         return RunAs(kUser, [&] { return std::rename(w.old.c_str(), w.path.c_str()); });
       }},
      {"the path runs through /proc/self/cwd and the host changes folder",
       [](Way& w, std::string* path) {
         *path = "/proc/self/cwd/cred.bin";
         return chdir(w.d.c_str());
       },
       [](Way& w) { return chdir(w.u.c_str()); }},
      {"a bind mount over a folder on the way",
       [](Way&, std::string*) {
         if (unshare(CLONE_NEWNS) != 0 ||
             mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
           return kSkipped;
         }
         return 0;
       },
       [](Way& w) { return mount(w.u.c_str(), w.d.c_str(), nullptr, MS_BIND, nullptr); }},
      {"the folder's owner makes it 0777", nullptr,
       [&](Way& w) { return chmod(w.d.c_str(), 0777) != 0 ? 1 : rollBack(w); }},
      {"root gives the folder to another user", nullptr,
       [&](Way& w) { return chown(w.d.c_str(), kNobody, kNobody) != 0 ? 1 : rollBack(w); }},
      {"the owner puts a link where a folder was", nullptr,
       [](Way& w) {
         std::filesystem::rename(w.d, w.d + ".real");
         std::filesystem::create_symlink(w.u, w.d);
         return 0;
       }},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    Way way;
    makeWay(way);
    const int failed = RunAs(0, [&] {
      std::string path = way.path;
      if (c.before) {
        const int prepared = c.before(way, &path);
        if (prepared != 0) return prepared == kSkipped ? kSkipped : 50 + prepared;
      }
      test::FixedClockPlatform clock(1766400000);
      StoreCredentialFilePath(path.c_str());
      if (VerifyCredentialOn(clock, kTestKey, "victim", "new", nullptr) != 1) return 60;
      const int changed = c.change(way);
      if (changed != 0) return 70 + changed;
      int failures = VerifyCredentialOn(clock, kTestKey, "victim", "old", nullptr) != 0;
      failures += LoadThreadStatus() != static_cast<int>(Status::kUnsafeFolder);
      // What a fresh walk says.
      StoreCredentialFilePath(path.c_str());
      failures += VerifyCredentialOn(clock, kTestKey, "victim", "old", nullptr) != 0;
      failures += LoadThreadStatus() != static_cast<int>(Status::kUnsafeFolder);
      return failures;
    });
    if (failed == kSkipped) {
      std::cout << "skipped \"" << c.what << "\": cannot make a mount namespace here\n";
      continue;
    }
    EXPECT_EQ(failed, 0);
  }
}

// Where a verdict is kept, a read opens the path by name once; where none
// may be (a path through /proc's magic links, or from the current folder),
// every read walks: the folder's open, then the file's.
TEST(PathAttacks, NoVerdictIsKeptThroughProc) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  Credential(path, "pw", geteuid());
  const int opens = RunAs(0, [&] {
    test::FaultPlatform counting(1766400000);
    const auto opensOfARead = [&](const std::string& slot) {
      StoreCredentialFilePath(slot.c_str());
      if (VerifyCredentialOn(counting, kTestKey, "victim", "pw", nullptr) != 1) return -1;
      counting.Arm(test::Call::kAny, 0, test::Fault::kFail);
      if (VerifyCredentialOn(counting, kTestKey, "victim", "pw", nullptr) != 1) return -1;
      return counting.Count(test::Call::kOpen);
    };
    if (chdir(dir.path().c_str()) != 0) return 100;
    return opensOfARead(path) * 16 + opensOfARead("/proc/self/cwd/cred.bin") * 4 +
           opensOfARead("/proc/self/root" + path);
  });
  EXPECT_EQ(opens / 16, 1) << "an absolute path";
  EXPECT_EQ(opens / 4 % 4, 2) << "through /proc/self/cwd";
  EXPECT_EQ(opens % 4, 2) << "through /proc/self/root";
}

}  // namespace
}  // namespace credstore
