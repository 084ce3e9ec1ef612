// Every exported function through the loaded library, as a host calls them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "api/loaded_api.h"
#include "support/access.h"
#include "support/files.h"
#include "support/hex.h"
#include "support/library_memory.h"
#include "test_vectors.h"

namespace credstore {
namespace {

using test::Api;
using test::Bytes;

// Runs first in its process (ctest starts one per test): nothing set yet.
TEST(FreshLibrary, EveryFileOperationFailsBeforeAPathIsSet) {
  EXPECT_EQ(Api().DeleteCredentialFile(), 0);
  // Both buffers start with text in them, so the empty strings below show that a load refused for
  // want of a path still cleared them.
  char userId[40] = "kept";
  char extra[40] = "x";
  EXPECT_EQ(Api().LoadCredential(userId, 40, extra, 40), 0);
  EXPECT_STREQ(userId, "");
  EXPECT_STREQ(extra, "");
  EXPECT_EQ(Api().SaveCredential("alice", "pw", nullptr), 0);
  EXPECT_EQ(Api().VerifyCredential("alice", "pw", nullptr), 0);
}

// The path lives in the library and not in the fixture, so each test points it at a file in its
// own temporary folder before it starts. No file exists there until the test saves or writes one.
class Operations : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(Api().SetCredentialFilePath(path_.c_str()), nullptr); }

  // The texts are copied out of Load's local buffers, so a result can be kept and compared after
  // later calls.
  struct Loaded {
    int result;
    std::string userId, extra;
  };
  // Loads into buffers that start as "untouched", so a caller can tell three outcomes apart: a
  // text was copied, the buffer was cleared to the empty text, or it was not written at all. The
  // capacities are passed on as given and must not exceed 100, the real size of both arrays.
  static Loaded Load(int userIdCapacity = 100, int extraCapacity = 100) {
    char userId[100] = "untouched", extra[100] = "untouched";
    const int result = Api().LoadCredential(userId, userIdCapacity, extra, extraCapacity);
    return {result, userId, extra};
  }

  // dir_ must stay above path_: members are initialized in the order they are declared, and path_
  // is made from dir_.
  test::TempDir dir_;
  std::string path_ = dir_.File("cred.bin");
};

// The committed file that every build writes byte for byte (the internal
// golden test checks that) is read by the library a host loads: the .so
// and each of the DLLs read one another's files.
TEST_F(Operations, ReadsTheCommittedFile) {
  // The expectations below are the texts the committed file was made from. at(0) throws when the
  // vector holds no line, so an empty vector fails the test.
  test::WriteAll(path_, test::FromHex(test::DataLines(k_credential_file_txt).at(0)));
  EXPECT_EQ(Api().VerifyCredential("alice", "correct horse", nullptr), 1);
  const Loaded loaded = Load();
  EXPECT_EQ(loaded.result, 1);
  EXPECT_EQ(loaded.userId, "alice");
  EXPECT_EQ(loaded.extra, "extra text");
}

// A file written under another body key passes its digest check and reads
// as noise: no call hands the noise out or takes it for a credential.

// Reads keep the last image they checked, to skip its MD5 when the same
// bytes come again; a delete leaves no copy of them in the process.
TEST_F(Operations, ADeleteLeavesNoCopyOfTheFilesBytes) {
#ifdef _WIN32
  GTEST_SKIP() << "the scan reads /proc/self/maps";
#else
  using test::InLibraryMemory;
  // The verify matters as much as the save: it is a read that checks the image, and so leaves the
  // copy that the scan looks for.
  ASSERT_EQ(Api().SaveCredential("alice", "correct horse", "team blue"), 1);
  ASSERT_EQ(Api().VerifyCredential("alice", "correct horse", nullptr), 1);
  const Bytes image = test::ReadAll(path_);
  // The scan has to find the bytes once before their absence means anything. A scan that found
  // nothing at all would otherwise pass the check after the delete.
  ASSERT_TRUE(InLibraryMemory(image)) << "the scan does not see what reads keep";
  ASSERT_EQ(Api().DeleteCredentialFile(), 1);
  EXPECT_FALSE(InLibraryMemory(image));
#endif
}

TEST_F(Operations, AFileUnderAnotherKeyIsOtherKey) {
  test::WriteAll(path_, test::FromHex(test::DataLines(k_other_key_file_txt).at(0)));
  // Load's buffers start as "untouched", so the empty texts below mean that the refused load
  // cleared both. Each status is read straight after its own call, since the next call replaces
  // it.
  const Loaded loaded = Load();
  EXPECT_EQ(loaded.result, 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_OTHER_KEY);
  EXPECT_EQ(loaded.userId, "");
  EXPECT_EQ(loaded.extra, "");
  EXPECT_EQ(Api().VerifyCredential("alice", "correct horse", nullptr), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_OTHER_KEY);
  EXPECT_EQ(Api().MatchUserIdAndExtra("alice", "extra text"), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_OTHER_KEY);
}

TEST_F(Operations, PathSlot) {
  const char* slot = Api().SetCredentialFilePath("first");
  ASSERT_NE(slot, nullptr);
  EXPECT_STREQ(slot, "first");
  // The same address comes back for each accepted path, so the pointer is a view of the current
  // path and not a copy: the text read through the old pointer changes with the next call.
  EXPECT_EQ(Api().SetCredentialFilePath("second"), slot);
  EXPECT_STREQ(slot, "second");

  // The limit from both sides: 259 bytes are accepted and 260 are refused with null. The slot is
  // compared again after both refusals, the long path and the null one, because a refused call
  // must leave the earlier path in force.
  const std::string longest(259, 'p');
  EXPECT_EQ(Api().SetCredentialFilePath(longest.c_str()), slot);
  EXPECT_EQ(std::string(slot), longest);
  EXPECT_EQ(Api().SetCredentialFilePath(std::string(260, 'q').c_str()), nullptr);
  EXPECT_EQ(Api().SetCredentialFilePath(nullptr), nullptr);
  EXPECT_EQ(std::string(slot), longest) << "a refused path changed the slot";

  // The empty path is accepted and not refused like null. It clears the slot, after which file
  // operations fail as they do before a path is set.
  EXPECT_EQ(Api().SetCredentialFilePath(""), slot);
  EXPECT_STREQ(slot, "");
  EXPECT_EQ(Api().SaveCredential("alice", "pw", nullptr), 0);
}

