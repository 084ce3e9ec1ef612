/*
 * Tests saving and loading a credential file through the test wrappers around the store. A fixture
 * seeds the filler generator, builds a record, writes it encrypted to a temporary path and hands
 * back the raw bytes, which the tests check directly or alter and load again. The seed must be set
 * before the record is built, because building draws the filler. The cases cover the 208-byte
 * layout, which images a load accepts or refuses, what the caller's buffers hold afterwards, and
 * which existing files a save may replace.
 */
#include "support/credential_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "crypto/blowfish.h"
#include "store/credential_store.h"
#include "support/files.h"
#include "support/test_key.h"

namespace credstore {
namespace {

using test::Bytes;
using test::kTestKey;
using test::ReadAll;
using test::WriteAll;

// GoogleTest makes a new fixture for each test, so no test sees another's file. The filler
// generator's state belongs to the thread and outlives the fixture, which is why Save seeds it on
// each call.
class CredentialFileTest : public ::testing::Test {
 protected:
  // Writes a credential with the filler seeded from `seed`; returns the bytes.
  Bytes Save(const char* userId, const char* password, const char* extra,
             std::uint32_t seed = 1700000000) {
    FillerRandom::Seed(seed);
    CredentialRecord record;
    BuildCredentialRecord(userId, password, extra, &record);
    // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
    // in a function returning Bytes.
    EXPECT_EQ(test::WriteCredentialFile(platform_, path_.c_str(), kTestKey, record), Status::kOk);
    return ReadAll(path_);
  }

  struct Read {
    int result;
    std::string userId, extra;
    Bytes digest;
  };
  Read Load(const BodyKey& key = kTestKey) {
    // The buffers start with a marker text so that a test can tell one left alone ("untouched")
    // from one that was emptied ("").
    char userId[100] = "untouched", extra[100] = "untouched";
    std::uint8_t digest[16] = {};
    Read r;
    r.result = test::ReadCredentialFile(platform_, path_.c_str(), key, userId, sizeof userId,
                                        digest, extra, sizeof extra);
    r.userId = userId;
    r.extra = extra;
    r.digest.assign(digest, digest + 16);
    return r;
  }

  static Bytes Md5Of(const std::uint8_t* p, std::size_t n) {
    Bytes digest(16);
    Md5Digest(p, static_cast<std::uint32_t>(n), digest.data());
    return digest;
  }

