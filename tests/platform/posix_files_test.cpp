// What only POSIX needs checking: owner-only files, close-on-exec, and a
// save that keeps links, modes and owners.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <locale.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "api/operations.h"
#include "store/credential_store.h"
#include "support/credential_file.h"
#include "support/files.h"
#include "support/fixed_clock.h"
#include "support/test_key.h"

// The system's sync calls, counted: a program's own definitions come
// before the C library's, so the platform linked in here calls these.
namespace {
std::atomic<int> fdatasyncs{0}, fsyncs{0};
std::atomic<int> lastSynced{-1};
// The fsyncs of one file, by its inode.
std::atomic<ino_t> watched{0};
std::atomic<int> watchedFsyncs{0};
}  // namespace

extern "C" int fdatasync(int fd) {
  ++fdatasyncs;
  lastSynced = fd;
  return static_cast<int>(syscall(SYS_fdatasync, fd));
}

extern "C" int fsync(int fd) {
  ++fsyncs;
  struct stat st;
  if (watched != 0 && fstat(fd, &st) == 0 && st.st_ino == watched) ++watchedFsyncs;
  return static_cast<int>(syscall(SYS_fsync, fd));
}

namespace credstore {
namespace {

using test::kTestKey;

int Save(const std::string& path, const char* userId) {
  StoreCredentialFilePath(path.c_str());
  return SaveCredentialOn(SystemPlatform(), kTestKey, userId, "pw", nullptr);
}

std::string Loaded(const std::string& path) {
  char userId[64] = "", extra[64];
  std::uint8_t digest[16];
  return test::ReadCredentialFile(SystemPlatform(), path.c_str(), kTestKey, userId, 64, digest,
                                  extra, 64) == 1
             ? userId
             : "refused";
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs `body` in a child process as the user nobody; its exit status is
// the number of failed checks. Skips when there is no such user to be.
template <typename F>
void AsNobody(F body) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  const pid_t child = fork();
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
    _exit(body());
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PosixFiles, NewFilesAreOwnerOnlyEvenUnderAStrictUmask) {
  for (mode_t mask : {022, 0277}) {
    test::TempDir dir;
    const std::string path = dir.File("cred.bin");
    const mode_t old = umask(mask);
    EXPECT_EQ(Save(path, "alice"), 1);
    EXPECT_EQ(ModeOf(path), 0600u) << "umask " << mask;
    EXPECT_EQ(Save(path, "bob"), 1) << "a second save under umask " << mask;
    umask(old);
    EXPECT_EQ(Loaded(path), "bob");
  }
}

// A first save killed between its create and its chmod leaves an empty
// file of the user's with the umask's mode: the next save or delete gives
// it 0600 and puts that mode on the disk with an fsync of the file (an
// fdatasync need not carry it). Any other file of ours the system refuses
// us, such as a credential its owner made read-only, stays as it is:
// PERMISSION_DENIED.
TEST(PosixFiles, OnlyAnInterruptedFirstSaveIsRepaired) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become nobody";
  const struct {
    const char* what;
    bool empty;
    mode_t mode;
    bool save;
    int result;
    mode_t after;  // 0: gone
  } kCases[] = {
      {"empty, 0400, saved", true, 0400, true, 1, 0600},
      {"empty, 0200, saved", true, 0200, true, 1, 0600},
      {"empty, 0400, deleted", true, 0400, false, 1, 0},
      {"a credential made read-only, saved", false, 0400, true, 0, 0400},
      {"a credential made read-only, deleted", false, 0400, false, 0, 0400},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string folder = dir.File("users"), path = folder + "/cred.bin";
    std::filesystem::create_directory(folder);
    if (c.empty) {
      test::WriteAll(path, test::Bytes());
    } else {
      ASSERT_EQ(Save(path, "alice"), 1);
    }
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    watched = st.st_ino;
    watchedFsyncs = 0;
    AsNobody([&] {
      StoreCredentialFilePath(path.c_str());
      const int result = c.save ? Save(path, "bob") : DeleteCredentialFileOn(SystemPlatform());
      int failed = result != c.result;
      if (c.result == 1 && watchedFsyncs != 1) failed |= 2;  // the mode was not synced
      if (c.result == 0 && LoadThreadStatus() != static_cast<int>(Status::kPermissionDenied)) {
        failed |= 4;
      }
      if (ModeOf(path) != c.after) failed |= 8;
      return failed;
    });
    watched = 0;
  }
}

TEST(PosixFiles, DescriptorsAreCloseOnExec) {
  test::TempDir dir;
  const std::string path = dir.File("f");
  test::WriteAll(path, test::Bytes(40, 1));
  Platform& platform = SystemPlatform();
  FileHandle reader = kNoFile, writer = kNoFile;
  ASSERT_EQ(platform.OpenForRead(path.c_str(), &reader), FileStatus::kOk);
  EXPECT_TRUE(fcntl(static_cast<int>(reader), F_GETFD) & FD_CLOEXEC);
  platform.Close(reader);
  ScopedFolder folder(platform);
  char name[kNameCapacity];
  ASSERT_EQ(platform.OpenFolder(path.c_str(), folder.out(), name, nullptr, 0), FileStatus::kOk);
  EXPECT_TRUE(fcntl(static_cast<int>(folder.get().handle), F_GETFD) & FD_CLOEXEC);
  ASSERT_EQ(platform.OpenForUpdate(folder.get(), name, UpdateIntent::kCreate, &writer),
            FileStatus::kOk);
  EXPECT_TRUE(fcntl(static_cast<int>(writer), F_GETFD) & FD_CLOEXEC);
  platform.Close(writer);
}

// What the store counts on as durable reaches the system: a file's Sync
// is its fdatasync, a folder's is an fsync of it, and a new file's mode
// goes to the disk with it (a second fsync) before the file is used.
TEST(PosixFiles, SyncsReachTheSystem) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  Platform& platform = SystemPlatform();
  ScopedFolder folder(platform);
  char name[kNameCapacity];
  ASSERT_EQ(platform.OpenFolder(path.c_str(), folder.out(), name, nullptr, 0), FileStatus::kOk);
  int before = fsyncs;
  FileHandle file = kNoFile;
  ASSERT_EQ(platform.OpenForUpdate(folder.get(), name, UpdateIntent::kCreate, &file),
            FileStatus::kOk);
  EXPECT_EQ(fsyncs - before, 1) << "a new file's mode was not synced";
  before = fdatasyncs;
  ASSERT_TRUE(platform.Sync(file));
  EXPECT_EQ(fdatasyncs - before, 1);
  EXPECT_EQ(lastSynced, static_cast<int>(file));
  before = fsyncs;
  ASSERT_TRUE(platform.SyncFolder(folder.get()));
  EXPECT_EQ(fsyncs - before, 1);
  platform.Close(file);
}