// A file too short to hold a magic text is a leftover (a cut first save)
// a delete may remove; then there is nothing left to delete.
TEST_F(Operations, DeleteRemovesALeftoverTooShortForAMagicText) {
  EXPECT_EQ(Api().DeleteCredentialFile(), 0);
  // Eight bytes, fewer than the 16 that a magic text takes. A longer file without the magic text
  // is refused by a delete and stays, as the "not ours to delete" case further down shows.
  test::WriteAll(path_, Bytes{'n', 'o', 't', ' ', 'o', 'u', 'r', 's'});
  EXPECT_NE(Api().DeleteCredentialFile(), 0);
  EXPECT_FALSE(test::Exists(path_));
  EXPECT_EQ(Api().DeleteCredentialFile(), 0);
}

TEST_F(Operations, ASecondPathLeavesTheFirstFileAlone) {
  ASSERT_EQ(Api().SaveCredential("alice", "pw", "one"), 1);
  const Bytes first = test::ReadAll(path_);
  const std::string second = dir_.File("second.bin");
  Api().SetCredentialFilePath(second.c_str());
  ASSERT_EQ(Api().SaveCredential("bob", "pw", "two"), 1);
  EXPECT_EQ(Load().userId, "bob");
  // The delete acts on the path set last, so second.bin goes and the first file must keep its
  // bytes.
  EXPECT_NE(Api().DeleteCredentialFile(), 0);
  EXPECT_EQ(test::ReadAll(path_), first);
}

// extra is a pointer and not a string because null and the empty text are separate inputs to a
// save. The text it points to has to outlive the case.
struct Credential {
  std::string userId, password;
  const char* extra;  // null: none given
};

TEST_F(Operations, SaveThenLoadVerifyAndMatch) {
  // 39 bytes is the longest user ID or extra text a save accepts. The string is a named local
  // because a case below keeps its c_str() pointer.
  const std::string max(39, 'm');
  // The cases cover a null and an empty extra text, all texts empty, both stored texts at their
  // longest, and bytes above 0x7F that are not valid UTF-8 and must come back unchanged. The
  // 300-byte password shows that the 39-byte limit does not apply to passwords.
  const Credential kCases[] = {
      {"alice", "correct horse", "extra text"},
      {"alice", "pw", nullptr},
      {"", "", ""},
      {max, std::string(300, 'p'), max.c_str()},
      {"Mixed Case", "\xE4\xF6\xFC", "\xA9 2026"},
  };
  for (const Credential& c : kCases) {
    SCOPED_TRACE(c.userId);
    ASSERT_EQ(Api().SaveCredential(c.userId.c_str(), c.password.c_str(), c.extra), 1);
    // A null extra text is stored as the empty text, so a load and a match see "" for it.
    const std::string extra = c.extra != nullptr ? c.extra : "";
    const Loaded loaded = Load();
    EXPECT_EQ(loaded.result, 1);
    EXPECT_EQ(loaded.userId, c.userId);
    EXPECT_EQ(loaded.extra, extra);

    char extraOut[8] = "junk";
    EXPECT_EQ(Api().VerifyCredential(c.userId.c_str(), c.password.c_str(), extraOut), 1);
    EXPECT_STREQ(extraOut, "") << "verify hands out no extra text";
    // Adding one character to one text at a time shows that each is compared to its end and not
    // just as a prefix. In the longest case the added x makes a user ID or extra text of 40 bytes,
    // which no save would store, and the answer is still a plain 0.
    EXPECT_EQ(Api().VerifyCredential(c.userId.c_str(), (c.password + "x").c_str(), nullptr), 0);
    EXPECT_EQ(Api().VerifyCredential((c.userId + "x").c_str(), c.password.c_str(), nullptr), 0);

    EXPECT_EQ(Api().MatchUserIdAndExtra(c.userId.c_str(), extra.c_str()), 1);
    EXPECT_EQ(Api().MatchUserIdAndExtra(c.userId.c_str(), (extra + "x").c_str()), 0);
    EXPECT_EQ(Api().MatchUserIdAndExtra((c.userId + "x").c_str(), extra.c_str()), 0);
  }
}

TEST_F(Operations, ComparisonsAreCaseSensitive) {
  // Upper case stands in all the places tested, and each attempt below changes the case of one
  // text alone. Folding in the user ID, the password or the extra text would therefore show up by
  // itself.
  ASSERT_EQ(Api().SaveCredential("Alice", "pw", "Extra"), 1);
  EXPECT_EQ(Api().VerifyCredential("alice", "pw", nullptr), 0);
  EXPECT_EQ(Api().VerifyCredential("ALICE", "pw", nullptr), 0);
  EXPECT_EQ(Api().VerifyCredential("Alice", "PW", nullptr), 0);
  EXPECT_EQ(Api().MatchUserIdAndExtra("alice", "Extra"), 0);
  EXPECT_EQ(Api().MatchUserIdAndExtra("Alice", "extra"), 0);
}

