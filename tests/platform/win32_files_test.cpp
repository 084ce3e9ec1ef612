// What only Windows needs checking: the flush reaches the system, only a
// disk file is a credential file, and a delete the system refuses keeps
// the handle that puts the old bytes back.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <string>

#include "platform/platform.h"
#include "store/credential_store.h"
#include "support/files.h"
#include "support/fixed_clock.h"
#include "support/test_key.h"

// The system's flush, counted: the platform linked in here calls it through
// the import's pointer, and a program's own definition of that pointer
// comes before the import library's (the POSIX tests count fdatasync the
// same way). The count goes up only when the real call is made.
namespace {
std::atomic<int> flushes{0};
std::atomic<HANDLE> lastFlushed{nullptr};

BOOL WINAPI CountedFlushFileBuffers(HANDLE file) {
  using Flush = BOOL(WINAPI*)(HANDLE);
  static const auto real = reinterpret_cast<Flush>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "FlushFileBuffers")));
  ++flushes;
  lastFlushed = file;
  return real(file);
}
}  // namespace

#ifdef _WIN64
extern "C" BOOL(WINAPI* flushImport)(HANDLE) __asm__("__imp_FlushFileBuffers");
#else
extern "C" BOOL(WINAPI* flushImport)(HANDLE) __asm__("__imp__FlushFileBuffers@4");
#endif
BOOL(WINAPI* flushImport)(HANDLE) = CountedFlushFileBuffers;

namespace credstore {
namespace {

using test::kTestKey;

HANDLE ToHandle(FileHandle file) {
  return reinterpret_cast<HANDLE>(file);  // NOLINT(performance-no-int-to-ptr)
}

TEST(Win32Files, SyncsReachTheSystem) {
  test::TempDir dir;
  Platform& platform = SystemPlatform();
  ScopedFolder folder(platform);
  char name[kNameCapacity];
  ASSERT_EQ(platform.OpenFolder(dir.File("cred.bin").c_str(), folder.out(), name, nullptr, 0),
            FileStatus::kOk);
  ScopedFile file(platform);
  ASSERT_EQ(platform.OpenForUpdate(folder.get(), name, UpdateIntent::kCreate, file.out()),
            FileStatus::kOk);
  const int before = flushes;
  ASSERT_TRUE(platform.Sync(file.get()));
  EXPECT_EQ(flushes - before, 1);
  EXPECT_EQ(lastFlushed, ToHandle(file.get()));
  // A save flushes its journal, then the rewritten file.
  CredentialRecord record;
  BuildCredentialRecord("alice", "pw", "", &record);
  const std::string path = dir.File("saved.bin");
  ASSERT_EQ(WriteCredentialFile(platform, path.c_str(), kTestKey, record), Status::kOk);
  const int first = flushes;
  ASSERT_EQ(WriteCredentialFile(platform, path.c_str(), kTestKey, record), Status::kOk);
  EXPECT_GE(flushes - first, 2);
}

// A pipe (anonymous, or a named one's server end) and a character device
// are no credential file, whatever the name they were reached by: the
// handle's own type decides, after the name checks.
TEST(Win32Files, OnlyDiskFilesAreTrusted) {
  test::TempDir dir;
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(::CreatePipe(&readEnd, &writeEnd, nullptr, 0));
  const std::string pipeName =
      "\\\\.\\pipe\\credstore-test-" + std::to_string(::GetCurrentProcessId());
  const HANDLE server = ::CreateNamedPipeA(pipeName.c_str(), PIPE_ACCESS_DUPLEX,
                                           PIPE_TYPE_BYTE | PIPE_WAIT, 1, 512, 512, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  const HANDLE client = ::CreateFileA(pipeName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  const HANDLE null =
      ::CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(null, INVALID_HANDLE_VALUE);
  test::WriteAll(dir.File("disk.bin"), test::Bytes(208, 1));
  const HANDLE disk = ::CreateFileA(dir.File("disk.bin").c_str(), GENERIC_READ, FILE_SHARE_READ,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(disk, INVALID_HANDLE_VALUE);
  const struct {
    const char* what;
    HANDLE handle;
    FileTrust trust;
  } kCases[] = {
      {"an anonymous pipe", readEnd, FileTrust::kNotRegular},
      {"a named pipe's server", server, FileTrust::kNotRegular},
      {"a named pipe's client", client, FileTrust::kNotRegular},
      {"NUL", null, FileTrust::kNotRegular},
      {"a disk file", disk, FileTrust::kTrusted},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    FileFacts facts;
    EXPECT_EQ(SystemPlatform().Trust(reinterpret_cast<FileHandle>(c.handle), &facts), c.trust);
  }
  for (const HANDLE h : {readEnd, writeEnd, client, server, null, disk}) ::CloseHandle(h);
}

// The system refuses the delete (the file turned read-only after the open,
// so the disposition fails): the handle stays, and the credential it
// emptied goes back through it, byte for byte.
class ReadOnlyBeforeDelete final : public test::FixedClockPlatform {
 public:
  ReadOnlyBeforeDelete() : FixedClockPlatform(1766400000) {}
  FileStatus DeleteLocked(FileHandle* file, const Folder& folder, const char* name) override {
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_READONLY;
    madeReadOnly =
        ::SetFileInformationByHandle(ToHandle(*file), FileBasicInfo, &basic, sizeof basic) != FALSE;
    return FixedClockPlatform::DeleteLocked(file, folder, name);
  }
  bool madeReadOnly = false;
};

TEST(Win32Files, ARefusedDeletePutsTheCredentialBack) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  CredentialRecord record;
  BuildCredentialRecord("alice", "pw", "extra", &record);
  ASSERT_EQ(WriteCredentialFile(SystemPlatform(), path.c_str(), kTestKey, record), Status::kOk);
  const test::Bytes before = test::ReadAll(path);
  ReadOnlyBeforeDelete platform;
  EXPECT_EQ(DeleteCredentialFileAt(platform, path.c_str()), Status::kPermissionDenied);
  ASSERT_TRUE(platform.madeReadOnly);
  ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(test::ReadAll(path), before) << "the emptied credential was not put back";
}

}  // namespace
}  // namespace credstore
