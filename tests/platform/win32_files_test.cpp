// What only Windows needs checking: the flush reaches the system, only a
// disk file is a credential file, and a delete the system refuses keeps
// the handle that puts the old bytes back.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "api/operations.h"
#include "platform/platform.h"
#include "store/credential_store.h"
#include "support/credential_file.h"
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
  ASSERT_EQ(test::WriteCredentialFile(platform, path.c_str(), kTestKey, record), Status::kOk);
  const int first = flushes;
  ASSERT_EQ(test::WriteCredentialFile(platform, path.c_str(), kTestKey, record), Status::kOk);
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
    EXPECT_EQ(SystemPlatform().Trust(reinterpret_cast<FileHandle>(c.handle), 0, &facts), c.trust);
  }
  for (const HANDLE h : {readEnd, writeEnd, client, server, null, disk}) ::CloseHandle(h);
}

// Gives `path` a DACL of the entries (trustee, access) alone, or none at
// all (everyone may do anything); `owner` stands for the file's owner.
struct Entry {
  WELL_KNOWN_SID_TYPE trustee;
  DWORD access;
};
constexpr WELL_KNOWN_SID_TYPE kOwner = WinCreatorOwnerSid;

bool SetDacl(const std::string& path, const std::vector<Entry>& entries, bool none = false) {
  alignas(8) unsigned char current[1024];
  DWORD needed = 0;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!::GetFileSecurityA(path.c_str(), OWNER_SECURITY_INFORMATION, current, sizeof current,
                          &needed) ||
      !::GetSecurityDescriptorOwner(current, &owner, &defaulted)) {
    return false;
  }
  alignas(8) unsigned char aclBytes[1024];
  auto* acl = reinterpret_cast<PACL>(aclBytes);
  if (!::InitializeAcl(acl, sizeof aclBytes, ACL_REVISION)) return false;
  for (const Entry& e : entries) {
    alignas(8) unsigned char sid[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof sid;
    PSID trustee = owner;
    if (e.trustee != kOwner) {
      if (!::CreateWellKnownSid(e.trustee, nullptr, sid, &size)) return false;
      trustee = sid;
    }
    if (!::AddAccessAllowedAce(acl, ACL_REVISION, e.access, trustee)) return false;
  }
  SECURITY_DESCRIPTOR sd;
  return ::InitializeSecurityDescriptor(&sd, SECURITY_DESCRIPTOR_REVISION) &&
         ::SetSecurityDescriptorDacl(&sd, TRUE, none ? nullptr : acl, FALSE) &&
         ::SetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, &sd);
}

// Whether the DACL `path` has now names `trustee`: Wine keeps a file's
// DACL as its Unix mode, with entries for the owner, SYSTEM and everyone
// only.
bool DaclNames(const std::string& path, WELL_KNOWN_SID_TYPE trustee) {
  alignas(8) unsigned char sd[1024];
  DWORD needed = 0;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  if (!::GetFileSecurityA(path.c_str(), DACL_SECURITY_INFORMATION, sd, sizeof sd, &needed) ||
      !::GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl) {
    return false;
  }
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    if (::GetAce(dacl, i, &ace) &&
        ::IsWellKnownSid(&static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart, trustee)) {
      return true;
    }
  }
  return false;
}

// Write granted to anyone but the owner, SYSTEM and the Administrators
// lets that user put his own credential in the file: the credential file,
// its journal and a key file are then refused, as on POSIX a file its
// group or others may write.
TEST(Win32Files, AFileOthersMayWriteIsRefused) {
  const struct {
    const char* what;
    std::vector<Entry> entries;
    bool none;
    bool trusted;
    bool othersRead = false;  // a key file others may read is refused too
  } kCases[] = {
      {"the owner alone", {{kOwner, FILE_ALL_ACCESS}}, false, true},
      {"the owner, SYSTEM and the Administrators",
       {{kOwner, FILE_ALL_ACCESS},
        {WinLocalSystemSid, FILE_ALL_ACCESS},
        {WinBuiltinAdministratorsSid, GENERIC_ALL}},
       false,
       true},
      {"everyone may read",
       {{kOwner, FILE_ALL_ACCESS}, {WinWorldSid, FILE_GENERIC_READ}},
       false,
       true,
       true},
      {"everyone may write",
       {{kOwner, FILE_ALL_ACCESS}, {WinWorldSid, FILE_GENERIC_WRITE}},
       false,
       false},
      {"the users may append",
       {{kOwner, FILE_ALL_ACCESS}, {WinBuiltinUsersSid, FILE_APPEND_DATA}},
       false,
       false},
      {"the authenticated users may change the DACL",
       {{kOwner, FILE_ALL_ACCESS}, {WinAuthenticatedUserSid, WRITE_DAC}},
       false,
       false},
      {"no DACL at all", {}, true, false},
  };
  test::FixedClockPlatform clock(1766400000);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string path = dir.File("cred.bin");
    StoreCredentialFilePath(path.c_str());
    ASSERT_EQ(SaveCredentialOn(clock, kTestKey, "alice", "pw", nullptr), 1);
    ASSERT_TRUE(SetDacl(path, c.entries, c.none));
    if (!c.none && !DaclNames(path, c.entries.back().trustee)) {
      std::cout << "skipped \"" << c.what << "\": this system keeps no such entry\n";
      continue;
    }
    const Status refused = c.trusted ? Status::kOk : Status::kWritableByOthers;
    EXPECT_EQ(VerifyCredentialOn(clock, kTestKey, "alice", "pw", nullptr), c.trusted ? 1 : 0);
    EXPECT_EQ(LoadThreadStatus(), static_cast<int>(refused));
    EXPECT_EQ(SaveCredentialOn(clock, kTestKey, "alice", "pw2", nullptr), c.trusted ? 1 : 0);
    EXPECT_EQ(LoadThreadStatus(), static_cast<int>(refused));
    // A journal beside a file cut short: read in its place only when
    // trusted.
    const std::string other = dir.File("other.bin");
    StoreCredentialFilePath(other.c_str());
    ASSERT_EQ(SaveCredentialOn(clock, kTestKey, "bob", "pw", nullptr), 1);
    test::WriteAll(other + "-journal", test::ReadAll(other));
    test::WriteAll(other, test::Bytes(100, 0));
    ASSERT_TRUE(SetDacl(other + "-journal", c.entries, c.none));
    EXPECT_EQ(VerifyCredentialOn(clock, kTestKey, "bob", "pw", nullptr), c.trusted ? 1 : 0)
        << "the journal";
    const std::string key = dir.File("key");
    test::WriteAll(key, test::Bytes(32, 7));
    ASSERT_TRUE(SetDacl(key, c.entries, c.none));
    EXPECT_EQ(SetKeyFileOn(clock, key.c_str()), c.trusted && !c.othersRead ? 1 : 0)
        << "the key file";
    SetKeyFileOn(clock, nullptr);
    for (const std::string& f : {path, other + "-journal", key}) {
      SetDacl(f, {{kOwner, FILE_ALL_ACCESS}});
    }
  }
}