TEST_F(Operations, NullTexts) {
  // Null is treated differently from call to call. A save stores null texts as empty ones, and a
  // verify takes a null password as the empty password. A null user ID is refused by verify and
  // match even though the stored one is empty, and match refuses a null extra text as well.
  ASSERT_EQ(Api().SaveCredential(nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(Load().userId, "");
  EXPECT_EQ(Api().VerifyCredential("", nullptr, nullptr), 1);
  EXPECT_EQ(Api().VerifyCredential(nullptr, "", nullptr), 0);
  EXPECT_EQ(Api().MatchUserIdAndExtra(nullptr, ""), 0);
  EXPECT_EQ(Api().MatchUserIdAndExtra("", nullptr), 0);
  EXPECT_EQ(Api().MatchUserIdAndExtra("", ""), 1);

  char extra[8] = "kept";
  // The null user-ID buffer is refused before anything is written. This differs from a load that
  // fails for want of a path or for another key, which clears both buffers.
  EXPECT_EQ(Api().LoadCredential(nullptr, 10, extra, 8), 0);
  EXPECT_STREQ(extra, "kept") << "a refused load touched the extra buffer";
  char userId[8];
  // The extra buffer is optional: null is accepted here even with a capacity of 8 beside it.
  EXPECT_EQ(Api().LoadCredential(userId, 8, nullptr, 8), 1);
}

TEST_F(Operations, CapacitiesDecideWhatIsCopied) {
  ASSERT_EQ(Api().SaveCredential("alice", "pw", "some extra"), 1);
  // The load still counts as a success when a text does not fit. A host has to look at the status,
  // or at the empty buffer, to notice it.
  EXPECT_EQ(Load(3).result, 1);
  // A user ID that does not fit leaves the empty text, never stale bytes.
  EXPECT_EQ(Load(3).userId, "");
  // A capacity counts the terminating zero. "alice" has 5 characters and needs 6 bytes, so 5 gives
  // the empty text and 6 gives the whole one; a text is not cut to a shorter one.
  EXPECT_EQ(Load(5).userId, "");
  EXPECT_EQ(Load(6).userId, "alice");
  // With a capacity of 0 there is no room even for a terminator, so the buffer must not be
  // written. -1 has to behave the same way; read as an unsigned number it would be a huge
  // capacity.
  EXPECT_EQ(Load(0).userId, "untouched");
  EXPECT_EQ(Load(-1).userId, "untouched");

  // A capacity of 1 has room for the terminator alone, so the result is the empty text.
  EXPECT_EQ(Load(100, 1).result, 1);
  EXPECT_EQ(Load(100, 1).extra, "");
  // "some extra" has 10 characters and needs 11 bytes with its terminator, the same rule as for
  // the user ID.
  EXPECT_EQ(Load(100, 10).extra, "");
  EXPECT_EQ(Load(100, 11).extra, "some extra");
  EXPECT_EQ(Load(100, 0).extra, "untouched");
}

TEST_F(Operations, EmptyPasswordIsAPassword) {
  ASSERT_EQ(Api().SaveCredential("alice", "", nullptr), 1);
  EXPECT_EQ(Api().VerifyCredential("alice", "", nullptr), 1);
  // A null password equals the empty one, while the single space below is a different password:
  // nothing is trimmed.
  EXPECT_EQ(Api().VerifyCredential("alice", nullptr, nullptr), 1);
  EXPECT_EQ(Api().VerifyCredential("alice", " ", nullptr), 0);
}

TEST_F(Operations, ADamagedBodyIsRefusedByEveryRead) {
  ASSERT_EQ(Api().SaveCredential("alice", "pw", "extra"), 1);
  const Bytes good = test::ReadAll(path_);
  // Three places in the 208-byte file, of which 207 is the last byte, so a check that stopped
  // short of the end would be caught.
  for (std::size_t at : {32u, 100u, 207u}) {
    // Each round damages a new copy of the good file. Carrying the damage over would leave it
    // unclear which byte caused the refusal.
    Bytes bad = good;
    bad[at] ^= 0x40;
    test::WriteAll(path_, bad);
    EXPECT_EQ(Load().result, 0) << at;
    EXPECT_EQ(Api().VerifyCredential("alice", "pw", nullptr), 0) << at;
    EXPECT_EQ(Api().MatchUserIdAndExtra("alice", "extra"), 0) << at;
  }
}

// Texts over 39 bytes would be stored empty while the save reports success;
// the save is refused instead and the file stays as it was.
TEST_F(Operations, TextsThatDoNotFitAreRefused) {
  ASSERT_EQ(Api().SaveCredential("alice", "pw", "extra"), 1);
  const Bytes before = test::ReadAll(path_);
  const std::string tooLong(40, 'l');
  // 40 bytes is one more than fits. The user ID and the extra text are tried separately, so each
  // has to be checked in its own right.
  EXPECT_EQ(Api().SaveCredential(tooLong.c_str(), "pw", "extra"), 0);
  EXPECT_EQ(Api().SaveCredential("alice", "pw", tooLong.c_str()), 0);
  EXPECT_EQ(Api().SaveCredential(std::string(5000, 'l').c_str(), "pw", nullptr), 0);
  EXPECT_EQ(test::ReadAll(path_), before);
  // Had the 40-byte user ID been stored as the empty text, the empty user ID would now verify with
  // this password.
  EXPECT_EQ(Api().VerifyCredential("", "pw", nullptr), 0);

  // The same refusal with no file present: the length has to be judged before the save creates
  // anything.
  Api().DeleteCredentialFile();
  EXPECT_EQ(Api().SaveCredential(tooLong.c_str(), "pw", nullptr), 0);
  EXPECT_FALSE(test::Exists(path_)) << "a refused save created the file";
}

// Each cause of a failure, and each success, gives its own status; the
// table runs against the .so and, by ordinal, against both DLLs. Every row
// starts from the same state (the path set, alice's file saved, no
// journal), so none depends on another's leftovers.
TEST_F(Operations, EveryCauseHasItsStatus) {
  const auto status = [] { return Api().GetCredentialStatus(); };
  const std::string tooLong(40, 'l');
  // At 100 bytes this is long enough to hold a magic text but does not start with one, so it is
  // judged as someone else's file and not as a leftover.
  const Bytes notOurs(100, 'T');
  const std::string missingFolder = dir_.File("missing/cred.bin");
  // One row of the table. The calls capture this test's locals by reference, so the table must not
  // outlive them.
  struct Case {
    const char* cause;
    std::function<int()> call;
    int result;
    int status;
    // Runs after the status has been checked. Restoring the path is itself a library call and sets
    // the status, so doing it inside the call would hide the status under test. Clean-up through
    // std::remove or chmod does not touch the status and can stay inside the call.
    std::function<void()> then = [] {};  // undoes what the call needed
  };
  char small[3];
  const std::vector<Case> kCases = {
      {"no such file",
       [&] {
         std::remove(path_.c_str());
         return Load().result;
       },
       0, CREDSTORE_STATUS_NO_FILE},
      {"no such folder",
       [&] {
         Api().SetCredentialFilePath(missingFolder.c_str());
         return Api().SaveCredential("alice", "pw", nullptr);
       },
       0, CREDSTORE_STATUS_NO_FOLDER, [&] { Api().SetCredentialFilePath(path_.c_str()); }},
      {"user ID too long", [&] { return Api().SaveCredential(tooLong.c_str(), "pw", nullptr); }, 0,
       CREDSTORE_STATUS_USER_ID_TOO_LONG},
      {"extra too long", [&] { return Api().SaveCredential("alice", "pw", tooLong.c_str()); }, 0,
       CREDSTORE_STATUS_EXTRA_TOO_LONG},
      {"save", [] { return Api().SaveCredential("alice", "pw", "extra"); }, 1, CREDSTORE_STATUS_OK},
      {"verify", [] { return Api().VerifyCredential("alice", "pw", nullptr); }, 1,
       CREDSTORE_STATUS_OK},
      {"wrong password", [] { return Api().VerifyCredential("alice", "pw2", nullptr); }, 0,
       CREDSTORE_STATUS_NO_MATCH},
      {"wrong user ID", [] { return Api().VerifyCredential("bob", "pw", nullptr); }, 0,
       CREDSTORE_STATUS_NO_MATCH},
      {"match", [] { return Api().MatchUserIdAndExtra("alice", "extra"); }, 1, CREDSTORE_STATUS_OK},
      {"wrong extra", [] { return Api().MatchUserIdAndExtra("alice", "other"); }, 0,
       CREDSTORE_STATUS_NO_MATCH},
      {"load", [] { return Load().result; }, 1, CREDSTORE_STATUS_OK},
      {"small buffer", [&] { return Api().LoadCredential(small, 3, nullptr, 0); }, 1,
       CREDSTORE_STATUS_TEXT_TRUNCATED},
      {"null user ID", [] { return Api().VerifyCredential(nullptr, "pw", nullptr); }, 0,
       CREDSTORE_STATUS_INVALID_ARGUMENT},
      {"path too long",
       [] { return Api().SetCredentialFilePath(std::string(260, 'p').c_str()) != nullptr; }, 0,
       CREDSTORE_STATUS_PATH_TOO_LONG},
      {"null path", [] { return Api().SetCredentialFilePath(nullptr) != nullptr; }, 0,
       CREDSTORE_STATUS_INVALID_ARGUMENT},
      {"set path", [&] { return Api().SetCredentialFilePath(path_.c_str()) != nullptr; }, 1,
       CREDSTORE_STATUS_OK},
      {"journal in the way",
       [&] {
         // The journal's name is the credential file's path with "-journal" added. Foreign bytes
         // under that name stop the save, which leaves them where they are and reports the
         // obstacle.
         test::WriteAll(path_ + "-journal", notOurs);
         const int r = Api().SaveCredential("bob", "pw", nullptr);
         std::remove((path_ + "-journal").c_str());
         return r;
       },
       0, CREDSTORE_STATUS_JOURNAL_IN_THE_WAY},
      {"damaged",
       [&] {
         Bytes bytes = test::ReadAll(path_);
         // One flipped bit at a fixed offset well inside the file leaves its size and magic text
         // intact, so the status names the damage and not a foreign or short file.
         bytes[150] ^= 1;
         test::WriteAll(path_, bytes);
         return Load().result;
       },
       0, CREDSTORE_STATUS_DAMAGED},
      {"too short",
       [&] {
         const Bytes whole = test::ReadAll(path_);
         // 20 bytes keep the whole 16-byte magic text but not the rest. The file is recognized as
         // a credential file that was cut, which is a different status from a file without the
         // text.
         test::WriteAll(path_, Bytes(whole.begin(), whole.begin() + 20));
         return Api().VerifyCredential("alice", "pw", nullptr);
       },
       0, CREDSTORE_STATUS_TOO_SHORT},
      {"not a credential file",
       [&] {
         test::WriteAll(path_, notOurs);
         // A save does not overwrite a file that lacks the magic text, whatever the caller asks.
         return Api().SaveCredential("alice", "pw", nullptr);
       },
       0, CREDSTORE_STATUS_NOT_CREDENTIAL_FILE},
      {"not ours to delete",
       [&] {
         test::WriteAll(path_, notOurs);
         return Api().DeleteCredentialFile();
       },
       0, CREDSTORE_STATUS_NOT_CREDENTIAL_FILE},
#ifndef _WIN32
      {"writable by others",
       [&] {
         // The file is emptied as well as made writable by others, yet the status names the mode,
         // so the permissions are judged before the contents.
         test::WriteAll(path_, Bytes());
         chmod(path_.c_str(), 0606);
         const int r = Load().result;
         chmod(path_.c_str(), 0600);
         return r;
       },
       0, CREDSTORE_STATUS_WRITABLE_BY_OTHERS},
      {"held",
       [&] {
         // A flock lock belongs to the open file description, so this descriptor stands in for
         // another process although it is in the same one. Closing it releases the lock before the
         // next row runs.
         const int fd = open(path_.c_str(), O_RDONLY);
         flock(fd, LOCK_EX);
         const int r = Api().SaveCredential("alice", "pw", nullptr);
         close(fd);
         return r;
       },
       0, CREDSTORE_STATUS_HELD},
      {"not a regular file",
       [&] {
         // The path now names the temporary folder itself, which exists but is not a regular file.
         Api().SetCredentialFilePath(dir_.path().c_str());
         return Load().result;
       },
       0, CREDSTORE_STATUS_NOT_REGULAR, [&] { Api().SetCredentialFilePath(path_.c_str()); }},
#endif
      {"delete",
       [&] {
         // An empty file is too short for a magic text and counts as a leftover, so the delete
         // removes it and succeeds.
         test::WriteAll(path_, Bytes());
         return Api().DeleteCredentialFile();
       },
       1, CREDSTORE_STATUS_OK},
      {"no path",
       [] {
         Api().SetCredentialFilePath("");
         return Api().DeleteCredentialFile();
       },
       0, CREDSTORE_STATUS_NO_PATH},
  };
  for (const Case& c : kCases) {
    // The path comes first because a row may have left another one set, or none. The old file has
    // to go before the save: several rows leave foreign bytes there, and a save refuses to write
    // over those.
    Api().SetCredentialFilePath(path_.c_str());
    std::remove((path_ + "-journal").c_str());
    std::remove(path_.c_str());
    ASSERT_EQ(Api().SaveCredential("alice", "pw", "extra"), 1) << c.cause;
    EXPECT_EQ(c.call(), c.result) << c.cause;
    // The status must be read before anything else calls the library for this row. Describing it
    // for the failure message leaves it unchanged.
    EXPECT_EQ(status(), c.status) << c.cause << ": " << Api().DescribeCredentialStatus(status());
    c.then();
  }
}

// Format 2 through the library a host loads: chosen per process, read
// whatever the setting, told apart from format 1, and kept from being
// downgraded.
class Formats : public Operations {
 protected:
  // The save format, the minimum and the key file are settings inside the library and outlast the
  // fixture. They go back to format 1, a minimum of 1 and the compiled-in key, so a later test in
  // the same process starts from the defaults.
  void TearDown() override {
    Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_1);
    Api().SetMinimumCredentialFormat(1);
    Api().SetCredentialKeyFile(nullptr);
  }
  // A key file of the 32 bytes first, first + 1, ..., owner-only.
  std::string KeyFile(std::uint8_t first) {
    // KeyFile(0) holds the bytes 0 to 31 and KeyFile(1) the bytes 1 to 32, so two different
    // arguments give two different keys. Calling it again with the same number writes the same key
    // again.
    Bytes key(32);
    for (int i = 0; i < 32; ++i) key[i] = static_cast<std::uint8_t>(first + i);
    const std::string path = dir_.File("key" + std::to_string(first));
    test::WriteAll(path, key);
    // The library refuses a key file that everyone can read, so one left with the default
    // permissions could be refused for its mode instead of being used.
    EXPECT_TRUE(test::MakeOwnerOnly(path));
    return path;
  }
};

TEST_F(Formats, SavesInEitherFormatAndReadsBoth) {
  for (int format : {CREDSTORE_FORMAT_1, CREDSTORE_FORMAT_2, CREDSTORE_FORMAT_2_STRONG}) {
    SCOPED_TRACE(format);
    ASSERT_EQ(Api().SetCredentialSaveFormat(format), 1);
    ASSERT_EQ(Api().SaveCredential("alice", "s3cret", "blue"), 1);
    // Both strengths of format 2 give 224 bytes, so the size tells format 1 from format 2 but not
    // the default from the strong setting. Kdf() below reads the header for that.
    EXPECT_EQ(test::ReadAll(path_).size(), format == CREDSTORE_FORMAT_1 ? 208u : 224u);
    // Reads take the file whatever new saves would write.
    Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_1);
    EXPECT_EQ(Api().VerifyCredential("alice", "s3cret", nullptr), 1);
    // This reports what the last read found, not the setting for saves. The strong setting also
    // reads back as 2.
    EXPECT_EQ(Api().GetCredentialFileFormat(), format == CREDSTORE_FORMAT_1 ? 1 : 2);
    EXPECT_EQ(Api().VerifyCredential("alice", "s3creT", nullptr), 0);
    EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_NO_MATCH);
    EXPECT_EQ(Api().VerifyCredential("alicE", "s3cret", nullptr), 0);
    EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_NO_MATCH);
    EXPECT_EQ(Api().MatchUserIdAndExtra("alice", "blue"), 1);
    EXPECT_EQ(Api().MatchUserIdAndExtra("alice", "blué"), 0);
    const Loaded loaded = Load();
    EXPECT_EQ(loaded.result, 1);
    EXPECT_EQ(loaded.userId, "alice");
    EXPECT_EQ(loaded.extra, "blue");
    // With 5 bytes each, "blue" fits with its terminator and "alice" does not. One text that does
    // not fit is enough for the truncated status, and the load still returns 1.
    EXPECT_EQ(Load(5, 5).result, 1);
    EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_TEXT_TRUNCATED);
    EXPECT_EQ(Api().GetCredentialFileFormat(), format == CREDSTORE_FORMAT_1 ? 1 : 2);
  }
  // Each save takes a fresh salt and nonce.
  Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_2);
  ASSERT_EQ(Api().SaveCredential("alice", "s3cret", "blue"), 1);
  const Bytes first = test::ReadAll(path_);
  ASSERT_EQ(Api().SaveCredential("alice", "s3cret", "blue"), 1);
  const Bytes second = test::ReadAll(path_);
  // The two ranges, 16 bytes from offset 48 and 24 bytes from offset 64, are compared separately.
  // Comparing whole files would pass if just one of the two values were new.
  EXPECT_NE(Bytes(first.begin() + 48, first.begin() + 64),
            Bytes(second.begin() + 48, second.begin() + 64));
  EXPECT_NE(Bytes(first.begin() + 64, first.begin() + 88),
            Bytes(second.begin() + 64, second.begin() + 88));
  EXPECT_EQ(Api().DeleteCredentialFile(), 1);
  EXPECT_EQ(Api().VerifyCredential("alice", "s3cret", nullptr), 0);
  // The failed read found no file, so the format goes to 0 and the 2 from the earlier reads is not
  // kept.
  EXPECT_EQ(Api().GetCredentialFileFormat(), 0);
}

