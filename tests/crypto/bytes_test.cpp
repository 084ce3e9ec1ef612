/*
 * Checks the byte helpers: little-endian load and store, comparison over a whole buffer, and
 * wiping.
 */
#include "crypto/bytes.h"

#include <gtest/gtest.h>

namespace credstore {
namespace {

TEST(Bytes, LittleEndianWords) {
  std::uint8_t b[4];
  store32_le(b, 0x04030201);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[3], 4);
  EXPECT_EQ(load32_le(b), 0x04030201u);
}

TEST(Bytes, ConstantTimeEqualSeesEveryByte) {
  std::uint8_t a[16] = {}, b[16] = {};
  EXPECT_TRUE(ConstantTimeEqual(a, b, 16));
  for (int i = 0; i < 16; ++i) {
    // Only the top bit of one byte differs, and it is cleared again afterwards, so each position
    // is tested alone.
    b[i] = 0x80;
    EXPECT_FALSE(ConstantTimeEqual(a, b, 16)) << i;
    b[i] = 0;
  }
}

TEST(Bytes, SecureWipeZeroes) {
  std::uint8_t buffer[64];
  for (auto& x : buffer) x = 0xAA;
  SecureWipe(buffer, sizeof buffer);
  for (auto x : buffer) ASSERT_EQ(x, 0);
}

}  // namespace
}  // namespace credstore
