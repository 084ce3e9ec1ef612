/*
 * Checks BlowfishCipher against published vectors, on buffers of uneven length and across key
 * changes. LoadVectors turns embedded text tables into byte triples, and ReverseHalves translates
 * between their byte order and the cipher's. The Encrypt and Decrypt helpers key a new cipher on
 * each call, so no schedule carries over from one vector to the next. Tests that compare the P and
 * S tables, or make several calls under one key, hold the cipher object themselves.
 */
#include "crypto/blowfish.h"

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "support/hex.h"
#include "support/test_key.h"
#include "test_vectors.h"

namespace credstore {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test::FromHex;

// The published vectors are big-endian; our halves are little-endian.
Bytes ReverseHalves(Bytes block) {
  // Swaps bytes end for end within each 4-byte half: 01 23 45 67 89 AB CD EF becomes 67 45 23 01
  // EF CD AB 89. Applying it twice restores the input, so one function serves both directions.
  // Writing the bound as i + 4 keeps an empty block from wrapping the unsigned size.
  for (std::size_t i = 0; i + 4 <= block.size(); i += 4) {
    std::swap(block[i], block[i + 3]);
    std::swap(block[i + 1], block[i + 2]);
  }
  return block;
}

Bytes Encrypt(const Bytes& key, const Bytes& plain) {
  BlowfishCipher cipher;
  EXPECT_TRUE(cipher.SetKey(key.data(), static_cast<std::int32_t>(key.size())));
  // Zero padding adds at most 7 bytes, so 8 spare ones are enough; the returned length then trims
  // the buffer, e.g. 16 back to 8 for an 8-byte plain.
  Bytes out(plain.size() + 8);
  const std::int32_t n =
      cipher.EncryptBuffer(plain.data(), out.data(), static_cast<std::uint32_t>(plain.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

Bytes Decrypt(const Bytes& key, const Bytes& body) {
  BlowfishCipher cipher;
  EXPECT_TRUE(cipher.SetKey(key.data(), static_cast<std::int32_t>(key.size())));
  // The body must be whole blocks: DecryptBuffer rounds its count up, so a 5-byte body would have
  // 8 bytes written into room for 5.
  Bytes out(body.size());
  cipher.DecryptBuffer(body.data(), out.data(), static_cast<std::uint32_t>(body.size()));
  return out;
}

struct Vector {
  Bytes key, plain, cipher;
};

std::vector<Vector> LoadVectors() {
  std::vector<Vector> all;
  for (const std::string& line : test::DataLines(k_blowfish_ecb_txt)) {
    std::istringstream in(line);
    std::string k, p, c;
    in >> k >> p >> c;
    all.push_back({FromHex(k), FromHex(p), FromHex(c)});
  }
  // These rows hold only a key and a ciphertext; one fixed plaintext belongs to them all.
  for (const std::string& line : test::DataLines(k_blowfish_setkey_txt)) {
    std::istringstream in(line);
    std::string k, c;
    in >> k >> c;
    all.push_back({FromHex(k), FromHex("FEDCBA9876543210"), FromHex(c)});
  }
  return all;
}

TEST(Blowfish, PublishedVectorsWithHalvesReversed) {
  const std::vector<Vector> vectors = LoadVectors();
  // Pins the table sizes, since a table that loaded short or empty would let the loop below pass
  // with little checked.
  ASSERT_EQ(vectors.size(), 34u + 24u);
  for (const Vector& v : vectors) {
    const Bytes got = ReverseHalves(Encrypt(v.key, ReverseHalves(v.plain)));
    EXPECT_EQ(got, v.cipher) << test::ToHex(v.key.data(), v.key.size());
    EXPECT_EQ(ReverseHalves(Decrypt(v.key, ReverseHalves(v.cipher))), v.plain);
  }
}

TEST(Blowfish, WithoutTheReversalTheVectorsDiffer) {
  for (const Vector& v : LoadVectors()) {
    const Bytes got = ReverseHalves(Encrypt(v.key, v.plain));
    if (ReverseHalves(v.plain) == v.plain) {
      EXPECT_EQ(got, v.cipher);  // e.g. all zero: the same in both orders
    } else {
      // Under one key a block cipher maps different plaintexts to different ciphertexts, so this
      // inequality is certain and not just likely.
      EXPECT_NE(got, v.cipher);
    }
  }
}

// The last block is completed with zeros: what comes back is the count
// rounded up to whole blocks, and nothing past it is written.
TEST(Blowfish, BufferRoundTripWritesOnlyWholeBlocks) {
  BlowfishCipher cipher;
  ASSERT_TRUE(cipher.SetKey(test::kTestKeyBytes, 12));
  // Pairs of input length and length rounded up to 8: 177 needs 23 blocks, hence 184.
  const std::uint32_t kCases[][2] = {{0, 0}, {1, 8},  {5, 8},     {7, 8},
                                     {8, 8}, {9, 16}, {176, 176}, {177, 184}};
  for (const auto& c : kCases) {
    const std::uint32_t count = c[0], padded = c[1];
    Bytes in(count);
    for (std::uint32_t i = 0; i < count; ++i) in[i] = static_cast<std::uint8_t>(i * 31 + 1);
    const Bytes original = in;
    // The 16 extra bytes of 0xEE are a guard zone: a write past the padded length shows up as a
    // changed byte.
    Bytes out(padded + 16, 0xEE), back(padded + 16, 0xEE);
    EXPECT_EQ(cipher.EncryptBuffer(in.data(), out.data(), count),
              static_cast<std::int32_t>(padded));
    // Passes the unpadded count on purpose, so decryption has to do the same rounding: a count of
    // 5 still reads and writes 8 bytes.
    cipher.DecryptBuffer(out.data(), back.data(), count);
    EXPECT_EQ(in, original) << "input changed, count " << count;
    for (std::uint32_t i = 0; i < padded; ++i)
      ASSERT_EQ(back[i], i < count ? in[i] : 0) << "count " << count << " byte " << i;
    for (std::uint32_t i = padded; i < padded + 16; ++i) {
      ASSERT_EQ(out[i], 0xEE) << "encrypt wrote past, count " << count;
      ASSERT_EQ(back[i], 0xEE) << "decrypt wrote past, count " << count;
    }
  }
}

// Any set of blocks, decrypted together, gives each block as DecryptBuffer
// gives it, and leaves the bytes of the other blocks alone: one to all 22
// blocks of a record, so every grouping of lanes is met.
TEST(Blowfish, DecryptBlocksDecryptsTheChosenBlocksOnly) {
  BlowfishCipher cipher;
  ASSERT_TRUE(cipher.SetKey(test::kTestKeyBytes, 12));
  Bytes in(176);
  for (std::size_t i = 0; i < in.size(); ++i) in[i] = static_cast<std::uint8_t>(i * 29 + 11);
  Bytes whole(176);
  cipher.DecryptBuffer(in.data(), whole.data(), 176);
  // Bit n selects block n: 0x200201 picks blocks 0, 9 and 21, and 0x155555 picks every even block.
  for (std::uint32_t blocks :
       {0x1u, 0x3u, 0x7u, 0xFu, 0x1Fu, 0x200201u, 0x300C01u, 0x155555u, 0x3FFFFFu}) {
    Bytes out(176, 0xEE);
    cipher.DecryptBlocks(in.data(), out.data(), blocks);
    for (std::size_t i = 0; i < out.size(); ++i) {
      // The shift binds before the mask, so this tests the bit of the block holding byte i: byte
      // 75 is in block 9.
      const bool chosen = (blocks >> (i / 8) & 1) != 0;
      ASSERT_EQ(out[i], chosen ? whole[i] : 0xEE) << std::hex << blocks << " byte " << i;
    }
  }
}

TEST(Blowfish, EcbEncryptsEqualBlocksEqually) {
  const Bytes key = {1, 2, 3};
  Bytes plain(16, 0x42);
  const Bytes out = Encrypt(key, plain);
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + 8, out.begin() + 8));
}

TEST(Blowfish, RekeyingEqualsAFreshObject) {
  const Bytes first = {9, 8, 7, 6, 5},
              second = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j', 'k', 'l'};
  // The first key is shorter and different, so anything SetKey kept from it would make the reused
  // tables differ from the fresh ones.
  BlowfishCipher reused, fresh;
  ASSERT_TRUE(reused.SetKey(first.data(), 5));
  ASSERT_TRUE(reused.SetKey(second.data(), 12));
  ASSERT_TRUE(fresh.SetKey(second.data(), 12));
  EXPECT_EQ(std::memcmp(reused.P, fresh.P, sizeof fresh.P), 0);
  EXPECT_EQ(std::memcmp(reused.S, fresh.S, sizeof fresh.S), 0);
}

// Key bytes are repeated cyclically to fill the schedule's words, so 5A alone and 5A four times
// both yield 5A5A5A5A.
TEST(Blowfish, OneByteKeyFillsEveryPosition) {
  const std::uint8_t one[1] = {0x5A};
  const std::uint8_t four[4] = {0x5A, 0x5A, 0x5A, 0x5A};
  BlowfishCipher a, b;
  ASSERT_TRUE(a.SetKey(one, 1));
  ASSERT_TRUE(b.SetKey(four, 4));
  EXPECT_EQ(std::memcmp(a.P, b.P, sizeof a.P), 0);
  EXPECT_EQ(std::memcmp(a.S, b.S, sizeof a.S), 0);
}

// The key is mixed into 18 words of 4 bytes, 72 in all, so index 75 is never reached.
TEST(Blowfish, BytesAfterTheSeventySecondHaveNoEffect) {
  Bytes longKey(80);
  for (std::size_t i = 0; i < longKey.size(); ++i) longKey[i] = static_cast<std::uint8_t>(i);
  Bytes changed = longKey;
  changed[75] ^= 0xFF;
  EXPECT_EQ(Encrypt(longKey, Bytes(8, 1)), Encrypt(changed, Bytes(8, 1)));
}

// The schedule the compiler makes (the deployment key's) is the one SetKey
// makes at run time, for every vector key and for a key made at compile time.
TEST(Blowfish, CompileTimeScheduleEqualsSetKey) {
  BlowfishCipher cipher;
  ASSERT_TRUE(cipher.SetKey(test::kTestKeyBytes, 12));
  EXPECT_EQ(std::memcmp(test::kTestKey.P, cipher.P, sizeof cipher.P), 0);
  EXPECT_EQ(std::memcmp(test::kTestKey.S, cipher.S, sizeof cipher.S), 0);
  for (const Vector& v : LoadVectors()) {
    const auto length = static_cast<std::int32_t>(v.key.size());
    const BlowfishKeySchedule made = ScheduleBlowfishKey(v.key.data(), length);
    // Rekeys the one cipher for each vector, so this comparison also relies on SetKey leaving
    // nothing of the previous key.
    ASSERT_TRUE(cipher.SetKey(v.key.data(), length));
    EXPECT_EQ(std::memcmp(made.P, cipher.P, sizeof cipher.P), 0);
    EXPECT_EQ(std::memcmp(made.S, cipher.S, sizeof cipher.S), 0);
  }
}

TEST(Blowfish, EmptyKeyIsRefusedAndWipeZeroes) {
  BlowfishCipher cipher;
  const std::uint8_t key[1] = {1};
  ASSERT_TRUE(cipher.SetKey(key, 1));
  EXPECT_FALSE(cipher.SetKey(key, 0));
  EXPECT_FALSE(cipher.SetKey(key, -5));
  EXPECT_FALSE(cipher.SetKey(nullptr, 3));
  // Keys the cipher again so that Wipe has a filled schedule to clear, whatever the refused calls
  // left behind.
  ASSERT_TRUE(cipher.SetKey(key, 1));
  cipher.Wipe();
  for (std::uint32_t p : cipher.P) ASSERT_EQ(p, 0u);
  for (const auto& box : cipher.S)
    for (std::uint32_t s : box) ASSERT_EQ(s, 0u);
}

}  // namespace
}  // namespace credstore
