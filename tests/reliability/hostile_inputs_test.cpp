// Paths that name no credential file and arguments at the edge of the
// calling rules. Every call returns its documented value at once and writes
// nothing outside the buffers it was given.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>

#include "credstore/credstore.h"
#include "platform/platform.h"
#include "store/credential_store.h"
#include "support/files.h"
#include "support/fixed_clock.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

namespace credstore {
namespace {

// Runs every reading and writing operation on `path`: all must fail at once.
void ExpectEveryOperationFails(const std::string& path) {
  SCOPED_TRACE(path);
  ASSERT_NE(SetCredentialFilePath(path.c_str()), nullptr);
  const auto start = std::chrono::steady_clock::now();
  char userId[16] = "untouched", extra[16] = "untouched";
  EXPECT_EQ(LoadCredential(userId, sizeof userId, extra, sizeof extra), 0);
  EXPECT_STREQ(userId, "");
  EXPECT_STREQ(extra, "");
  EXPECT_EQ(VerifyCredential("", "", nullptr), 0);
  EXPECT_EQ(MatchUserIdAndExtra("", ""), 0);
  EXPECT_EQ(SaveCredential("alice", "pw", nullptr), 0);
  // A delete removes only what a save would replace.
  const bool existed = std::filesystem::exists(std::filesystem::symlink_status(path));
  EXPECT_EQ(DeleteCredentialFile(), 0);
  EXPECT_EQ(std::filesystem::exists(std::filesystem::symlink_status(path)), existed)
      << "the delete removed it";
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "a call waited";
}

TEST(HostilePaths, DirectoriesAndMissingFolders) {
  test::TempDir dir;
  ExpectEveryOperationFails(dir.path().string());
  EXPECT_EQ(DeleteCredentialFile(), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path()));
  ExpectEveryOperationFails(dir.File("missing/cred.bin"));
  EXPECT_FALSE(test::Exists(dir.File("missing")));
  ExpectEveryOperationFails("");
  EXPECT_EQ(DeleteCredentialFile(), 0);
}

// The slot takes 259 bytes. On Windows the A calls stop at MAX_PATH, so
// the longest path that saves is the one whose journal name still fits
// (251 bytes); a longer one fails the save rather than go without one.
TEST(HostilePaths, LongestPathWorksAndLongerIsRefused) {
#ifdef _WIN32
  constexpr std::size_t kLongest = 259 - sizeof credstore::kJournalSuffix + 1;
#else
  constexpr std::size_t kLongest = 259;
#endif
  test::TempDir dir;
  std::string folder = dir.path().string();
  while (folder.size() < 259 - 60) {
    folder += "/" + std::string(50, 'd');
    std::filesystem::create_directory(folder);
  }
  const std::string path = folder + "/" + std::string(kLongest - folder.size() - 1, 'f');
  ASSERT_EQ(path.size(), kLongest);
  ASSERT_NE(SetCredentialFilePath(path.c_str()), nullptr);
  EXPECT_EQ(SaveCredential("alice", "pw", "x"), 1);
  EXPECT_EQ(VerifyCredential("alice", "pw", nullptr), 1);
  if (kLongest < 259) {
    // Windows refuses the journal's name (Wine may take it): then the save
    // fails and says why.
    ASSERT_NE(SetCredentialFilePath((path + "g").c_str()), nullptr);
    if (SaveCredential("alice", "pw", "x") == 0) {
      EXPECT_EQ(GetCredentialStatus(), CREDSTORE_STATUS_PATH_TOO_LONG);
    } else {
      EXPECT_NE(DeleteCredentialFile(), 0);
    }
    ASSERT_NE(SetCredentialFilePath(path.c_str()), nullptr);
  }
  EXPECT_EQ(SetCredentialFilePath(std::string(260, 'g').c_str()), nullptr);
  EXPECT_EQ(VerifyCredential("alice", "pw", nullptr), 1) << "the refused path replaced the slot";
  EXPECT_NE(DeleteCredentialFile(), 0);
}

TEST(HostileArguments, NullsAndCapacities) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  EXPECT_EQ(SetCredentialFilePath(nullptr), nullptr);
  ASSERT_NE(SetCredentialFilePath(path.c_str()), nullptr);
  ASSERT_EQ(SaveCredential("alice", "pw", "extra"), 1);

  EXPECT_EQ(VerifyCredential(nullptr, "pw", nullptr), 0);
  EXPECT_EQ(MatchUserIdAndExtra(nullptr, "extra"), 0);
  EXPECT_EQ(MatchUserIdAndExtra("alice", nullptr), 0);
  EXPECT_EQ(LoadCredential(nullptr, 0, nullptr, 0), 0);

