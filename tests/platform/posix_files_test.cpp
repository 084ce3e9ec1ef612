// What only POSIX needs checking: owner-only files and close-on-exec.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "store/credential_file.h"
#include "support/files.h"
#include "support/test_key.h"

namespace credstore {
namespace {

TEST(PosixFiles, NewFilesAreOwnerOnly) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  const mode_t old = umask(022);
  CredentialRecord record;
  BuildCredentialRecord("alice", "pw", nullptr, &record);
  EXPECT_EQ(WriteCredentialFile(SystemPlatform(), path.c_str(), test::kTestKey, record), 1);
  umask(old);
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(PosixFiles, DescriptorsAreCloseOnExec) {
  test::TempDir dir;
  const std::string path = dir.File("f");
  test::WriteAll(path, test::Bytes(40, 1));
  Platform& platform = SystemPlatform();
  FileHandle reader = kNoFile, writer = kNoFile;
  ASSERT_TRUE(platform.OpenForSharedRead(path.c_str(), &reader));
  EXPECT_TRUE(fcntl(static_cast<int>(reader), F_GETFD) & FD_CLOEXEC);
  platform.Close(reader);
  ASSERT_TRUE(platform.CreateExclusive(path.c_str(), &writer));
  EXPECT_TRUE(fcntl(static_cast<int>(writer), F_GETFD) & FD_CLOEXEC);
  platform.Close(writer);
}

}  // namespace
}  // namespace credstore
