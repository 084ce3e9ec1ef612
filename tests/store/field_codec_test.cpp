#include "store/field_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/hex.h"

namespace credstore {
namespace {

// From state 1 the generator gives 41, 18467, 6334, 26500, 19169, 15724
// (the classic C library sequence); a filler byte is the low byte of the
// product of two of them.
TEST(FillerRandom, IsTheLinearCongruentialSequenceFromStateOne) {
  constexpr std::uint8_t kFromOne[3] = {41 * 18467 & 0xFF, 6334 * 26500 & 0xFF,
                                        19169 * 15724 & 0xFF};
  // A new thread has never seeded its generator.
  std::uint8_t first[3];
  std::thread([&] {
    for (auto& v : first) v = FillerRandom::NextFillerByte();
  }).join();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(first[i], kFromOne[i]) << i;

  FillerRandom::Seed(1);
  EXPECT_EQ(FillerRandom::NextFillerByte(), kFromOne[0]);
}

TEST(FillerRandom, StateIsPerThread) {
  FillerRandom::Seed(12345);
  const std::uint8_t expected = FillerRandom::NextFillerByte();
  FillerRandom::Seed(12345);
  std::thread([] {
    FillerRandom::Seed(999);
    FillerRandom::NextFillerByte();
  }).join();
  EXPECT_EQ(FillerRandom::NextFillerByte(), expected);
}

// Whole fields as the generator's definition gives them (computed apart
// from this code): the length, the text at odd positions, the filler bytes
// from the seed in order, the final 0.
TEST(EncodeField, WholeFieldsFromASeed) {
  const struct {
    const char* text;
    std::uint32_t seed;
    const char* field;
  } kCases[] = {
      {"", 7,
       "005680f410084262c6c360940094324c179e0ea45871371581db7d743dfd7026"
       "1030e463613412df08d214346b106c2f10d819f07344f288889a57be6817a268"
       "3af0d4ed59cee2f150334434b5224e00"},
      {"ab", 42,
       "02617062481dc0a9ce252040e40eba0040dfae38f6dc5547103cd970fc469a66"
       "9f409e7c31015067dd792e5e68640418a202162ee0b8b9f0da43c58000ab825a"
       "68a45a621d680876d0f0c8f554c14900"},
  };
  for (const auto& c : kCases) {
    std::vector<std::uint8_t> field(kFieldSize, 0xEE);
    FillerRandom::Seed(c.seed);
    ASSERT_EQ(EncodeField(c.text, field.data(), kFieldSize), kFieldSize);
    EXPECT_EQ(field, test::FromHex(c.field)) << '"' << c.text << '"';
  }
}

TEST(EncodeField, SizeLimits) {
  // The 39th character lands at 2 * 38 + 1 = 77. A 40th would need byte 79, which is kept for the
  // closing 0.
  const std::string fits(39, 'x'), tooLong(40, 'x');
  std::uint8_t field[kFieldSize];
  EXPECT_EQ(EncodeField(fits.c_str(), field, kFieldSize), kFieldSize);
  EXPECT_EQ(field[77], 'x');
  EXPECT_EQ(field[79], 0);

  std::memset(field, 0xEE, sizeof field);
  EXPECT_EQ(EncodeField(tooLong.c_str(), field, kFieldSize), -1);
  // The smallest field is 2 bytes, a length and a closing 0, so a size of 1 is refused even for
  // the empty text.
  EXPECT_EQ(EncodeField("", field, 1), -1);
  EXPECT_EQ(EncodeField(nullptr, field, 0), -1);
  EXPECT_EQ(EncodeField(nullptr, field, -8), -1);
  for (std::uint8_t b : field) ASSERT_EQ(b, 0xEE) << "a refused text wrote";

  // A null text is the empty text; the smallest field holds it.
  EXPECT_EQ(EncodeField(nullptr, field, 2), 2);
  EXPECT_EQ(field[0], 0);
  EXPECT_EQ(field[1], 0);
}

TEST(EncodeField, SameSeedSameField) {
  std::uint8_t a[kFieldSize], b[kFieldSize];
  FillerRandom::Seed(1700000000);
  EncodeField("alice", a, kFieldSize);
  FillerRandom::Seed(1700000000);
  EncodeField("alice", b, kFieldSize);
  EXPECT_EQ(std::memcmp(a, b, kFieldSize), 0);
  FillerRandom::Seed(1700000001);
  EncodeField("alice", b, kFieldSize);
  EXPECT_NE(std::memcmp(a, b, kFieldSize), 0);
}

// A field with only the given length byte and text bytes at odd positions.
struct DecodeCase {
  std::uint8_t length;
  std::int32_t capacity;
  int result;
  const char* text;  // expected out, or null when out stays untouched
};

// The capacity must leave room for the ending 0: 5 characters are refused at 5 and accepted at 6.
// The length byte counts as signed, so 0x80 is -128 and 0xFF is -1. Length 40 is accepted although
// the encoder stops at 39, since its last character is at 79, still inside the field; a 41st would
// be at 81.
TEST(DecodeField, Cases) {
  const DecodeCase kCases[] = {
      {0, 1, 0, ""},
      {0, 0, -1, nullptr},
      {0, -3, -1, nullptr},
      {5, 5, -1, nullptr},
      {5, 6, 5, "ABCDE"},
      {0x80, 1, 0, ""},  // negative lengths are the empty text
      {0xFF, 1, 0, ""},
      {0xFF, 0, -1, nullptr},
      {40, 41, 40, "ABCDEFGHIJKLMNOPQRSTUVWXYZABCDEFGHIJKLMN"},
      {41, 100, -1, nullptr},  // would run past the field: refused
      {127, 200, -1, nullptr},
  };
  for (const DecodeCase& c : kCases) {
    std::uint8_t field[kFieldSize];
    // Character k becomes letter k % 26, so 40 characters run from A to Z and on to N. A '#' in
    // the output would mean that a filler position was read as text.
    for (int i = 0; i < kFieldSize; ++i)
      field[i] = static_cast<std::uint8_t>(i % 2 ? 'A' + (i / 2) % 26 : '#');
    field[0] = c.length;
    char out[256];
    std::memset(out, '?', sizeof out);
    EXPECT_EQ(DecodeField(field, out, c.capacity), c.result) << int{c.length} << "/" << c.capacity;
    if (c.text != nullptr) {
      EXPECT_STREQ(out, c.text);
    } else {
      EXPECT_EQ(out[0], '?') << "wrote on refusal: " << int{c.length} << "/" << c.capacity;
    }
  }
}

// The generator is not seeded here, because decoding must not depend on the filler. The
// 39-character text is the longest that fits.
TEST(FieldCodec, RoundTrip) {
  for (const std::string& text :
       std::vector<std::string>{"", "a", "alice", "x@example.org", std::string(39, 'z')}) {
    std::uint8_t field[kFieldSize];
    ASSERT_EQ(EncodeField(text.c_str(), field, kFieldSize), kFieldSize);
    char out[64];
    EXPECT_EQ(DecodeField(field, out, sizeof out), static_cast<int>(text.size()));
    EXPECT_EQ(std::string(out), text);
  }
}

}  // namespace
}  // namespace credstore