// The save rewrites the file itself: links stay links, the mode stays, and
// nothing is left beside it. A file with a second name is neither saved
// nor deleted (either would change what the other name reads), but read.
TEST(PosixFiles, ASaveKeepsLinksAndModeAndRefusesASecondName) {
  test::TempDir dir;
  const std::string target = dir.File("real.bin"), link = dir.File("link.bin"),
                    hard = dir.File("hard.bin");
  ASSERT_EQ(Save(target, "alice"), 1);
  ASSERT_EQ(chmod(target.c_str(), 0640), 0);
  std::filesystem::create_symlink(target, link);

  EXPECT_EQ(Save(link, "bob"), 1);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Loaded(target), "bob");
  EXPECT_EQ(ModeOf(target), 0640u);

  std::filesystem::create_hard_link(target, hard);
  const test::Bytes before = test::ReadAll(target);
  for (const std::string& name : {hard, target, link}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Save(name, "carol"), 0);
    EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kSecondName));
    StoreCredentialFilePath(name.c_str());
    EXPECT_EQ(DeleteCredentialFileOn(SystemPlatform()), 0);
    EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kSecondName));
    EXPECT_EQ(Loaded(name), "bob");
  }
  EXPECT_EQ(test::ReadAll(target), before);
  std::filesystem::remove(hard);
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir.path())) entries += e.exists();
  EXPECT_EQ(entries, 2) << "something was left beside the file";
}

