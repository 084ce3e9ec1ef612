// Windows: the paths that reach no file, and key files others may read,
// through the DLL a host loads.
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "api/loaded_api.h"
#include "support/access.h"
#include "support/files.h"
#include "support/pipe_server.h"

namespace credstore {
namespace {

using test::Api;

// Every way to spell a path to the pipe \\.\pipe\NAME that this library
// knows: each separator either way, the three namespaces, GLOBALROOT,
// UNC to this machine, names Windows folds (dots, spaces, case, "."/"..",
// doubled separators), and the pipe as a folder the file would be in.
std::vector<std::string> PipeSpellings(const std::string& name) {
  std::vector<std::string> out;
  for (const char* form : {
           "\\\\.\\pipe\\%",
           "/\\.\\pipe\\%",
           "\\\\./pipe/%",
           "/\\./pipe/%",
           "//.\\pipe\\%",
           "//./pipe/%",
           "\\/.\\pipe\\%",
           "\\\\.\\pipe/%",
           "\\\\.\\\\pipe\\%",
           "\\\\.\\pipe\\.\\%",
           "\\\\.\\x\\..\\pipe\\%",
           "\\\\.\\PIPE\\%",
           "\\\\.\\pipe\\%.",
           "\\\\?\\pipe\\%",
           "//?/pipe/%",
           "\\\\?/pipe\\%",
           "/\\?\\pipe\\%",
           "\\??\\pipe\\%",
           "/?\?/pipe/%",
           "\\\\.\\GLOBALROOT\\Device\\NamedPipe\\%",
           "\\\\?\\GLOBALROOT\\Device\\NamedPipe\\%",
           "\\??\\GLOBALROOT\\Device\\NamedPipe\\%",
           "//./GLOBALROOT/Device/NamedPipe/%",
           "\\\\?\\UNC\\localhost\\pipe\\%",
           "\\\\localhost\\pipe\\%",
           "\\\\127.0.0.1\\pipe\\%",
           "//localhost/PIPE/%",
           "\\\\localhost\\pipe.\\%",
           "\\\\localhost\\pipe \\%",
           "\\\\localhost\\\\pipe\\%",
           "\\\\localhost\\.\\pipe\\%",
           "\\\\localhost\\x\\..\\pipe\\%",
           "\\\\\\.\\pipe\\%",
           "\\\\..\\pipe\\%",
           "\\\\./pipe/%/cred.bin",
           "/\\.\\pipe\\%\\cred.bin",
       }) {
    std::string path = form;
    path.replace(path.find('%'), 1, name);
    out.push_back(path);
  }
  return out;
}

// Each call that takes a path refuses every spelling as no regular file,
// before any open: the server never sees a client. The test's own
// CreateFileA shows which spellings do reach the pipe here (under Wine the
// \\.\, \\?\ and \??\ ones; UNC to this machine too on Windows).
TEST(WindowsPaths, NoCallConnectsToAPipe) {
  const std::string name = "credstore-test-" + std::to_string(::GetCurrentProcessId());
  test::PipeServer server(name);
  ASSERT_TRUE(server.listening());
  int reached = 0;
  for (const std::string& path : PipeSpellings(name)) {
    SCOPED_TRACE(path);
    ASSERT_NE(Api().SetCredentialFilePath(path.c_str()), nullptr);
    char userId[40], extra[40];
    const std::pair<const char*, std::function<int()>> kCalls[] = {
        {"verify", [] { return Api().VerifyCredential("alice", "pw", nullptr); }},
        {"save", [] { return Api().SaveCredential("alice", "pw", nullptr); }},
        {"load", [&] { return Api().LoadCredential(userId, 40, extra, 40); }},
        {"match", [] { return Api().MatchUserIdAndExtra("alice", ""); }},
        {"delete", [] { return Api().DeleteCredentialFile(); }},
        {"key file", [&] { return Api().SetCredentialKeyFile(path.c_str()); }},
    };
    for (const auto& [call, run] : kCalls) {
      EXPECT_EQ(run(), 0) << call;
      EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_NOT_REGULAR) << call;
    }
    EXPECT_FALSE(server.Connected()) << "a call connected to the pipe";

    const HANDLE h =
        ::CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    if (server.Connected()) ++reached;
  }
  EXPECT_GE(reached, 20) << "the server sees too few of the spellings: the test shows nothing";
  std::cout << reached << " of " << PipeSpellings(name).size()
            << " spellings reach the pipe when opened\n";
}

// The \\?\ and \\.\ forms of a real file are refused as well, in any mix of
// slashes: they skip the checks Windows makes of a name.
TEST(WindowsPaths, NamespaceFormsOfARealFileAreRefused) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  ASSERT_NE(Api().SetCredentialFilePath(path.c_str()), nullptr);
  ASSERT_EQ(Api().SaveCredential("alice", "pw", nullptr), 1);
  ASSERT_EQ(path.compare(1, 2, ":\\"), 0) << "a drive path";
  for (const char* prefix : {"\\\\?\\", "\\\\?/", "/\\?\\", "//?/", "\\\\.\\", "//./", "\\??\\"}) {
    const std::string spelled = prefix + path;
    SCOPED_TRACE(spelled);
    ASSERT_NE(Api().SetCredentialFilePath(spelled.c_str()), nullptr);
    EXPECT_EQ(Api().VerifyCredential("alice", "pw", nullptr), 0);
    EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_NOT_REGULAR);
    EXPECT_EQ(Api().SaveCredential("alice", "other", nullptr), 0);
    EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_NOT_REGULAR);
  }
  ASSERT_NE(Api().SetCredentialFilePath(path.c_str()), nullptr);
  EXPECT_EQ(Api().VerifyCredential("alice", "pw", nullptr), 1);
  EXPECT_FALSE(test::Exists(path + "-journal"));
}