TEST_F(Formats, SettingsRefuseNumbersTheyDoNotKnow) {
  for (int bad : {0, 4, -1}) {
    EXPECT_EQ(Api().SetCredentialSaveFormat(bad), 0);
    EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_INVALID_ARGUMENT);
  }
  // The minimum accepts 1 and 2, and the numbers just outside that range are refused.
  for (int bad : {0, 3}) EXPECT_EQ(Api().SetMinimumCredentialFormat(bad), 0);
  ASSERT_EQ(Api().SaveCredential("alice", "s3cret", nullptr), 1);
  EXPECT_EQ(test::ReadAll(path_).size(), 208u) << "a refused setting changed the format";
}

// Once a deployment has moved, a format-1 file (planted, or restored from
// a backup) is refused, and the next save writes format 2.
TEST_F(Formats, TheMinimumRefusesOlderFilesAndRaisesSaves) {
  ASSERT_EQ(Api().SaveCredential("alice", "s3cret", "blue"), 1);
  // Raising the minimum does not change the file on disk. It changes what reads accept, so the
  // credential saved a line earlier stops verifying at once.
  ASSERT_EQ(Api().SetMinimumCredentialFormat(2), 1);
  EXPECT_EQ(Api().VerifyCredential("alice", "s3cret", nullptr), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_FORMAT_REFUSED);
  // The format is reported even though the file was refused, so a host can tell which format it
  // met.
  EXPECT_EQ(Api().GetCredentialFileFormat(), 1);
  EXPECT_EQ(Load().result, 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_FORMAT_REFUSED);
  EXPECT_EQ(Load().userId, "");
  EXPECT_EQ(Api().MatchUserIdAndExtra("alice", "blue"), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_FORMAT_REFUSED);
  // The save format is still set to 1 here. The minimum of 2 overrides it, which is why the file
  // grows from 208 to 224 bytes, and the refused old file does not block the save.
  ASSERT_EQ(Api().SaveCredential("alice", "s3cret", "blue"), 1);
  EXPECT_EQ(test::ReadAll(path_).size(), 224u);
  EXPECT_EQ(Api().VerifyCredential("alice", "s3cret", nullptr), 1);
  // The committed format-1 file put back is refused too.
  test::WriteAll(path_, test::FromHex(test::DataLines(k_credential_file_txt).at(0)));
  // The user ID and password are the right ones for this file, so the refusal can come from its
  // format alone.
  EXPECT_EQ(Api().VerifyCredential("alice", "correct horse", nullptr), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_FORMAT_REFUSED);
}