// Whether `path`'s owner is Anonymous Logon, as Wine shows a file of
// another Unix user.
bool OwnedByAnonymous(const std::string& path) {
  alignas(8) unsigned char sd[1024];
  DWORD needed = 0;
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  return ::GetFileSecurityA(path.c_str(), OWNER_SECURITY_INFORMATION, sd, sizeof sd, &needed) &&
         ::GetSecurityDescriptorOwner(sd, &owner, &defaulted) && owner != nullptr &&
         ::IsWellKnownSid(owner, WinAnonymousSid);
}

// Under Wine, gives `path` to the Unix user nobody: Wine runs a Unix
// program when asked to start one (handing back no handle to wait on, so
// the owner is watched until it changes). False when it did not change.
bool GiveToNobody(const std::string& path) {
  using UnixName = char*(CDECL*)(const WCHAR*);
  const auto unixName = reinterpret_cast<UnixName>(reinterpret_cast<void*>(
      ::GetProcAddress(::GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
  if (unixName == nullptr) return false;
  const std::wstring wide(path.begin(), path.end());
  char* name = unixName(wide.c_str());
  if (name == nullptr) return false;
  std::string command = std::string("chown nobody \"") + name + "\"";
  ::HeapFree(::GetProcessHeap(), 0, name);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!::CreateProcessA("Z:\\bin\\chown", command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process)) {
    return false;
  }
  for (const HANDLE h : {process.hProcess, process.hThread}) {
    if (h != nullptr) ::CloseHandle(h);
  }
  for (int i = 0; i < 200 && !OwnedByAnonymous(path); ++i) ::Sleep(50);
  return OwnedByAnonymous(path);
}

// A key file, or its folder, of another owner than the caller, SYSTEM or
// the Administrators is refused: that user may have put it there (a
// public build's ProgramData\credstore\key, planted before the key is
// installed). The caller's own are taken.
TEST(Win32Files, AKeyFileOrFolderOfAnotherOwnerIsRefused) {
  test::FixedClockPlatform clock(1766400000);
  test::TempDir dir;
  const std::string folder = dir.File("keys"), key = folder + "\\key";
  ASSERT_NE(::CreateDirectoryA(folder.c_str(), nullptr), FALSE);
  test::WriteAll(key, test::Bytes(32, 7));
  ASSERT_TRUE(SetDacl(key, {{kOwner, FILE_ALL_ACCESS}}));
  EXPECT_EQ(SetKeyFileOn(clock, key.c_str()), 1) << "the caller's";
  SetKeyFileOn(clock, nullptr);
  // Setting another user's SID as owner takes SeRestorePrivilege on
  // Windows; Wine shows the owner of the Unix file.
  if (!GiveToNobody(key)) GTEST_SKIP() << "only Wine's chown gives a file to another user here";
  EXPECT_EQ(SetKeyFileOn(clock, key.c_str()), 0) << "the file another user's";
  EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kForeignOwner));
  std::remove(key.c_str());
  test::WriteAll(key, test::Bytes(32, 7));
  ASSERT_TRUE(SetDacl(key, {{kOwner, FILE_ALL_ACCESS}}));
  ASSERT_TRUE(GiveToNobody(folder));
  EXPECT_EQ(SetKeyFileOn(clock, key.c_str()), 0) << "its folder another user's";
  EXPECT_EQ(LoadThreadStatus(), static_cast<int>(Status::kUnsafeFolder));
  // A credential file there is no key: its read is unchanged.
  const std::string cred = folder + "\\cred.bin";
  StoreCredentialFilePath(cred.c_str());
  EXPECT_EQ(SaveCredentialOn(clock, kTestKey, "alice", "pw", nullptr), 1);
  EXPECT_EQ(VerifyCredentialOn(clock, kTestKey, "alice", "pw", nullptr), 1);
  SetKeyFileOn(clock, nullptr);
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
  ASSERT_EQ(test::WriteCredentialFile(SystemPlatform(), path.c_str(), kTestKey, record),
            Status::kOk);
  const test::Bytes before = test::ReadAll(path);
  ReadOnlyBeforeDelete platform;
  EXPECT_EQ(DeleteCredentialFileAt(platform, path.c_str()), Status::kPermissionDenied);
  ASSERT_TRUE(platform.madeReadOnly);
  ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(test::ReadAll(path), before) << "the emptied credential was not put back";
}

}  // namespace
}  // namespace credstore