// Saves and deletes through links, traced: every folder synced is the one
// that really holds the file (a dangling link's target's too), and a
// journal name too long for the system fails the save and leaves nothing
// behind.
class SyncTracer final : public test::FixedClockPlatform {
 public:
  using FixedClockPlatform::FixedClockPlatform;
  bool SyncFolder(const Folder& folder) override {
    synced.push_back(
        std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(folder.handle)).string());
    return FixedClockPlatform::SyncFolder(folder);
  }
  std::vector<std::string> synced;
};

TEST(PosixFiles, LinksAndLongNamesTraced) {
  test::TempDir dir;
  const std::string here = dir.File("here"), there = dir.File("there");
  std::filesystem::create_directory(here);
  std::filesystem::create_directory(there);
  const std::string link = here + "/cred.bin", target = there + "/cred.bin";
  std::filesystem::create_symlink(target, link);  // dangling until the save

  SyncTracer tracer(1766400000);
  StoreCredentialFilePath(link.c_str());
  ASSERT_EQ(SaveCredentialOn(tracer, kTestKey, "alice", "pw", nullptr), 1);
  EXPECT_EQ(Loaded(target), "alice");
  ASSERT_FALSE(tracer.synced.empty());
  for (const std::string& folder : tracer.synced) EXPECT_EQ(folder, there);
  EXPECT_FALSE(test::Exists(link + kJournalSuffix));
  EXPECT_FALSE(test::Exists(target + kJournalSuffix));

  // Deleting through the link removes the target.
  tracer.synced.clear();
  EXPECT_EQ(DeleteCredentialFileOn(tracer), 1);
  EXPECT_FALSE(test::Exists(target));
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  ASSERT_FALSE(tracer.synced.empty());
  for (const std::string& folder : tracer.synced) EXPECT_EQ(folder, there);

  // A name the folder takes, whose journal's name does not fit (the store
  // is called directly: the slot is shorter than a temporary folder and
  // such a name).
  const std::string longName = here + "/" + std::string(250, 'n');
  CredentialRecord record;
  BuildCredentialRecord("alice", "pw", "", &record);
  EXPECT_EQ(test::WriteCredentialFile(tracer, longName.c_str(), kTestKey, record),
            Status::kPathTooLong);
  EXPECT_FALSE(test::Exists(longName)) << "a refused save left the file it made";
}

// A folder the host may not write to, holding a file it may write: the save
// goes in place without a journal.
TEST(PosixFiles, AFolderThatTakesNoNewFileStillGetsSaves) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give the file to nobody";
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  ASSERT_EQ(Save(path, "alice"), 1);
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  AsNobody([&] {
    if (access(dir.path().c_str(), W_OK) == 0) return 1;  // the folder must refuse us
    return (Save(path, "bob") == 1 ? 0 : 2) + (Loaded(path) == "bob" ? 0 : 4);
  });
}

// A write that fails for want of room (here a file-size limit below the
// image) fails the save and keeps the old credential.
TEST(PosixFiles, NoRoomFailsTheSaveAndKeepsTheOldCredential) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  ASSERT_EQ(Save(path, "alice"), 1);
  const pid_t child = fork();
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(Save(path, "bob"));
  }
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save reported 1";
  EXPECT_EQ(Loaded(path), "alice");
  EXPECT_FALSE(test::Exists(path + kJournalSuffix));
}

