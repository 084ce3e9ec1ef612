// Paths that name no credential file and arguments at the edge of the
// calling rules. Every call returns its documented value at once and writes
// nothing outside the buffers it was given.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

#include "credstore/credstore.h"
#include "store/credential_store.h"
#include "support/files.h"

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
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
#endif

}  // namespace
}  // namespace credstore