// The committed file, from a writer that shares no code with the library,
// under the key file of bytes 0 to 31; the build's key cannot open it.
TEST_F(Formats, KeyFilesAndTheCommittedFormat2File) {
  // The file sealed under the key file is the second data line of the vector, hence at(1).
  test::WriteAll(path_, test::FromHex(test::DataLines(k_format2_file_txt).at(1)));
  EXPECT_EQ(Api().VerifyCredential("alice", "correct horse", nullptr), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_OTHER_KEY);
  EXPECT_EQ(Load().result, 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_OTHER_KEY);
  ASSERT_EQ(Api().SetCredentialKeyFile(KeyFile(0).c_str()), 1);
  EXPECT_EQ(Api().VerifyCredential("alice", "correct horse", nullptr), 1);
  EXPECT_EQ(Api().GetCredentialFileFormat(), 2);
  EXPECT_EQ(Api().VerifyCredential("alice", "correct horsE", nullptr), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_NO_MATCH);
  const Loaded loaded = Load();
  EXPECT_EQ(loaded.result, 1);
  EXPECT_EQ(loaded.userId, "alice");
  EXPECT_EQ(loaded.extra, "extra text");
  EXPECT_EQ(Api().MatchUserIdAndExtra("alice", "extra text"), 1);
  // Format 1 keeps the compiled-in key whatever key file is set.
  test::WriteAll(path_, test::FromHex(test::DataLines(k_credential_file_txt).at(0)));
  EXPECT_EQ(Api().VerifyCredential("alice", "correct horse", nullptr), 1);

  // A save under one key file is another key's file to the next.
  Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_2);
  // This save is sealed under KeyFile(0), the key in use since it was set above. The build's own
  // key and KeyFile(1) both fail to open it, and setting KeyFile(0) again makes the same file
  // readable.
  ASSERT_EQ(Api().SaveCredential("bob", "pw", nullptr), 1);
  ASSERT_EQ(Api().SetCredentialKeyFile(KeyFile(1).c_str()), 1);
  EXPECT_EQ(Api().VerifyCredential("bob", "pw", nullptr), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_OTHER_KEY);
  ASSERT_EQ(Api().SetCredentialKeyFile(nullptr), 1);
  EXPECT_EQ(Api().VerifyCredential("bob", "pw", nullptr), 0);
  ASSERT_EQ(Api().SetCredentialKeyFile(KeyFile(0).c_str()), 1);
  EXPECT_EQ(Api().VerifyCredential("bob", "pw", nullptr), 1);

  // A refused key file leaves the key in use.
  EXPECT_EQ(Api().SetCredentialKeyFile(dir_.File("none").c_str()), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_NO_FILE);
  // 31 bytes, one short of the 32 in the key files above. Unlike a missing file, which gives the
  // no-file status, a file that exists but cannot serve has a status of its own.
  test::WriteAll(dir_.File("short"), Bytes(31, 1));
  EXPECT_EQ(Api().SetCredentialKeyFile(dir_.File("short").c_str()), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_KEY_FILE_REFUSED);
  // The contents make a good key, so the refusal comes from the permissions alone.
  const std::string open = KeyFile(1);
  ASSERT_TRUE(test::LetEveryoneRead(open));
  EXPECT_EQ(Api().SetCredentialKeyFile(open.c_str()), 0);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_KEY_FILE_REFUSED);
  // Bob's file opens under KeyFile(0) and not under KeyFile(1), so this success proves that none
  // of the three refused files replaced the key.
  EXPECT_EQ(Api().VerifyCredential("bob", "pw", nullptr), 1);
}