// The same on a real full file system, where the machine lets us mount one.
TEST(PosixFiles, AFullDiskFailsTheSaveAndKeepsTheOldCredential) {
  test::TempDir dir;
  const std::string mount = dir.File("small");
  std::filesystem::create_directory(mount);
  const std::string command = "mount -t tmpfs -o size=64k tmpfs '" + mount + "' 2>/dev/null";
  if (geteuid() != 0 || std::system(command.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a small tmpfs here";
  }
  const std::string path = mount + "/cred.bin";
  ASSERT_EQ(Save(path, "alice"), 1);
  {
    std::ofstream fill(mount + "/fill", std::ios::binary);
    const std::string block(4096, 'x');
    while (fill.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  EXPECT_EQ(Save(path, "bob"), 0);
  EXPECT_EQ(Loaded(path), "alice");
  EXPECT_EQ(std::system(("umount '" + mount + "'").c_str()), 0);
}

// A file system mounted read-only refuses the save as the system refuses
// access: PERMISSION_DENIED, not a disk failure; reads go on.
TEST(PosixFiles, AReadOnlyFileSystemIsPermissionDenied) {
  test::TempDir dir;
  const std::string mount = dir.File("ro");
  std::filesystem::create_directory(mount);
  const std::string command =
      "mount -t tmpfs -o size=64k,mode=0755 tmpfs '" + mount + "' 2>/dev/null";
  if (geteuid() != 0 || std::system(command.c_str()) != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here";
  }
  const std::string path = mount + "/cred.bin";
  EXPECT_EQ(Save(path, "alice"), 1);
  ASSERT_EQ(std::system(("mount -o remount,ro '" + mount + "'").c_str()), 0);
  EXPECT_EQ(Save(path, "bob"), 0);
  EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kPermissionDenied));
  EXPECT_EQ(Loaded(path), "alice");
  EXPECT_EQ(std::system(("umount '" + mount + "'").c_str()), 0);
}

// A file that someone else could have planted or rewritten is neither
// believed nor written, and root's files are believed by everyone.
TEST(PosixFiles, FilesOthersCouldForgeAreNeitherBelievedNorWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file away";
  const struct {
    const char* what;
    uid_t owner;
    mode_t mode;
    bool trusted;
  } kCases[] = {
      {"another user's file", 65534, 0600, false},
      {"a world-writable file", 0, 0602, false},
      {"a group-writable file", 0, 0660, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string path = dir.File("cred.bin");
    ASSERT_EQ(Save(path, "alice"), 1);
    ASSERT_EQ(chown(path.c_str(), c.owner, 0), 0);
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    const test::Bytes before = test::ReadAll(path);
    EXPECT_EQ(Loaded(path), c.trusted ? "alice" : "refused");
    EXPECT_EQ(Save(path, "mallory"), c.trusted ? 1 : 0);
    if (!c.trusted) {
      EXPECT_EQ(test::ReadAll(path), before) << "a save wrote into it";
    }
  }
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  ASSERT_EQ(Save(path, "alice"), 1);
  ASSERT_EQ(chmod(path.c_str(), 0644), 0);
  AsNobody([&] { return Loaded(path) == "alice" ? 0 : 1; });
}

// A member of the file's group may write it, so he can put his own
// credential there, and whoever trusts the file then verifies his
// password: a file, a journal or a key file its group may write (0660,
// 0620) is refused as one others may write, in both formats. Here the
// member is nobody, in the group nogroup of a file of root's.
TEST(PosixFiles, AFileItsGroupMayWriteIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand a file's group to nobody";
  constexpr gid_t kNogroup = 65534;
  test::FixedClockPlatform clock(1766400000);
  const auto imageOf = [&](const char* userId, int format) {
    const test::TempDir scratch;
    const std::string saved = scratch.File("cred.bin");
    StoreCredentialFilePath(saved.c_str());
    SetSaveFormat(format);
    EXPECT_EQ(SaveCredentialOn(clock, kTestKey, userId, "pw", nullptr), 1);
    SetSaveFormat(1);
    return test::ReadAll(saved);
  };
  // The group member writes `bytes` over `path`, as the mode lets him.
  const auto writeAsMember = [](const std::string& path, const test::Bytes& bytes) {
    AsNobody([&] {
      const int fd = open(path.c_str(), O_WRONLY | O_TRUNC);
      if (fd < 0) return 1;
      const bool written =
          write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
      return close(fd) == 0 && written ? 0 : 2;
    });
  };
  const auto giveToGroup = [](const std::string& path, mode_t mode) {
    ASSERT_EQ(chown(path.c_str(), 0, kNogroup), 0);
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
  };
  const auto verifies = [&](const std::string& path, const char* userId) {
    StoreCredentialFilePath(path.c_str());
    return VerifyCredentialOn(clock, kTestKey, userId, "pw", nullptr);
  };
  for (const int format : {1, 2}) {
    const test::Bytes mallory = imageOf("mallory", format);
    for (const mode_t mode : {0660, 0620}) {
      SCOPED_TRACE("format " + std::to_string(format) + ", mode 0" + std::to_string(mode / 64) +
                   std::to_string(mode / 8 % 8) + "0");
      {
        SCOPED_TRACE("the credential file");
        const test::TempDir dir;
        const std::string path = dir.File("cred.bin");
        test::WriteAll(path, imageOf("alice", format));
        giveToGroup(path, mode);
        writeAsMember(path, mallory);
        ASSERT_EQ(test::ReadAll(path), mallory) << "the member could not write it";
        EXPECT_EQ(verifies(path, "mallory"), 0);
        EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kWritableByOthers));
        EXPECT_EQ(Save(path, "alice"), 0);
        EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kWritableByOthers));
      }
      {
        SCOPED_TRACE("the journal");
        // A file a save left refused (cut short), and a journal beside it
        // the member wrote: reads would take the journal's image.
        const test::TempDir dir;
        const std::string path = dir.File("cred.bin"), journal = path + "-journal";
        const test::Bytes alice = imageOf("alice", format);
        test::WriteAll(path, test::Bytes(alice.begin(), alice.begin() + 100));
        ASSERT_EQ(chmod(path.c_str(), 0600), 0);
        test::WriteAll(journal, test::Bytes());
        giveToGroup(journal, mode);
        writeAsMember(journal, mallory);
        EXPECT_EQ(verifies(path, "mallory"), 0);
        EXPECT_NE(LoadThreadStatus(), static_cast<int>(Status::kOk));
        EXPECT_EQ(Save(path, "alice"), 0) << "a save rolled the journal forward";
        EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kJournalInTheWay));
        EXPECT_EQ(test::ReadAll(journal), mallory);
      }
    }
  }
  SCOPED_TRACE("a key file");
  const test::TempDir dir;
  const std::string key = dir.File("key");
  test::WriteAll(key, test::Bytes(32, 7));
  for (const mode_t mode : {0660, 0620}) {
    giveToGroup(key, mode);
    EXPECT_EQ(SetKeyFileOn(clock, key.c_str()), 0) << std::oct << mode;
    EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kWritableByOthers));
  }
  ASSERT_EQ(chmod(key.c_str(), 0600), 0);
  EXPECT_EQ(SetKeyFileOn(clock, key.c_str()), 1) << "owner-only";
  SetKeyFileOn(clock, nullptr);
}

