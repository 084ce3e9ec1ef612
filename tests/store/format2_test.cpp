// Format 2 below the API: the committed known-answer file, what every
// changed bit comes to, the caps and the keys a file is sealed under.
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
#include "support/key_ring.h"
#include "support/test_key.h"
#include "test_vectors.h"

namespace credstore {
namespace {

using test::Bytes;

// The key a file of 32 bytes 0x00 ... 0x1f gives.
test::Ring CountingKey(std::uint8_t first = 0) {
  std::uint8_t bytes[32];
  for (int i = 0; i < 32; ++i) bytes[i] = static_cast<std::uint8_t>(first + i);
  test::Ring key = test::Ring::Of(bytes, sizeof bytes);
  EXPECT_TRUE(key.parsed());
  return key;
}

// An image sealed with the salt 0x00 ... 0x0f and the nonce 0x10 ... 0x27;
// its verifier derived when `derive` (else zeros).
Bytes Seal(const KeyRing& key, const KdfParameters& kdf, const char* userId = "alice",
           const char* password = "correct horse", const char* extra = "extra text",
           bool derive = true) {
  std::uint8_t salt[kSaltSize];
  for (int i = 0; i < kSaltSize; ++i) salt[i] = static_cast<std::uint8_t>(i);
  std::uint8_t digest[16];
  Md5DigestOfText(password, digest);
  std::uint8_t verifier[kVerifierSize] = {};
  if (derive) {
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
Read Parse(const Bytes& image, const KeyRing* key, const char* password = nullptr) {
  char userId[40] = "", extra[40] = "";
  std::uint8_t digest[16] = {}, typed[16] = {};
  const ReadResult out = {userId, 40, digest, extra, 40};
  ReadRequest request;
  request.sealing = key;
  if (password != nullptr) {
    Md5DigestOfText(password, typed);
    request.passwordDigest = typed;
  }
  Read r;
  r.parsed = ParseCredentialFile(SystemPlatform(), BodyKey(), image.data(),
                                 static_cast<std::int32_t>(image.size()), out, request);
  r.userId = userId;
  r.extra = extra;
  r.passwordMatches = password != nullptr && r.parsed.refused == Status::kOk && r.parsed.matched;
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
  const test::Ring key = CountingKey();
  EXPECT_EQ(test::ToHex(key->key(0).asGiven.id, kKeyIdSize), lines[0]);
  const Bytes image = Seal(key, kDefaultKdf);
  EXPECT_EQ(test::ToHex(image.data(), image.size()), lines[1]);

  const Read right = Parse(expected, key.ptr(), "correct horse");
  ASSERT_EQ(right.parsed.verdict, FileVerdict::kAccepted);
  EXPECT_EQ(right.parsed.refused, Status::kOk);
  EXPECT_EQ(right.parsed.format, 2);
  EXPECT_TRUE(right.passwordMatches);
  EXPECT_EQ(right.userId, "alice");
  EXPECT_EQ(right.extra, "extra text");
  const Read wrong = Parse(expected, key.ptr(), "correct horsf");
  EXPECT_EQ(wrong.parsed.refused, Status::kOk);
  EXPECT_FALSE(wrong.passwordMatches);
  EXPECT_EQ(wrong.userId, "alice");
}

// The digest tells damage without the key; with the digest made good
// again, the tag still proves every byte it covers.
TEST(Format2, EveryChangedBitIsRefused) {
  const test::Ring key = CountingKey();
  const Bytes image = Seal(key, kDefaultKdf);
  ASSERT_EQ(Parse(image, key.ptr()).parsed.refused, Status::kOk);
  for (int at = 0; at < kFile2Size; ++at) {
    for (int bit = 0; bit < 8; ++bit) {
      Bytes flipped = image;
      flipped[at] ^= static_cast<std::uint8_t>(1 << bit);
      const Read plain = Parse(flipped, key.ptr());
      if (at < 16) {
        // No longer format 2's magic: not a credential file at all.
        EXPECT_EQ(plain.parsed.verdict, FileVerdict::kBadMagic) << at << ":" << bit;
        continue;
      }
      EXPECT_EQ(plain.parsed.verdict, FileVerdict::kDigestMismatch) << at << ":" << bit;
      if (at < 32) continue;
      FixDigest(&flipped);
      const Read forged = Parse(flipped, key.ptr());
      ASSERT_EQ(forged.parsed.verdict, FileVerdict::kAccepted);
      Status expected = Status::kDamaged;
      if (at < 36) expected = Status::kUnsupportedFormat;
      // Form 1, a stretched text key's: never this 32-byte key's.
      if (at == 34 && bit == 0) expected = Status::kOtherKey;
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
  const test::Ring key = CountingKey();
  const Bytes image = Seal(key, kDefaultKdf);
  Bytes ad(image.begin(), image.begin() + 16);
  ad.insert(ad.end(), image.begin() + 32, image.begin() + 96);
  Bytes plain(112);
  ASSERT_TRUE(Open(plain.data(), image.data() + 96, 112, image.data() + 208, ad.data(), ad.size(),
                   image.data() + 64, key->key(0).asGiven.bytes));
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
                    image.data() + 64, key->key(0).asGiven.bytes);
    FixDigest(&forged);
    const Read read = Parse(forged, key.ptr());
    EXPECT_EQ(read.parsed.verdict, FileVerdict::kAccepted);
    EXPECT_EQ(read.parsed.refused, Status::kDamaged);
    EXPECT_EQ(read.userId, "");
  }
}

TEST(Format2, SizesOtherThanTheImageAreDamaged) {
  const test::Ring key = CountingKey();
  const Bytes image = Seal(key, kDefaultKdf);
  for (std::size_t size : {33u, 100u, 223u, 225u, 432u}) {
    Bytes changed = image;
    changed.resize(size, 0);
    EXPECT_EQ(Parse(changed, key.ptr()).parsed.verdict, FileVerdict::kDigestMismatch) << size;
  }
  Bytes header(image.begin(), image.begin() + 32);
  EXPECT_EQ(Parse(header, key.ptr()).parsed.verdict, FileVerdict::kNoBody);
}

// The caps at, inside and outside their limits. A refused file's
// parameters are refused before Argon2id is asked for memory: no peak.
TEST(Format2, TheCapsAcceptWhatASaveWritesAndNothingWeakerOrCostlier) {
  const test::Ring key = CountingKey();
  const KdfCaps& caps = kReadKdfCaps;
  const std::uint32_t maxMemory = caps.maxMemoryKiB;
  // The most passes the work cap allows over `memory` KiB.
  const auto mostPasses = [&](std::uint32_t memory) {
    return static_cast<std::uint32_t>(caps.maxWork / memory);
  };
  const struct {
    KdfParameters kdf;
    bool accepted;
    bool derive;  // derived too: what a verify would do
  } kCases[] = {
      {kDefaultKdf, true, true},
      {kStrongKdf, true, true},
      {{3, maxMemory, 1}, true, false},
      {{mostPasses(maxMemory), maxMemory, 1}, true, false},
      {{mostPasses(maxMemory) + 1, maxMemory, 1}, false, false},
      {{mostPasses(64 * 1024), 64 * 1024, 1}, true, false},
      {{mostPasses(64 * 1024) + 1, 64 * 1024, 1}, false, false},
      {{mostPasses(19 * 1024), 19 * 1024, 1}, true, false},
      {{mostPasses(19 * 1024) + 1, 19 * 1024, 1}, false, false},
      {{2, maxMemory + 1, 1}, false, false},
      {{1, 19 * 1024, 1}, false, false},
      {{2, 19 * 1024 - 1, 1}, false, false},
      {{1, 64 * 1024, 1}, false, false},
      {{1, 8, 1}, false, false},
      {{0, 19 * 1024, 1}, false, false},
      {{2, 19 * 1024, 2}, false, false},
      {{2, 19 * 1024, 0}, false, false},
      {{16, 1024 * 1024, 1}, false, false},
      {{2, 0xFFFFFFFFu, 1}, false, false},
      {{0xFFFFFFFFu, 19 * 1024, 1}, false, false},
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}, false, false},
  };
  // The limits themselves, as the docs give them.
  EXPECT_EQ(caps.minPasses, 2u);
  EXPECT_EQ(caps.minMemoryKiB, 19456u);
  EXPECT_EQ(caps.maxMemoryKiB, sizeof(void*) >= 8 ? 262144u : 131072u);
  EXPECT_EQ(caps.maxWork, 786432u);
  std::vector<Bytes> refused;
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::to_string(c.kdf.passes) + " passes, " + std::to_string(c.kdf.memoryKiB) +
                 " KiB, " + std::to_string(c.kdf.lanes) + " lanes");
    const bool allowed = KdfAllowed(c.kdf);
    EXPECT_EQ(allowed, c.accepted);
    if (!c.accepted) {
      // Never derived: a cap that let it through must not make the test spin.
      if (!allowed) refused.push_back(Seal(key, c.kdf, "alice", "correct horse", "", false));
      continue;
    }
    // A load derives nothing; a verify derives with the file's parameters.
    const Bytes image = c.derive ? Seal(key, c.kdf) : Seal(key, kDefaultKdf);
    Bytes changed = image;
    for (int i = 0; i < 4; ++i) {
      changed[36 + i] = static_cast<std::uint8_t>(c.kdf.passes >> (8 * i));
      changed[40 + i] = static_cast<std::uint8_t>(c.kdf.memoryKiB >> (8 * i));
    }
    FixDigest(&changed);
    EXPECT_EQ(Parse(c.derive ? image : changed, key.ptr()).parsed.refused,
              c.derive ? Status::kOk : Status::kDamaged)
        << "past the caps' check, the tag";
    if (c.derive) {
      EXPECT_TRUE(Parse(image, key.ptr(), "correct horse").passwordMatches);
    }
  }
#ifndef _WIN32
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
#endif
  for (const Bytes& image : refused) {
    const Read r = Parse(image, key.ptr(), "correct horse");
    EXPECT_EQ(r.parsed.refused, Status::kKdfParametersRefused) << KdfIn(image).memoryKiB;
    EXPECT_EQ(r.userId, "");
  }
#ifndef _WIN32
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 1024) << "KiB more at the peak";
#endif
}