// A host that never touches the settings writes what 1.1 wrote: the
// committed format-1 file's size and header.
TEST_F(Formats, ANewFileIsFormat1UnlessAsked) {
  ASSERT_EQ(Api().SaveCredential("alice", "correct horse", "extra text"), 1);
  const Bytes file = test::ReadAll(path_);
  ASSERT_EQ(file.size(), 208u);
  // The literal has 15 characters, and the count of 16 takes in its terminating zero, which is
  // part of the header. Without the count the string would end before it and the comparison would
  // fail.
  EXPECT_EQ(std::string(file.begin(), file.begin() + 16), std::string("TALVEN FileP1.0", 16));
  EXPECT_EQ(Api().VerifyCredential("alice", "correct horse", nullptr), 1);
  EXPECT_EQ(Api().GetCredentialFileFormat(), 1);
}

// The passes and memory in a format-2 file's header.
std::pair<std::uint32_t, std::uint32_t> Kdf(const Bytes& file) {
  // Reads four bytes with the lowest first: 00 4C 00 00 is 0x4C00, or 19456, the default memory in
  // KiB. The file must be at least 44 bytes long for the second word.
  const auto word = [&](std::size_t at) {
    return static_cast<std::uint32_t>(file[at] | file[at + 1] << 8 | file[at + 2] << 16 |
                                      file[at + 3] << 24);
  };
  return {word(36), word(40)};
}