  test::TempDir dir_;
  // Initialized from dir_, so dir_ has to stay declared above it.
  std::string path_ = dir_.File("cred.bin");
  Platform& platform_ = SystemPlatform();
};

TEST_F(CredentialFileTest, WrittenFileLayout) {
  const Bytes file = Save("alice", "s3cret", "extra text");
  ASSERT_EQ(file.size(), 208u);
  EXPECT_EQ(std::memcmp(file.data(), "TALVEN FileP1.0", 16), 0);  // with its 0 byte
  // The header's second half is the MD5 of the body as stored, that is, of the encrypted bytes: 16
  // magic + 16 digest + 176 body = 208.
  EXPECT_EQ(Bytes(file.begin() + 16, file.begin() + 32), Md5Of(file.data() + 32, 176));

  const Read r = Load();
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.userId, "alice");
  EXPECT_EQ(r.extra, "extra text");
  EXPECT_EQ(r.digest, Md5Of(reinterpret_cast<const std::uint8_t*>("s3cret"), 6));
}

TEST_F(CredentialFileTest, BodyIsTheEncryptedRecord) {
  FillerRandom::Seed(5);
  CredentialRecord record;
  BuildCredentialRecord("bob", "pw", nullptr, &record);
  // Compared after the write to prove that encryption goes to a separate buffer and leaves the
  // caller's record as it was.
  const CredentialRecord copy = record;
  ASSERT_EQ(test::WriteCredentialFile(platform_, path_.c_str(), kTestKey, record), Status::kOk);
  EXPECT_EQ(std::memcmp(&record, &copy, sizeof record), 0) << "the record was changed";
  const Bytes file = ReadAll(path_);
  BlowfishCipher cipher;
  cipher.SetKey(test::kTestKeyBytes, 12);  // keyed at run time: an independent check
  std::uint8_t plain[176];
  cipher.DecryptBuffer(file.data() + 32, plain, 176);
  EXPECT_EQ(std::memcmp(plain, &record, 176), 0);
  // The record opens with the user ID field, whose first byte is the text's length: 3 for "bob".
  // That field takes 80 bytes and the password digest 16, so the extra text's length byte is at
  // 96.
  EXPECT_EQ(plain[0], 3);
  EXPECT_EQ(plain[96], 0);  // the empty extra text
}

TEST_F(CredentialFileTest, RefusedFiles) {
  const Bytes good = Save("alice", "pw", "x");
  // Read once, its bytes are the accepted image a read compares before it
  // pays for the body's MD5: a byte changed anywhere, the last included,
  // must still meet the digest check.
  ASSERT_EQ(Load().result, 1);
  struct Case {
    const char* what;
    Bytes bytes;
  };
  std::vector<Case> cases = {
      {"empty file", {}},
      {"31 bytes", Bytes(good.begin(), good.begin() + 31)},
      {"header and no body", Bytes(good.begin(), good.begin() + 32)},
  };
  Bytes printable15 = good;
  printable15[15] = 'X';
  cases.push_back({"byte 15 printable", printable15});
  Bytes lowercase = good;
  lowercase[0] = 't';
  cases.push_back({"magic in another case", lowercase});
  Bytes letter = good;
  letter[7] = 'f';
  cases.push_back({"magic differs in a letter", letter});
  Bytes noZero = good;
  // Overwrites the magic's final 0 and the whole stored digest, so a string read of the header
  // would find no end before the body.
  for (int i = 15; i < 32; ++i) noZero[i] = 'A';
  cases.push_back({"no 0 byte in the header", noZero});
  // One case per byte after the magic, 192 in all: 16 to 31 change the stored digest, 32 to 207
  // the body it covers. Either way the two no longer agree.
  for (int i = 16; i < 208; ++i) {
    Bytes flipped = good;
    flipped[i] ^= 0x01;
    cases.push_back({"flipped byte", flipped});
  }
  for (const Case& c : cases) {
    WriteAll(path_, c.bytes);
    const Read r = Load();
    EXPECT_EQ(r.result, 0) << c.what;
    EXPECT_EQ(r.userId, "untouched") << c.what;
    EXPECT_EQ(r.extra, "") << c.what << ": extra is emptied on any failure";
    EXPECT_EQ(r.digest, Bytes(16, 0)) << c.what;
  }
}

TEST_F(CredentialFileTest, AcceptedOddities) {
  const Bytes good = Save("alice", "pw", "extra");
  const Bytes pwDigest = Md5Of(reinterpret_cast<const std::uint8_t*>("pw"), 2);

  // 500 bytes: the digest covers bytes 32 to 431 only.
  Bytes longFile = good;
  for (int i = 208; i < 500; ++i) longFile.push_back(static_cast<std::uint8_t>(i));
  const Bytes covered = Md5Of(longFile.data() + 32, 400);
  // The digest has to be made good again after the file grows, or the load would stop at the
  // mismatch.
  std::copy(covered.begin(), covered.end(), longFile.begin() + 16);
  WriteAll(path_, longFile);
  Read r = Load();
  EXPECT_EQ(r.result, 1);
  EXPECT_EQ(r.userId, "alice");
  EXPECT_EQ(r.extra, "extra");
  for (int i = 432; i < 500; ++i) longFile[i] ^= 0xFF;
  WriteAll(path_, longFile);
  EXPECT_EQ(Load().result, 1) << "bytes past 432 are not covered";

  // Short bodies with a matching digest: the missing part of the record is 0.
  for (int length : {85, 88, 96}) {
    Bytes shortFile(good.begin(), good.begin() + 32 + length);
    const Bytes digest = Md5Of(shortFile.data() + 32, static_cast<std::size_t>(length));
    std::copy(digest.begin(), digest.end(), shortFile.begin() + 16);
    WriteAll(path_, shortFile);
    r = Load();
    EXPECT_EQ(r.result, 1) << length;
    EXPECT_EQ(r.userId, "alice") << length;
    EXPECT_EQ(r.extra, "") << length;
    EXPECT_EQ(r.digest == pwDigest, length == 96) << length;
  }
}

TEST_F(CredentialFileTest, WrongKeyIsNotDetected) {
  Save("alice", "pw", "extra");
  const std::uint8_t other[12] = {'o', 't', 'h', 'e', 'r', 'k', 'e', 'y', 'a', 'b', 'c', 'd'};
  const Read r = Load(ScheduleBlowfishKey(other, 12));
  // The file's digest is unkeyed and covers the encrypted bytes, so it matches whatever key is
  // given. The other key shows only in the decrypted content, here the password digest.
  EXPECT_EQ(r.result, 1);
  EXPECT_NE(r.digest, Md5Of(reinterpret_cast<const std::uint8_t*>("pw"), 2));
}

TEST_F(CredentialFileTest, FillerFollowsTheSeed) {
  const Bytes first = Save("alice", "pw", "extra", 1700000000);
  const Bytes again = Save("alice", "pw", "extra", 1700000000);
  EXPECT_EQ(first, again);
  const Bytes later = Save("alice", "pw", "extra", 1700000001);
  // Compares from byte 32 because the stored digest would differ along with the body.
  EXPECT_NE(Bytes(first.begin() + 32, first.end()), Bytes(later.begin() + 32, later.end()));
  const Read r = Load();
  EXPECT_EQ(r.userId, "alice");
  EXPECT_EQ(r.extra, "extra");
}

TEST_F(CredentialFileTest, TextsThatDoNotFitStayEmpty) {
  CredentialRecord record;
  // Text goes at odd positions of an 80-byte field: character 39 lands at 77, and a 40th would
  // need 79, which holds the final 0. The refused text leaves its field all 0, which decodes as
  // the empty text.
  BuildCredentialRecord(std::string(40, 'u').c_str(), "pw", std::string(40, 'e').c_str(), &record);
  for (std::uint8_t b : record.userIdField) ASSERT_EQ(b, 0);
  for (std::uint8_t b : record.extraField) ASSERT_EQ(b, 0);
}

TEST_F(CredentialFileTest, SmallBuffersKeepWhatTheyHeld) {
  Save("alice", "pw", "extra");
  // "alice" and "extra" need 6 bytes with the terminator, one more than given. The load still
  // returns 1: the user ID buffer keeps its old text, while the extra buffer is emptied.
  char userId[5] = "old", extra[5] = "old";
  std::uint8_t digest[16];
  EXPECT_EQ(
      test::ReadCredentialFile(platform_, path_.c_str(), kTestKey, userId, 5, digest, extra, 5), 1);
  EXPECT_STREQ(userId, "old");
  EXPECT_STREQ(extra, "");
  // A null extra buffer of size 0 is accepted, for callers that don't want that text.
  EXPECT_EQ(
      test::ReadCredentialFile(platform_, path_.c_str(), kTestKey, userId, 5, digest, nullptr, 0),
      1);
}

// A save replaces a credential file, damaged or not, and files too short to
// be anything; never somebody's other file that a mistyped path named.
TEST_F(CredentialFileTest, ASaveReplacesOnlyWhatCouldBeACredentialFile) {
  const Bytes good = Save("alice", "pw", "x");
  Bytes damaged = good;
  damaged[100] ^= 1;
  const Bytes text = {'\\', 'd', 'o', 'c', 'u', 'm', 'e', 'n', 't', 'c',
                      'l',  'a', 's', 's', '{', 'a', 'r', 't', '}', '\n'};
  // With fewer than 16 bytes the content doesn't matter. From 16 on, the first 16 must be the
  // exact magic with its 0, while damage further in, such as at byte 100, doesn't prevent the
  // save.
  const struct {
    const char* what;
    Bytes bytes;
    bool replaced;
  } kCases[] = {
      {"an empty file", {}, true},
      {"15 bytes of anything", Bytes(15, 'x'), true},
      {"a damaged credential file", damaged, true},
      {"a file 16 bytes of which are not the magic", text, false},
      {"the magic text without its 0", Bytes(good.begin(), good.begin() + 15), true},
      {"the magic text with another 16th byte",
       [&] {
         Bytes b = good;
         b[15] = ' ';
         return b;
       }(),
       false},
  };
  CredentialRecord record;
  BuildCredentialRecord("bob", "pw", nullptr, &record);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteAll(path_, c.bytes);
    EXPECT_EQ(test::WriteCredentialFile(platform_, path_.c_str(), kTestKey, record) == Status::kOk,
              c.replaced);
    if (c.replaced) {
      EXPECT_EQ(Load().userId, "bob");
    } else {
      // A refused save must leave the old content byte for byte, not merely report failure.
      EXPECT_EQ(ReadAll(path_), c.bytes) << "somebody's file was clobbered";
    }
  }
}

TEST_F(CredentialFileTest, MissingFileOrDirectory) {
  EXPECT_EQ(Load().result, 0);
  EXPECT_EQ(Load().extra, "");
  const std::string inMissingDir = dir_.File("no-such-dir/cred.bin");
  CredentialRecord record;
  BuildCredentialRecord("alice", "pw", nullptr, &record);
  EXPECT_EQ(test::WriteCredentialFile(platform_, inMissingDir.c_str(), kTestKey, record),
            Status::kNoFolder);
  // The save reports the missing folder and must not create it.
  EXPECT_FALSE(test::Exists(dir_.File("no-such-dir")));
}

}  // namespace
}  // namespace credstore
