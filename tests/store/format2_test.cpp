// Format 2 below the API: the committed known-answer file, what every
// changed bit comes to, the caps, keys and key files.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include "crypto/md5.h"
#include "crypto/sodium.h"
#include "store/credential_store.h"
#include "store/format2_image.h"
#include "store/key_source.h"
#include "support/access.h"
#include "support/files.h"
#include "support/fixed_clock.h"
#include "support/hex.h"
#include "test_vectors.h"

namespace credstore {
namespace {

using test::Bytes;

// The key a file of 32 bytes 0x00 ... 0x1f gives.
SealingKey CountingKey(std::uint8_t first = 0) {
  std::uint8_t bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  SealingKey key;
  EXPECT_TRUE(SealingKeyFromFileBytes(bytes, sizeof bytes, &key));
  return key;
}

// An image sealed with the salt 0x00 ... 0x0f and the nonce 0x10 ... 0x27.
Bytes Seal(const SealingKey& key, const KdfParameters& kdf, const char* userId = "alice",
           const char* password = "correct horse", const char* extra = "extra text") {
  std::uint8_t salt[kSaltSize];
  for (int i = 0; i < kSaltSize; ++i) salt[i] = static_cast<std::uint8_t>(i);
  std::uint8_t digest[16];
  Md5DigestOfText(password, digest);
  std::uint8_t verifier[kVerifierSize] = {};
  if (KdfAllowed(kdf)) {
    EXPECT_TRUE(DeriveVerifier(digest, salt, kdf, verifier));
  }
  test::FixedClockPlatform clock(0);
  clock.FixRandom(kSaltSize);
  Bytes image(kFile2Size);
  EXPECT_TRUE(SealFormat2Image(clock, key, {userId, extra, verifier, salt, kdf}, image.data()));
  return image;
}

struct Read {
  ParsedCredential parsed;
  std::string userId, extra;
  bool passwordMatches = false;
};

// Parses with `key`, comparing `password` with the verifier when given.
Read Parse(const Bytes& image, const SealingKey* key, const char* password = nullptr) {
  char userId[40] = "", extra[40] = "";
  std::uint8_t digest[16] = {}, side[16] = {};
  CredentialBuffers out = {userId, 40, digest, extra, 40};
  out.sealing = key;
  if (password != nullptr) {
    out.sideText = password;
    out.sideDigest = side;
  }
  Read r;
  r.parsed = ParseCredentialFile(SystemPlatform(), BodyKey(), image.data(),
                                 static_cast<std::int32_t>(image.size()), out);
  r.userId = userId;
  r.extra = extra;
  r.passwordMatches = password != nullptr && std::memcmp(digest, side, 16) == 0;
  return r;
}

std::uint32_t Word(const Bytes& image, int at) {
  return image[at] | image[at + 1] << 8u | image[at + 2] << 16u |
         static_cast<std::uint32_t>(image[at + 3]) << 24u;
}

KdfParameters KdfIn(const Bytes& image) {
  return {Word(image, 36), Word(image, 40), Word(image, 44)};
}

// What a writer who can fix the unkeyed digest but has no key makes.
void FixDigest(Bytes* image) {
  SipHash128(image->data() + 16, image->data() + 32, kFile2Size - 32,
             reinterpret_cast<const std::uint8_t*>(kMagic2Text));
}

TEST(Format2, TheCommittedFileIsWhatASaveWritesAndReadsBack) {
  const std::vector<std::string> lines = test::DataLines(k_format2_file_txt);
  ASSERT_EQ(lines.size(), 2u);
  const Bytes expected = test::FromHex(lines[1]);
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(kFile2Size));
  const SealingKey key = CountingKey();
  EXPECT_EQ(test::ToHex(key.id, kKeyIdSize), lines[0]);
  const Bytes image = Seal(key, kDefaultKdf);
  EXPECT_EQ(test::ToHex(image.data(), image.size()), lines[1]);