// MigrateCredentialFile moves the file to the save format without the
// password, or says why not and leaves it as it was.
TEST_F(Formats, MigrateMovesTheFileToTheSaveFormat) {
  // These share a column with the save formats, so they must stay values that
  // SetCredentialSaveFormat refuses.
  constexpr int kNone = 0, kDamaged = -1, kOtherKey = -2;
  // The rows follow one rule: a file at or above the target is left alone with success, a format-1
  // file can be raised without the password, and a format-2 file cannot be strengthened or taken
  // back to 1. The minimum of 2 acts on both sides: it lifts a target of 1 to 2, and it refuses to
  // migrate a format-1 file.
  const struct {
    const char* name;
    int file;  // the format it is saved in (CREDSTORE_FORMAT_*), or one of the above
    int save, minimum;
    int result, status;
    int after;  // the file's CREDSTORE_FORMAT_* afterwards (0: unchanged)
  } kCases[] = {
      {"1 to 2", CREDSTORE_FORMAT_1, CREDSTORE_FORMAT_2, 1, 1, CREDSTORE_STATUS_OK,
       CREDSTORE_FORMAT_2},
      {"1 to 2 strong", CREDSTORE_FORMAT_1, CREDSTORE_FORMAT_2_STRONG, 1, 1, CREDSTORE_STATUS_OK,
       CREDSTORE_FORMAT_2_STRONG},
      {"already 1", CREDSTORE_FORMAT_1, CREDSTORE_FORMAT_1, 1, 1, CREDSTORE_STATUS_OK, 0},
      {"already 2", CREDSTORE_FORMAT_2, CREDSTORE_FORMAT_2, 1, 1, CREDSTORE_STATUS_OK, 0},
      {"strong is at least 2", CREDSTORE_FORMAT_2_STRONG, CREDSTORE_FORMAT_2, 1, 1,
       CREDSTORE_STATUS_OK, 0},
      {"already strong", CREDSTORE_FORMAT_2_STRONG, CREDSTORE_FORMAT_2_STRONG, 1, 1,
       CREDSTORE_STATUS_OK, 0},
      {"2 to strong needs the password", CREDSTORE_FORMAT_2, CREDSTORE_FORMAT_2_STRONG, 1, 0,
       CREDSTORE_STATUS_PASSWORD_NEEDED, 0},
      {"2 never goes back to 1", CREDSTORE_FORMAT_2, CREDSTORE_FORMAT_1, 1, 0,
       CREDSTORE_STATUS_PASSWORD_NEEDED, 0},
      {"the minimum of 2 raises the save format", CREDSTORE_FORMAT_2, CREDSTORE_FORMAT_1, 2, 1,
       CREDSTORE_STATUS_OK, 0},
      {"a planted 1 under the minimum of 2", CREDSTORE_FORMAT_1, CREDSTORE_FORMAT_2, 2, 0,
       CREDSTORE_STATUS_FORMAT_REFUSED, 0},
      {"no file", kNone, CREDSTORE_FORMAT_2, 1, 0, CREDSTORE_STATUS_NO_FILE, 0},
      {"damaged", kDamaged, CREDSTORE_FORMAT_2, 1, 0, CREDSTORE_STATUS_DAMAGED, 0},
      {"another key", kOtherKey, CREDSTORE_FORMAT_2, 1, 0, CREDSTORE_STATUS_OTHER_KEY, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::remove(path_.c_str());
    // The minimum must go back to 1 before the file is made. A minimum of 2 left by the row before
    // would turn a save asked for in format 1 into format 2.
    Api().SetMinimumCredentialFormat(1);
    if (c.file == kDamaged) {
      ASSERT_EQ(Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_1), 1);
      ASSERT_EQ(Api().SaveCredential("alice", "s3cret", "blue"), 1);
      Bytes bad = test::ReadAll(path_);
      bad[100] ^= 0x40;
      test::WriteAll(path_, bad);
    } else if (c.file == kOtherKey) {
      test::WriteAll(path_, test::FromHex(test::DataLines(k_other_key_file_txt).at(0)));
    } else if (c.file != kNone) {
      ASSERT_EQ(Api().SetCredentialSaveFormat(c.file), 1);
      ASSERT_EQ(Api().SaveCredential("alice", "s3cret", "blue"), 1);
    }
    const Bytes before = c.file == kNone ? Bytes() : test::ReadAll(path_);
    // The target is set after the file has been written, since the same setting chose the format
    // of that save.
    ASSERT_EQ(Api().SetCredentialSaveFormat(c.save), 1);
    ASSERT_EQ(Api().SetMinimumCredentialFormat(c.minimum), 1);
    // A read's format, which the call leaves alone.
    EXPECT_EQ(Api().VerifyCredential("nobody", "", nullptr), 0);
    // The verify just above fails on purpose; it is there to make a read happen, so that there is
    // a known value to compare after the migration.
    const int formatBefore = Api().GetCredentialFileFormat();
    EXPECT_EQ(Api().MigrateCredentialFile(), c.result);
    // The status is checked at once, before the verifies and loads further down replace it.
    EXPECT_EQ(Api().GetCredentialStatus(), c.status);
    EXPECT_EQ(Api().GetCredentialFileFormat(), formatBefore);
    if (c.file == kNone) {
      EXPECT_FALSE(test::Exists(path_));
      continue;
    }
    const Bytes after = test::ReadAll(path_);
    if (c.after == 0) {
      // Equal bytes also rule out a rewrite in format 2, since a new save there takes a new salt
      // and nonce and would differ even for the same credential.
      EXPECT_EQ(after, before);
      continue;
    }
    ASSERT_EQ(after.size(), 224u);
    const auto kdf = Kdf(after);
    // The default is 2 passes over 19 * 1024 KiB, which is 19 MiB; the strong setting is 3 passes
    // over 64 MiB. This tells the two apart where the size cannot.
    EXPECT_EQ(kdf.first, c.after == CREDSTORE_FORMAT_2 ? 2u : 3u);
    EXPECT_EQ(kdf.second, c.after == CREDSTORE_FORMAT_2 ? 19u * 1024 : 64u * 1024);
    // The same credential, the password's included.
    EXPECT_EQ(Api().VerifyCredential("alice", "s3cret", nullptr), 1);
    EXPECT_EQ(Api().GetCredentialFileFormat(), 2);
    EXPECT_EQ(Api().VerifyCredential("alice", "s3creT", nullptr), 0);
    EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_NO_MATCH);
    const Loaded loaded = Load();
    EXPECT_EQ(loaded.userId, "alice");
    EXPECT_EQ(loaded.extra, "blue");
    // Moved once: a second call finds it there.
    EXPECT_EQ(Api().MigrateCredentialFile(), 1);
    EXPECT_EQ(test::ReadAll(path_), after);
  }
}