  // Capacities of 0 and below: the read works, the buffers stay as they were.
  for (int capacity : {0, -1, -2147483647 - 1}) {
    char userId[8], extra[8];
    std::memset(userId, 'Z', sizeof userId);
    std::memset(extra, 'Z', sizeof extra);
    EXPECT_EQ(LoadCredential(userId, capacity, extra, capacity), 1) << capacity;
    for (int i = 0; i < 8; ++i) {
      ASSERT_EQ(userId[i], 'Z') << capacity;
      ASSERT_EQ(extra[i], 'Z') << capacity;
    }
  }
  // A capacity that fits writes the text and its terminator, nothing after.
  char userId[16];
  std::memset(userId, 'Z', sizeof userId);
  EXPECT_EQ(LoadCredential(userId, 6, nullptr, 0), 1);
  EXPECT_STREQ(userId, "alice");
  for (int i = 6; i < 16; ++i) ASSERT_EQ(userId[i], 'Z');
}

#ifndef _WIN32
TEST(HostilePaths, FifoDevicesAndUnreadableFiles) {
  test::TempDir dir;
  const std::string fifo = dir.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ExpectEveryOperationFails(fifo);  // must not block on the open
  ExpectEveryOperationFails("/dev/zero");
  ExpectEveryOperationFails("/dev/null");
  // A socket, and somebody's text file of any size.
  const std::string socketPath = dir.File("socket");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ExpectEveryOperationFails(socketPath);
  close(listener);
  const std::string notes = dir.File("notes.txt");
  test::WriteAll(notes, test::Bytes(5000, 'n'));
  ExpectEveryOperationFails(notes);
  EXPECT_EQ(test::ReadAll(notes), test::Bytes(5000, 'n'));

  if (geteuid() != 0) {  // root reads and writes whatever it likes
    const std::string locked = dir.File("locked.bin");
    ASSERT_NE(SetCredentialFilePath(locked.c_str()), nullptr);
    ASSERT_EQ(SaveCredential("alice", "pw", nullptr), 1);
    const test::Bytes before = test::ReadAll(locked);
    ASSERT_EQ(chmod(locked.c_str(), 0), 0);
    ExpectEveryOperationFails(locked);
    chmod(locked.c_str(), 0600);
    EXPECT_EQ(test::ReadAll(locked), before);
  }
}
#else
// Device names and pipes are no files: refused at once, without waiting on
// a serial port and without a journal left beside NUL.
TEST(HostilePaths, DevicesAndPipesAreRefused) {
  test::TempDir dir;
  const std::string inFolder = dir.File("nul.txt");
  for (const std::string& path : {std::string("NUL"), std::string("COM1"), std::string("con"),
                                  std::string("NUL:"), std::string("COM5:"), std::string("CONIN$"),
                                  std::string("\\\\.\\pipe\\credpipe"), inFolder}) {
    SCOPED_TRACE(path);
    ASSERT_NE(SetCredentialFilePath(path.c_str()), nullptr);
    EXPECT_EQ(SaveCredential("alice", "pw", nullptr), 0);
    EXPECT_EQ(GetCredentialStatus(), CREDSTORE_STATUS_NOT_REGULAR);
    EXPECT_EQ(VerifyCredential("alice", "pw", nullptr), 0);
    EXPECT_EQ(DeleteCredentialFile(), 0);
    EXPECT_FALSE(test::Exists(path + "-journal"));
  }
  EXPECT_FALSE(test::Exists(inFolder));
}