// The system's refusal of access keeps its own status, so a host can tell
// "ask an administrator" from "retry" or "the disk failed".
TEST(PosixFiles, PermissionDeniedIsItsOwnStatus) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  ASSERT_EQ(Save(path, "alice"), 1);
  const auto denied = [&] {
    StoreCredentialFilePath(path.c_str());
    char userId[64];
    int failed = LoadCredentialOn(SystemPlatform(), kTestKey, userId, 64, nullptr, 0) != 0;
    failed += LoadThreadStatus() != static_cast<int>(Status::kPermissionDenied);
    failed += SaveCredentialOn(SystemPlatform(), kTestKey, "bob", "pw", nullptr) != 0;
    failed += LoadThreadStatus() != static_cast<int>(Status::kPermissionDenied);
    return failed;
  };
  if (geteuid() == 0) {
    AsNobody(denied);  // root's 0600 file: EACCES
  } else {
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    EXPECT_EQ(denied(), 0);
    chmod(path.c_str(), 0600);
  }
  if (geteuid() != 0) GTEST_SKIP() << "needs root to share a file in a sticky folder";
  // EPERM: root's owner-only file in root's sticky folder, which nobody
  // may write (he keeps CAP_DAC_OVERRIDE) but not remove (no CAP_FOWNER).
  // The delete puts the bytes back.
  const std::string sticky = dir.File("sticky"), shared = sticky + "/cred.bin";
  std::filesystem::create_directory(sticky);
  ASSERT_EQ(chmod(sticky.c_str(), 01777), 0);
  ASSERT_EQ(Save(shared, "alice"), 1);
  const pid_t child = fork();
  if (child == 0) {
    __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct caps[2] = {};
    caps[0].effective = caps[0].permitted = 1u << CAP_DAC_OVERRIDE;
    if (prctl(PR_SET_KEEPCAPS, 1) != 0 || setgid(65534) != 0 || setuid(65534) != 0 ||
        syscall(SYS_capset, &header, caps) != 0) {
      _exit(100);
    }
    StoreCredentialFilePath(shared.c_str());
    int failed = DeleteCredentialFileOn(SystemPlatform()) != 0;
    failed += LoadThreadStatus() != static_cast<int>(Status::kPermissionDenied);
    failed += Loaded(shared) != "alice";
    _exit(failed);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "cannot keep CAP_DAC_OVERRIDE as nobody here";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A delete empties the file before its name goes: whoever holds it open
// then reads nothing of the credential.
TEST(PosixFiles, ADeleteLeavesNothingForWhoeverHoldsTheFile) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  ASSERT_EQ(Save(path, "alice"), 1);
  const int held = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  StoreCredentialFilePath(path.c_str());
  EXPECT_EQ(DeleteCredentialFileOn(SystemPlatform()), 1);
  EXPECT_FALSE(test::Exists(path));
  char byte;
  EXPECT_EQ(pread(held, &byte, 1, 0), 0) << "the deleted file still holds its bytes";
  close(held);
}