// Every call sets the calling thread's status but the three that never
// fail, which leave it as the last call set it.
TEST_F(Formats, EveryCallButTheThreeReadersSetsTheStatus) {
  const std::function<int()> kSetters[] = {
      [] { return Api().SetCredentialSaveFormat(CREDSTORE_FORMAT_2); },
      [] { return Api().SetMinimumCredentialFormat(1); },
      [] { return Api().SetCredentialKeyFile(nullptr); },
      [this] { return Api().SetCredentialFilePath(path_.c_str()) != nullptr ? 1 : 0; },
  };
  for (const auto& set : kSetters) {
    // A migration with no file sets a failure status first, so the OK that follows must come from
    // the setter. This depends on the test saving no file.
    ASSERT_EQ(Api().MigrateCredentialFile(), 0);
    ASSERT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_NO_FILE);
    EXPECT_EQ(set(), 1);
    EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_OK);
  }
  // The refused setting leaves a status that is neither OK nor what the readers below could
  // produce as a success. It is read twice at the end, because reading the status must not clear
  // it either.
  EXPECT_EQ(Api().SetCredentialSaveFormat(7), 0);
  EXPECT_EQ(Api().GetCredentialFileFormat(), 0);
  Api().DescribeCredentialStatus(CREDSTORE_STATUS_OK);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_INVALID_ARGUMENT);
  EXPECT_EQ(Api().GetCredentialStatus(), CREDSTORE_STATUS_INVALID_ARGUMENT);
}

TEST(Statuses, DescriptionsAndThreads) {
  // Each number's sentence says its own cause.
  const struct {
    // words is a fragment that must occur in the sentence, so the rest of the wording can change
    // without breaking the test. A new status needs a row here to be covered.
    int status;
    const char* words;
  } kSentences[] = {
      {CREDSTORE_STATUS_OK, "Success."},
      {CREDSTORE_STATUS_TEXT_TRUNCATED, "did not fit"},
      {CREDSTORE_STATUS_NO_PATH, "No credential file path"},
      {CREDSTORE_STATUS_PATH_TOO_LONG, "path is too long"},
      {CREDSTORE_STATUS_NO_FILE, "no credential file at the path"},
      {CREDSTORE_STATUS_NO_FOLDER, "folder of the credential file does not exist"},
      {CREDSTORE_STATUS_PERMISSION_DENIED, "Permission"},
      {CREDSTORE_STATUS_HELD, "held"},
      {CREDSTORE_STATUS_NOT_REGULAR, "not a regular file"},
      {CREDSTORE_STATUS_FOREIGN_OWNER, "belongs to another user"},
      {CREDSTORE_STATUS_WRITABLE_BY_OTHERS, "other than its owner may write"},
      {CREDSTORE_STATUS_NOT_CREDENTIAL_FILE, "magic text"},
      {CREDSTORE_STATUS_TOO_SHORT, "too short"},
      {CREDSTORE_STATUS_DAMAGED, "damaged"},
      {CREDSTORE_STATUS_OTHER_KEY, "format-2 file's key identifier names another key"},
      {CREDSTORE_STATUS_USER_ID_TOO_LONG, "user ID is longer"},
      {CREDSTORE_STATUS_EXTRA_TOO_LONG, "extra text is longer"},
      {CREDSTORE_STATUS_NO_MATCH, "does not match"},
      {CREDSTORE_STATUS_WRITE_FAILED, "Writing"},
      {CREDSTORE_STATUS_READ_FAILED, "Reading"},
      {CREDSTORE_STATUS_JOURNAL_IN_THE_WAY, "journal"},
      {CREDSTORE_STATUS_INVALID_ARGUMENT, "null"},
      {CREDSTORE_STATUS_UNSAFE_FOLDER, "a folder on its path"},
      {CREDSTORE_STATUS_SECOND_NAME, "more than one name"},
      {CREDSTORE_STATUS_KDF_PARAMETERS_REFUSED, "key-derivation parameters"},
      {CREDSTORE_STATUS_UNSUPPORTED_FORMAT, "does not know"},
      {CREDSTORE_STATUS_FORMAT_REFUSED, "older than the minimum"},
      {CREDSTORE_STATUS_KEY_FILE_REFUSED, "holds no key"},
      {CREDSTORE_STATUS_PASSWORD_NEEDED, "without the password"},
      {CREDSTORE_STATUS_NO_KEY, "Install the key there"},
      {CREDSTORE_STATUS_UPGRADED, "written again under the policy"},
      {CREDSTORE_STATUS_UPGRADE_FAILED, "below the policy but was left"},
  };
  std::set<std::string> sentences;
  for (const auto& c : kSentences) {
    const char* text = Api().DescribeCredentialStatus(c.status);
    // The check is fatal because building a std::string from a null pointer is undefined.
    ASSERT_NE(text, nullptr);
    EXPECT_NE(std::string(text).find(c.words), std::string::npos) << c.status << ": " << text;
    // insert() reports false when the sentence is already in the set, so two numbers with the same
    // text fail here.
    EXPECT_TRUE(sentences.insert(text).second) << "two statuses share: " << text;
  }
  // 32 has to remain unassigned for this to hold. A new status with that number needs a row in the
  // table and another value here.
  for (int unknown : {-1, 32, 1000}) {
    EXPECT_NE(std::string(Api().DescribeCredentialStatus(unknown)).find("Unknown"),
              std::string::npos);
  }
  // Each thread sees its own last call, and 0 before its first.
  int fresh = -1, first = -1, second = -1;
  // The status is read inside the new thread and carried out in a variable, since the main thread
  // cannot see another thread's status.
  std::thread([&] { fresh = Api().GetCredentialStatus(); }).join();
  EXPECT_EQ(fresh, CREDSTORE_STATUS_OK);
  // Both threads fail again and again for different reasons, so a status shared between them would
  // sooner or later show the other's cause. This test sets no path, so the length of a text is
  // judged before the missing path. The refused null path at the start has to be replaced by the
  // later saves' status.
  std::thread a([&] {
    Api().SetCredentialFilePath(nullptr);
    for (int i = 0; i < 2000; ++i) Api().SaveCredential(std::string(40, 'u').c_str(), "", "");
    first = Api().GetCredentialStatus();
  });
  std::thread b([&] {
    for (int i = 0; i < 2000; ++i) Api().SaveCredential("", "", std::string(40, 'e').c_str());
    second = Api().GetCredentialStatus();
  });
  // The joins come before the checks because first and second are plain ints written by the
  // threads; reading them earlier would be a data race.
  a.join();
  b.join();
  EXPECT_EQ(first, CREDSTORE_STATUS_USER_ID_TOO_LONG);
  EXPECT_EQ(second, CREDSTORE_STATUS_EXTRA_TOO_LONG);
}

}  // namespace
}  // namespace credstore