  const Read right = Parse(expected, &key, "correct horse");
  ASSERT_EQ(right.parsed.verdict, FileVerdict::kAccepted);
  EXPECT_EQ(right.parsed.refused, Status::kOk);
  EXPECT_EQ(right.parsed.format, 2);
  EXPECT_TRUE(right.passwordMatches);
  EXPECT_EQ(right.userId, "alice");
  EXPECT_EQ(right.extra, "extra text");
  const Read wrong = Parse(expected, &key, "correct horsf");
  EXPECT_EQ(wrong.parsed.refused, Status::kOk);
  EXPECT_FALSE(wrong.passwordMatches);
  EXPECT_EQ(wrong.userId, "alice");
}

// The digest tells damage without the key; with the digest made good
// again, the tag still proves every byte it covers.
TEST(Format2, EveryChangedBitIsRefused) {
  const SealingKey key = CountingKey();
  const Bytes image = Seal(key, {1, 8, 1});
  ASSERT_EQ(Parse(image, &key).parsed.refused, Status::kOk);
  for (int at = 0; at < kFile2Size; ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes flipped = image;
      flipped[at] ^= static_cast<std::uint8_t>(1 << bit);
      const Read plain = Parse(flipped, &key);
      if (at < 16) {
        // No longer format 2's magic: not a credential file at all.
        EXPECT_EQ(plain.parsed.verdict, FileVerdict::kBadMagic) << at << ":" << bit;
        continue;
      }
      EXPECT_EQ(plain.parsed.verdict, FileVerdict::kDigestMismatch) << at << ":" << bit;
      if (at < 32) continue;
      FixDigest(&flipped);
      const Read forged = Parse(flipped, &key);
      ASSERT_EQ(forged.parsed.verdict, FileVerdict::kAccepted);
      Status expected = Status::kDamaged;
      if (at < 36) expected = Status::kUnsupportedFormat;
      if (at >= 36 && at < 48 && !KdfAllowed(KdfIn(flipped))) {
        expected = Status::kKdfParametersRefused;
      }
      if (at >= 88 && at < 96) expected = Status::kOtherKey;
      EXPECT_EQ(forged.parsed.refused, expected) << at << ":" << bit;
      EXPECT_EQ(forged.userId, "") << at << ":" << bit;
    }
  }
}

// A holder of the key who seals a body no save writes: its tag proves it,
// and its fields are still refused, so a host is never handed a text it
// could not have saved.
TEST(Format2, AProvenBodyWithFieldsNoSaveWritesIsDamaged) {
  const SealingKey key = CountingKey();
  const Bytes image = Seal(key, {1, 8, 1});
  Bytes ad(image.begin(), image.begin() + 16);
  ad.insert(ad.end(), image.begin() + 32, image.begin() + 96);
  Bytes plain(112);
  ASSERT_TRUE(Open(plain.data(), image.data() + 96, 112, image.data() + 208, ad.data(), ad.size(),
                   image.data() + 64, key.bytes));
  const struct {
    const char* what;
    int at;
    std::uint8_t value;
  } kChanges[] = {{"a length of 40", 0, 40},
                  {"a 0 inside the text", 3, 0},
                  {"a byte after the text", 30, 'x'},
                  {"the extra text's length 255", 40, 255},
                  {"a byte at the field's end", 79, 1}};
  for (const auto& change : kChanges) {
    SCOPED_TRACE(change.what);
    Bytes body = plain, forged = image;
    body[change.at] = change.value;
    credstore::Seal(forged.data() + 96, forged.data() + 208, body.data(), 112, ad.data(), ad.size(),
                    image.data() + 64, key.bytes);
    FixDigest(&forged);
    const Read read = Parse(forged, &key);
    EXPECT_EQ(read.parsed.verdict, FileVerdict::kAccepted);
    EXPECT_EQ(read.parsed.refused, Status::kDamaged);
    EXPECT_EQ(read.userId, "");
  }
}

TEST(Format2, SizesOtherThanTheImageAreDamaged) {
  const SealingKey key = CountingKey();
  const Bytes image = Seal(key, {1, 8, 1});
  for (std::size_t size : {33u, 100u, 223u, 225u, 432u}) {
    Bytes changed = image;
    changed.resize(size, 0);
    EXPECT_EQ(Parse(changed, &key).parsed.verdict, FileVerdict::kDigestMismatch) << size;
  }
  Bytes header(image.begin(), image.begin() + 32);
  EXPECT_EQ(Parse(header, &key).parsed.verdict, FileVerdict::kNoBody);
}