// An access ACL as the kernel stores it: a version, then entries of tag,
// permissions and id, little-endian, in the order of their tags: owner rw,
// the named entry (`tag`, for `id`) rw, owning group r, mask rw, others
// nothing.
constexpr std::uint16_t kAclUser = 0x02, kAclGroup = 0x08;
std::vector<unsigned char> AclGivingWrite(std::uint16_t tag, std::uint32_t id) {
  const struct {
    std::uint16_t tag, perm;
    std::uint32_t id;
  } kEntries[] = {{0x01, 6, ~0u},     {kAclUser, 6, id}, {0x04, 4, ~0u},
                  {kAclGroup, 6, id}, {0x10, 6, ~0u},    {0x20, 0, ~0u}};
  std::vector<unsigned char> acl = {2, 0, 0, 0};
  for (const auto& e : kEntries) {
    if ((e.tag == kAclUser || e.tag == kAclGroup) && e.tag != tag) continue;
    for (int i = 0; i < 2; ++i) acl.push_back(static_cast<unsigned char>(e.tag >> (8 * i)));
    for (int i = 0; i < 2; ++i) acl.push_back(static_cast<unsigned char>(e.perm >> (8 * i)));
    for (int i = 0; i < 4; ++i) acl.push_back(static_cast<unsigned char>(e.id >> (8 * i)));
  }
  return acl;
}