// Mailslots are refused by name, on this machine and others (a client of
// one only writes, and a save would write the credential into it).
TEST(WindowsPaths, MailslotsAreRefused) {
  for (const char* path : {"\\\\.\\mailslot\\credstore", "//./MAILSLOT/credstore",
                           "\\\\localhost\\mailslot\\credstore", "\\\\*\\mailslot\\credstore",
                           "\\\\server\\mailslot.\\credstore"}) {
    SCOPED_TRACE(path);
    ASSERT_NE(Api().SetCredentialFilePath(path), nullptr);
    EXPECT_EQ(Api().SaveCredential("alice", "pw", nullptr), 0);
    EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_NOT_REGULAR);
    EXPECT_EQ(Api().SetCredentialKeyFile(path), 0);
    EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_NOT_REGULAR);
  }
}

// Ordinary UNC shares stay paths to files: whatever the network says of
// them, the answer is not the device refusal.
TEST(WindowsPaths, SharesOfFilesAreNotDevices) {
  for (const char* path :
       {"\\\\nosuchserver\\share\\cred.bin", "//nosuchserver/pipes/cred.bin",
        "\\\\nosuchserver\\share\\pipe\\cred.bin", "\\\\nosuchserver\\mailslots\\cred.bin"}) {
    SCOPED_TRACE(path);
    ASSERT_NE(Api().SetCredentialFilePath(path), nullptr);
    EXPECT_EQ(Api().VerifyCredential("alice", "pw", nullptr), 0);
    EXPECT_NE(Api().GetCredentialStatus(), CREDSTORE_STATUS_NOT_REGULAR);
  }
}

// A key file whose DACL lets anyone but its owner, SYSTEM and
// Administrators read it is no secret. Wine keeps a DACL as the file's
// mode, so Everyone's entry and the owner's are what it can show; the
// other trustees (Users, a NULL DACL) are judged in platform_test.
TEST(WindowsKeyFiles, AKeyOthersMayReadIsRefused) {
  test::TempDir dir;
  const std::string key = dir.File("key");
  test::WriteAll(key, test::Bytes(32, 9));
  ASSERT_TRUE(test::MakeOwnerOnly(key));
  EXPECT_EQ(Api().SetCredentialKeyFile(key.c_str()), 1);
  ASSERT_TRUE(test::LetEveryoneRead(key));
  EXPECT_EQ(Api().SetCredentialKeyFile(key.c_str()), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_KEY_FILE_REFUSED);
  ASSERT_TRUE(test::MakeOwnerOnly(key));
  EXPECT_EQ(Api().SetCredentialKeyFile(key.c_str()), 1);
  EXPECT_EQ(Api().SetCredentialKeyFile(nullptr), 1);
}

}  // namespace
}  // namespace credstore