// A crafted file's parameters are refused before Argon2id is asked for
// memory: no allocation, no wait.
TEST(Format2, ParametersPastTheCapsAreRefusedBeforeAnyAllocation) {
  const SealingKey key = CountingKey();
  const KdfParameters kRefused[] = {
      {0, 8, 1},
      {kMaxPasses + 1, 8, 1},
      {1, kMinMemoryKiB - 1, 1},
      {1, 8, 2},
      {1, kMaxMemoryKiB + 1, 1},
      {1, 0xFFFFFFFFu, 1},
      {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
  };
#ifndef _WIN32
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
#endif
  for (const KdfParameters& kdf : kRefused) {
    const Read r = Parse(Seal(key, kdf), &key, "correct horse");
    EXPECT_EQ(r.parsed.refused, Status::kKdfParametersRefused)
        << kdf.passes << " " << kdf.memoryKiB;
    EXPECT_EQ(r.userId, "");
  }
#ifndef _WIN32
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 1024) << "KiB more at the peak";
#endif
  EXPECT_TRUE(
      Parse(Seal(key, {kMaxPasses, kMinMemoryKiB, 1}), &key, "correct horse").passwordMatches);
}

TEST(Format2, AnotherKeyIsToldByTheKeyIdentifier) {
  const SealingKey key = CountingKey(), other = CountingKey(1);
  EXPECT_NE(test::ToHex(key.id, 8), test::ToHex(other.id, 8));
  const Bytes image = Seal(key, {1, 8, 1});
  EXPECT_EQ(Parse(image, &other, "correct horse").parsed.refused, Status::kOtherKey);
  EXPECT_EQ(Parse(image, nullptr).parsed.refused, Status::kOtherKey);
  // The same body sealed under the other key opens with it alone.
  const Bytes moved = Seal(other, {1, 8, 1});
  EXPECT_EQ(Parse(moved, &key).parsed.refused, Status::kOtherKey);
  const Read r = Parse(moved, &other, "correct horse");
  EXPECT_TRUE(r.passwordMatches);
  EXPECT_EQ(r.extra, "extra text");
}

TEST(Format2, MagicAndFormatOneRulesTellTheFormatsApart) {
  const Bytes image = Seal(CountingKey(), {1, 8, 1});
  // Neither magic field is a prefix of the other, and a reader that knows
  // only format 1 finds no magic text here: a save of its would refuse it.
  EXPECT_NE(std::memcmp(kMagicText, kMagic2Text, 1), 0);
  EXPECT_EQ(CheckCredentialImage(SystemPlatform(), image.data(), kFile2Size),
            FileVerdict::kAccepted);
  EXPECT_TRUE(Replaceable(image.data(), kFile2Size));
  EXPECT_EQ(ImageSizeOf(image.data(), kFile2Size), kFile2Size);
  for (std::int32_t size : {0, 5, 16, 100, kFile2Size}) {
    EXPECT_TRUE(PrefixOfImage(image.data(), size)) << size;
  }
  EXPECT_FALSE(PrefixOfImage(image.data(), kFile2Size + 1));
  Bytes zeroed = image;
  std::fill(zeroed.begin() + 9, zeroed.end(), 0);
  EXPECT_TRUE(PrefixOfImage(zeroed.data(), 100));
}