// Every reserved name, namespace and pipe or mailslot share is told by the
// name alone, before any open (Wine refuses some of them itself, and
// reaches no pipe through UNC, so the platform is asked directly).
TEST(HostilePaths, DeviceNamesAreToldBeforeAnyOpen) {
  const struct {
    const char* path;
    bool device;
  } kCases[] = {
      {"NUL", true},
      {"nul.txt", true},
      {"C:\\x\\AUX.log", true},
      {"NUL:", true},
      {"COM5:", true},
      {"com1", true},
      {"COM9.tar.gz", true},
      {"LPT1", true},
      {"lpt0", true},
      {"COM\xB9", true},
      {"CONIN$", true},
      {"conout$.txt", true},
      {"C:NUL", true},
      {"dir/PRN", true},
      {"CON .txt", true},
      {"\\\\.\\pipe\\x", true},
      {"\\\\?\\C:\\cred.bin", true},
      {"//./COM1", true},
      // The namespaces in every mix of separators, and alone.
      {"/\\.\\pipe\\x", true},
      {"\\\\./pipe/x", true},
      {"\\/.\\pipe\\x", true},
      {"\\\\?/C:\\cred.bin", true},
      {"/\\?\\C:\\cred.bin", true},
      {"\\??\\C:\\cred.bin", true},
      {"/?\?/C:/cred.bin", true},
      {"\\\\.", true},
      {"//?", true},
      {"\\??", true},
      {"\\\\.\\GLOBALROOT\\Device\\NamedPipe\\x", true},
      {"\\\\?\\UNC\\server\\share\\cred.bin", true},
      // Pipe and mailslot shares on any server, as Windows folds the names.
      {"\\\\localhost\\pipe\\x", true},
      {"//127.0.0.1/PIPE/x", true},
      {"\\\\server\\Pipe. .\\x", true},
      {"\\\\server\\pipe:x\\y", true},
      {"\\\\server\\\\pipe\\x", true},
      {"\\\\server\\.\\pipe\\x", true},
      {"\\\\server\\share\\..\\pipe\\x", true},
      {"\\\\server\\share\\...\\mailslot\\x", true},
      {"\\\\*\\mailslot\\x", true},
      {"\\\\server\\pipe", true},
      // No server, or one that is a namespace's spelling.
      {"\\\\\\.\\pipe\\x", true},
      {"\\\\..\\pipe\\x", true},
      {"\\\\??\\x\\y", true},
      {"//", true},
      // Shares of files, and names that only look like the above.
      {"\\\\server\\share\\cred.bin", false},
      {"//server/share/cred.bin", false},
      {"\\\\server\\pipes\\cred.bin", false},
      {"\\\\server\\pipe_x\\cred.bin", false},
      {"\\\\server\\share\\pipe\\cred.bin", false},
      {"\\\\server\\share\\x\\..\\cred.bin", false},
      {"\\\\server\\mailslots\\cred.bin", false},
      {"\\\\.server\\share\\cred.bin", false},
      {"C:\\pipe\\cred.bin", false},
      {"\\pipe\\cred.bin", false},
      {".\\pipe\\cred.bin", false},
      {"\\?x\\cred.bin", false},
      {"C:\\a\\\\.\\pipe\\x", false},
      {"NULL", false},
      {"COM10", false},
      {"console", false},
      {"nul_", false},
      {"CONIN", false},
      {"cred.bin", false},
  };
  Platform& platform = SystemPlatform();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path);
    ScopedFolder folder(platform);
    char name[kNameCapacity];
    EXPECT_EQ(platform.OpenFolder(c.path, folder.out(), name, nullptr, 0) == FileStatus::kDevice,
              c.device);
    FileHandle file = kNoFile;
    const FileStatus read = platform.OpenForRead(c.path, &file);
    if (read == FileStatus::kOk) platform.Close(file);
    EXPECT_EQ(read == FileStatus::kDevice, c.device);
  }
}

#endif

// The folder on the path flipped with another that holds a file of the
// same name (held open by a reader that shares writing but not deleting,
// where the system has such a thing) at the worst moment: after the delete checked and emptied the
// credential, before it removes it. The delete works through what it
// checked, so the other file is never written or removed; where the held
// folder cannot be renamed at all (Windows), there is no flip to survive.
class FlipBeforeRemoval final : public test::FixedClockPlatform {
 public:
  FlipBeforeRemoval(std::string cur, std::string other, std::string spare)
      : FixedClockPlatform(1766400000),
        cur_(std::move(cur)),
        other_(std::move(other)),
        spare_(std::move(spare)) {}
  FileStatus DeleteLocked(FileHandle* file, const Folder& folder, const char* name) override {
    std::error_code error;
    std::filesystem::rename(cur_, spare_, error);
    flipped = !error;
    if (flipped) {
      std::filesystem::rename(other_, cur_);
      std::filesystem::rename(spare_, other_);
    }
    return FixedClockPlatform::DeleteLocked(file, folder, name);
  }
  bool flipped = false;

 private:
  const std::string cur_, other_, spare_;
};

TEST(HostilePaths, ADeleteRemovesWhatItCheckedEvenWhenTheFolderFlips) {
  test::TempDir dir;
  const std::string cur = dir.File("cur"), other = dir.File("other");
  std::filesystem::create_directory(cur);
  std::filesystem::create_directory(other);
  const std::string path = dir.File("cur/cred.bin"), text = dir.File("other/cred.bin");
  ASSERT_NE(SetCredentialFilePath(path.c_str()), nullptr);
  ASSERT_EQ(SaveCredential("alice", "pw", nullptr), 1);
  const test::Bytes words(50, 't');
  test::WriteAll(text, words);
#ifdef _WIN32
  const HANDLE holder =
      ::CreateFileA(text.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);
#endif
  FlipBeforeRemoval flip(cur, other, dir.File("spare"));
  const Status deleted = DeleteCredentialFileAt(flip, path.c_str());
#ifdef _WIN32
  ::CloseHandle(holder);
#endif
  if (flip.flipped) {
    // The credential is now at `text`'s old name, the words at `path`.
    EXPECT_EQ(deleted, Status::kOk);
    EXPECT_EQ(test::ReadAll(path), words) << "the other folder's file was written";
    // Wine's delete-on-close goes by the name the file was opened under,
    // which now reaches the other file: it removes neither, and the
    // emptied credential stays.
    EXPECT_TRUE(!test::Exists(text) || test::ReadAll(text).empty())
        << "the checked credential is still there";
  } else {
    EXPECT_EQ(deleted, Status::kOk);
    EXPECT_EQ(test::ReadAll(text), words);
    EXPECT_FALSE(test::Exists(path));
  }
}

}  // namespace
}  // namespace credstore