// Writing granted beyond the mode bits, files the system makes up, and
// links planted by another user: none is believed, written or deleted.
TEST(PosixFiles, PseudoFilesForeignLinksAndAclsAreRefused) {
  const auto status = [] { return LoadThreadStatus(); };
  // procfs: regular, root's, 0444, and its bytes are whatever the kernel
  // (or, for a cmdline, a process) makes up: its size says 0.
  EXPECT_EQ(Loaded("/proc/version"), "refused");
  StoreCredentialFilePath("/proc/version");
  char userId[64];
  EXPECT_EQ(LoadCredentialOn(SystemPlatform(), kTestKey, userId, 64, nullptr, 0), 0);
  EXPECT_EQ(status(), static_cast<int>(Status::kNotRegular));
  // Not written or deleted either (a user other than root is refused the
  // open before the rule is asked).
  EXPECT_EQ(Save("/proc/version", "mallory"), 0);
  EXPECT_EQ(DeleteCredentialFileOn(SystemPlatform()), 0);

  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  ASSERT_EQ(Save(path, "alice"), 1);
  // An ACL entry that lets a named user, or a named group, write: the group
  // bits show only the mask, which the mode rule allows.
  for (const std::uint16_t named : {kAclUser, kAclGroup}) {
    SCOPED_TRACE(named == kAclUser ? "a named user" : "a named group");
    const std::vector<unsigned char> acl = AclGivingWrite(named, 65534);
    if (setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0) {
      std::cout << "skipped the ACL case: this file system takes no ACLs\n";
      break;
    }
    EXPECT_EQ(Loaded(path), "refused");
    EXPECT_EQ(Save(path, "mallory"), 0);
    EXPECT_EQ(status(), static_cast<int>(Status::kWritableByOthers));
    removexattr(path.c_str(), "system.posix_acl_access");
    chmod(path.c_str(), 0600);
  }

  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  // A link owned by another user, as one planted in a sticky or shared
  // folder: not followed by reads, saves or deletes, so root neither
  // believes nor writes through it.
  const std::string link = dir.File("planted.bin"), target = dir.File("roots.bin");
  ASSERT_EQ(Save(target, "root"), 1);
  std::filesystem::create_symlink(target, link);
  ASSERT_EQ(lchown(link.c_str(), 65534, 65534), 0);
  const test::Bytes before = test::ReadAll(target);
  EXPECT_EQ(Loaded(link), "refused");
  EXPECT_EQ(Save(link, "mallory"), 0);
  EXPECT_EQ(status(), static_cast<int>(Status::kForeignOwner));
  EXPECT_EQ(DeleteCredentialFileOn(SystemPlatform()), 0);
  EXPECT_EQ(test::ReadAll(target), before);
  const std::string dangling = dir.File("dangling.bin");
  std::filesystem::create_symlink(dir.File("made-by-root.bin"), dangling);
  ASSERT_EQ(lchown(dangling.c_str(), 65534, 65534), 0);
  EXPECT_EQ(Save(dangling, "mallory"), 0);
  EXPECT_FALSE(test::Exists(dir.File("made-by-root.bin")));
  // Root's own links are followed by everybody.
  const std::string rootsLink = dir.File("roots-link.bin");
  std::filesystem::create_symlink(target, rootsLink);
  ASSERT_EQ(chmod(target.c_str(), 0644), 0);
  AsNobody([&] { return Loaded(rootsLink) == "root" ? 0 : 1; });
}

// glibc's UTF-8 locales call some distinct byte strings equal; user IDs and
// extra texts must still match only byte for byte.
TEST(PosixFiles, TextsMatchByteForByteWhateverTheLocale) {
  test::TempDir dir;
  const std::string locales = dir.File("locales");
  std::filesystem::create_directory(locales);
  const std::string command =
      "localedef -i en_US -f UTF-8 '" + locales + "/en_US.UTF-8' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) GTEST_SKIP() << "localedef could not make en_US.UTF-8";
  // In a child: glibc keeps (and leak checkers report) what LOCPATH costs it.
  const pid_t child = fork();
  if (child == 0) {
    setenv("LOCPATH", locales.c_str(), 1);
    const locale_t tying = newlocale(LC_ALL_MASK, "en_US.UTF-8", nullptr);
    if (tying == nullptr) _exit(100);
    uselocale(tying);
    if (std::strcoll("Jos\xe9", "Jos\xe8") != 0) _exit(101);  // this locale tells them apart
    const std::string path = dir.File("cred.bin");
    StoreCredentialFilePath(path.c_str());
    Platform& p = SystemPlatform();
    int failed = SaveCredentialOn(p, kTestKey, "Jos\xe9", "pw", "Jos\xe9") != 1;
    failed += VerifyCredentialOn(p, kTestKey, "Jos\xe8", "pw", nullptr) != 0;
    failed += VerifyCredentialOn(p, kTestKey, "Jos\xe9", "pw", nullptr) != 1;
    failed += MatchUserIdAndExtraOn(p, kTestKey, "Jos\xe9", "Jos\xe8") != 0;
    failed += MatchUserIdAndExtraOn(p, kTestKey, "Jos\xe9", "Jos\xe9") != 1;
    _exit(failed);
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 100) GTEST_SKIP() << "en_US.UTF-8 would not load";
  if (WEXITSTATUS(status) == 101)
    GTEST_SKIP() << "this C library's en_US.UTF-8 tells the two apart";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "distinct texts matched under a locale that ties them";
}

}  // namespace
}  // namespace credstore