// A change made of what a read took (migrate, rekey) replaces exactly
// that: a save in between is never undone.
TEST(Format2, AWriteOfWhatWasReadStopsWhenTheFileChanged) {
  test::TempDir dir;
  const std::string path = dir.File("cred.bin");
  const Bytes first = Seal(CountingKey(), {1, 8, 1}, "alice");
  const Bytes second = Seal(CountingKey(), {1, 8, 1}, "bob");
  const Bytes moved = Seal(CountingKey(1), {1, 8, 1}, "alice");
  ASSERT_EQ(WriteCredentialImage(SystemPlatform(), path.c_str(), first.data(), kFile2Size),
            Status::kOk);
  ASSERT_EQ(WriteCredentialImage(SystemPlatform(), path.c_str(), second.data(), kFile2Size),
            Status::kOk);
  EXPECT_EQ(WriteCredentialImage(SystemPlatform(), path.c_str(), moved.data(), kFile2Size, nullptr,
                                 first.data(), kFile2Size),
            Status::kHeld);
  EXPECT_EQ(test::ReadAll(path), second);
  EXPECT_EQ(WriteCredentialImage(SystemPlatform(), path.c_str(), moved.data(), kFile2Size, nullptr,
                                 second.data(), kFile2Size),
            Status::kOk);
  EXPECT_EQ(test::ReadAll(path), moved);
  // Nor is a file made where the one read has gone.
  const std::string gone = dir.File("gone.bin");
  EXPECT_EQ(WriteCredentialImage(SystemPlatform(), gone.c_str(), moved.data(), kFile2Size, nullptr,
                                 first.data(), kFile2Size),
            Status::kHeld);
  EXPECT_FALSE(test::Exists(gone));
}

TEST(KeyFiles, BytesAndTextKeys) {
  SealingKey key;
  const std::string text = "zendopaxilum";
  for (const std::string& file : {text, text + "\n"}) {
    ASSERT_TRUE(SealingKeyFromFileBytes(reinterpret_cast<const std::uint8_t*>(file.data()),
                                        file.size(), &key));
    // The tests' build key: the same key the build made of it.
    EXPECT_EQ(test::ToHex(key.bytes, 32), test::ToHex(DeploymentSealingKey().bytes, 32));
    EXPECT_EQ(test::ToHex(key.id, 8), test::ToHex(DeploymentSealingKey().id, 8));
  }
  for (const std::string& bad :
       {std::string(), std::string("zendopaxilu"), text + "\n\n", std::string("Zendopaxilum"),
        std::string(31, 'k'), std::string(33, 'k'), text + "\r\n"}) {
    EXPECT_FALSE(SealingKeyFromFileBytes(reinterpret_cast<const std::uint8_t*>(bad.data()),
                                         bad.size(), &key))
        << bad.size();
  }
}

TEST(KeyFiles, ReadUnderTheCredentialFilesRules) {
  test::TempDir dir;
  const std::string path = dir.File("key");
  SealingKey key;
  EXPECT_EQ(KeyFileSource(path.c_str()).Get(SystemPlatform(), &key), Status::kNoSuchFile);
  test::WriteAll(path, Bytes(32, 7));
  ASSERT_TRUE(test::MakeOwnerOnly(path));
  ASSERT_EQ(KeyFileSource(path.c_str()).Get(SystemPlatform(), &key), Status::kOk);
  EXPECT_EQ(key.bytes[31], 7);
  // Others may read it: the mode's bits, or Windows' DACL.
  ASSERT_TRUE(test::LetEveryoneRead(path));
  EXPECT_EQ(KeyFileSource(path.c_str()).Get(SystemPlatform(), &key), Status::kKeyFileRefused);
  ASSERT_TRUE(test::MakeOwnerOnly(path));
  test::WriteAll(path, Bytes(65, 'a'));
  EXPECT_EQ(KeyFileSource(path.c_str()).Get(SystemPlatform(), &key), Status::kKeyFileRefused);
  test::WriteAll(path, Bytes(20, 'a'));
  EXPECT_EQ(KeyFileSource(path.c_str()).Get(SystemPlatform(), &key), Status::kKeyFileRefused);
#ifndef _WIN32
  test::WriteAll(path, Bytes(32, 7));
  chmod(path.c_str(), 0640);
  EXPECT_EQ(KeyFileSource(path.c_str()).Get(SystemPlatform(), &key), Status::kKeyFileRefused);
  chmod(path.c_str(), 0602);
  EXPECT_EQ(KeyFileSource(path.c_str()).Get(SystemPlatform(), &key), Status::kWritableByOthers);
  chmod(path.c_str(), 0600);
  const std::string link = dir.File("link");
  ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  EXPECT_EQ(KeyFileSource(link.c_str()).Get(SystemPlatform(), &key), Status::kOk);
  EXPECT_EQ(KeyFileSource(dir.path().string().c_str()).Get(SystemPlatform(), &key),
            Status::kNotRegular);
#endif
}

}  // namespace
}  // namespace credstore
