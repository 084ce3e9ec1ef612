/*
 * Hashes known messages with Md5Digest and compares the hex text, first for the quoted messages of
 * an embedded table, then for runs of one letter at lengths near the block edges.
 */
#include "crypto/md5.h"

#include <gtest/gtest.h>

#include <string>

#include "support/hex.h"
#include "test_vectors.h"

namespace credstore {
namespace {

using test::ToHex;

std::string DigestHex(const std::string& message) {
  std::uint8_t digest[kMd5DigestSize];
  Md5Digest(message.data(), static_cast<std::uint32_t>(message.size()), digest);
  return ToHex(digest, sizeof digest);
}

TEST(Md5, Rfc1321Suite) {
  int checked = 0;
  for (const std::string& line : test::DataLines(k_md5_txt)) {
    // The last quote ends the message and the digest starts two characters later: for "abc", close
    // is 4 and the message length 3.
    const std::size_t close = line.rfind('"');
    ASSERT_NE(close, 0u) << line;
    const std::string message = line.substr(1, close - 1);
    const std::string expected = line.substr(close + 2);
    EXPECT_EQ(DigestHex(message), expected) << '"' << message << '"';
    ++checked;
  }
  EXPECT_EQ(checked, 7);
}

// Messages around the padding boundaries (digests from Python's hashlib).
TEST(Md5, PaddingBoundaries) {
  // Padding takes at least one byte plus an 8-byte length: 55 + 9 fills a 64-byte block exactly,
  // while 56 spills into a second. Lengths 119 and 120 repeat this one block later.
  const struct {
    std::size_t length;
    const char* digest;
  } kCases[] = {
      {55, "ef1772b6dff9a122358552954ad0df65"},  {56, "3b0c8ac703f828b04c6c197006d17218"},
      {57, "652b906d60af96844ebd21b674f35e93"},  {63, "b06521f39153d618550606be297466d5"},
      {64, "014842d480b571495a4a0363793f7367"},  {65, "c743a45e0d2e6a95cb859adae0248435"},
      {119, "8a7bd0732ed6a28ce75f6dabc90e1613"}, {120, "5f61c0ccad4cac44c75ff505e1f1e537"},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(DigestHex(std::string(c.length, 'a')), c.digest) << c.length;
}

}  // namespace
}  // namespace credstore