TEST(Format2, AnotherKeyIsToldByTheKeyIdentifier) {
  const test::Ring key = CountingKey(), other = CountingKey(1);
  EXPECT_NE(test::ToHex(key->key(0).asGiven.id, 8), test::ToHex(other->key(0).asGiven.id, 8));
  const Bytes image = Seal(key, kDefaultKdf);
  EXPECT_EQ(Parse(image, other.ptr(), "correct horse").parsed.refused, Status::kOtherKey);
  EXPECT_EQ(Parse(image, nullptr).parsed.refused, Status::kNoKey);
  // The same body sealed under the other key opens with it alone.
  const Bytes moved = Seal(other, kDefaultKdf);
  EXPECT_EQ(Parse(moved, key.ptr()).parsed.refused, Status::kOtherKey);
  const Read r = Parse(moved, other.ptr(), "correct horse");
  EXPECT_TRUE(r.passwordMatches);
  EXPECT_EQ(r.extra, "extra text");
}

TEST(Format2, MagicAndFormatOneRulesTellTheFormatsApart) {
  const Bytes image = Seal(CountingKey(), kDefaultKdf);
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
  const Bytes first = Seal(CountingKey(), kDefaultKdf, "alice");
  const Bytes second = Seal(CountingKey(), kDefaultKdf, "bob");
  const Bytes moved = Seal(CountingKey(1), kDefaultKdf, "alice");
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

// A text key seals in form 1 under its stretched key, and still opens the
// files version 1.2.0 sealed under its 1.2.0 form; a 32-byte key opens
// neither form but its own.
TEST(KeyFiles, TextKeysSealStretchedAndOpenWhat120Sealed) {
  const std::vector<std::string> vector = test::DataLines(k_text_key_txt);
  ASSERT_EQ(vector.size(), 5u);
  const Bytes old = test::FromHex(vector[4]);
  ASSERT_EQ(old.size(), static_cast<std::size_t>(kFile2Size));
  EXPECT_EQ(old[34], kKeyAsGiven);
  const test::Ring fromFile = test::Ring::Of(test::kTestKeyBytes, 12);
  ASSERT_TRUE(fromFile.parsed());
  const KeyRing* const keys[] = {&DeploymentKeyRing(), fromFile.ptr()};
  for (const KeyRing* key : keys) {
    const Read r = Parse(old, key, "correct horse");
    EXPECT_EQ(r.parsed.refused, Status::kOk);
    EXPECT_TRUE(r.passwordMatches);
    EXPECT_EQ(r.extra, "sealed by 1.2.0");

    const Bytes now = Seal(*key, kDefaultKdf);
    EXPECT_EQ(now[34], kKeyStretched);
    EXPECT_EQ(test::ToHex(now.data() + 88, 8), vector[3]) << "the stretched key's identifier";
    Bytes ad(now.begin(), now.begin() + 16);
    ad.insert(ad.end(), now.begin() + 32, now.begin() + 96);
    Bytes body(112);
    EXPECT_TRUE(Open(body.data(), now.data() + 96, 112, now.data() + 208, ad.data(), ad.size(),
                     now.data() + 64, test::FromHex(vector[2]).data()))
        << "sealed under the stretched key";
    EXPECT_TRUE(Parse(now, &DeploymentKeyRing(), "correct horse").passwordMatches);
    EXPECT_TRUE(Parse(now, fromFile.ptr(), "correct horse").passwordMatches);
  }
  // The 32 bytes of the 1.2.0 form, as a key file, open only form 0.
  const Bytes given = test::FromHex(vector[0]);
  const test::Ring raw = test::Ring::Of(given.data(), given.size());
  ASSERT_TRUE(raw.parsed());
  EXPECT_EQ(Parse(old, raw.ptr()).parsed.refused, Status::kOk);
  EXPECT_EQ(Parse(Seal(fromFile, kDefaultKdf), raw.ptr()).parsed.refused, Status::kOtherKey);
  // The compiled-in key's stretched form, forgotten, is made again.
  ForgetStretchedDeploymentKey();
  EXPECT_EQ(Parse(Seal(fromFile, kDefaultKdf), &DeploymentKeyRing()).parsed.refused, Status::kOk);
}

// Every Argon2id, a verifier's or a text key's stretch, marks the thread,
// so the export that ran it scrubs the deep depth whichever call it was;
// a stretch already made, a key's 1.2.0 form and a refused KDF run none.
const std::uint8_t kZeros[16] = {};
std::uint8_t verifierOut[32];
const KeyBytes* keyOut = nullptr;

TEST(KeyFiles, EveryArgon2idMarksTheThreadForTheDeepScrub) {
  const struct {
    const char* name;
    bool (*run)();
    bool marks;
  } kCases[] = {
      {"a verifier", [] { return DeriveVerifier(kZeros, kZeros, kDefaultKdf, verifierOut); }, true},
      {"a refused KDF",
       [] {
         return !DeriveVerifier(kZeros, kZeros, {1, 8, 1}, verifierOut);
       },
       false},
      {"a first stretch",
       [] {
         ForgetStretchedDeploymentKey();
         return DeploymentKeyRing().KeyOfForm(0, kKeyStretched, &keyOut) == Status::kOk;
       },
       true},
      {"a stretch made",
       [] { return DeploymentKeyRing().KeyOfForm(0, kKeyStretched, &keyOut) == Status::kOk; },
       false},
      {"the 1.2.0 form",
       [] {
         ForgetStretchedDeploymentKey();
         return DeploymentKeyRing().KeyOfForm(0, kKeyAsGiven, &keyOut) == Status::kOk;
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    StoreThreadRanArgon2id(false);
    EXPECT_TRUE(c.run());
    EXPECT_EQ(LoadThreadRanArgon2id(), c.marks);
  }
  StoreThreadRanArgon2id(false);
}

// A key file read again keeps the stretch the ring it replaces made of the
// same key, so naming it at each call (a PAM module does) stretches once;
// a key that ring did not hold, or had not stretched, is made as before.
TEST(KeyFiles, ARingReadAgainKeepsTheStretchOfItsKeys) {
  const test::Ring first = test::Ring::Of("zendopaxilum\nquietmoonfox\n");
  ASSERT_TRUE(first.parsed());
  const KeyBytes* made = nullptr;
  ASSERT_EQ(first->KeyOfForm(0, kKeyStretched, &made), Status::kOk);
  test::Ring again = test::Ring::Of("abcdefghijkl\nzendopaxilum\nquietmoonfox\n");
  ASSERT_TRUE(again.parsed());
  again.get()->KeepStretchedFrom(*first);
  const struct {
    std::int32_t index;
    bool stretches;
  } kCases[] = {{1, false}, {0, true}, {2, true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.index);
    StoreThreadRanArgon2id(false);
    const KeyBytes* kept = nullptr;
    ASSERT_EQ(again->KeyOfForm(c.index, kKeyStretched, &kept), Status::kOk);
    EXPECT_EQ(LoadThreadRanArgon2id(), c.stretches);
    if (c.index == 1) {
      EXPECT_EQ(test::ToHex(kept->bytes, 32), test::ToHex(made->bytes, 32));
      EXPECT_EQ(test::ToHex(kept->id, 8), test::ToHex(made->id, 8));
    }
  }
  StoreThreadRanArgon2id(false);
}

}  // namespace
}  // namespace credstore
