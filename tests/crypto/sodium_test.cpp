// The sealing primitives: Open is libsodium's XChaCha20-Poly1305 open made
// of one keystream call, so it is held to libsodium's own seal for every
// size around the block and padding edges, and refuses every changed bit.
#include "crypto/sodium.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace credstore {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Pattern(std::size_t size, std::uint8_t seed) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(seed + 37 * i);
  return bytes;
}

TEST(Sodium, OpenIsTheInverseOfLibsodiumsSealAndRefusesEveryChangedBit) {
  const Bytes key = Pattern(kSealingKeySize, 3), nonce = Pattern(kSealNonceSize, 9);
  for (const std::size_t size : {1, 15, 16, 17, 63, 64, 65, 112, 128, 191, 192, 193, 300}) {
    for (const std::size_t adSize : {1, 16, 80, 95}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(adSize) + " of data");
      const Bytes plain = Pattern(size, 1), ad = Pattern(adSize, 7);
      Bytes sealed(size), tag(kSealTagSize), opened(size, 0xAA);
      Seal(sealed.data(), tag.data(), plain.data(), size, ad.data(), adSize, nonce.data(),
           key.data());
      ASSERT_TRUE(Open(opened.data(), sealed.data(), size, tag.data(), ad.data(), adSize,
                       nonce.data(), key.data()));
      EXPECT_EQ(opened, plain);
      // Every bit of the tag, the body and the data; a bit of the nonce and
      // of the key.
      std::vector<Bytes*> parts = {&tag, &sealed};
      Bytes changedAd = ad, changedNonce = nonce, changedKey = key;
      const auto refused = [&](const Bytes& t, const Bytes& s, const Bytes& a, const Bytes& n,
                               const Bytes& k) {
        Bytes out(size, 0xAA);
        const bool ok =
            Open(out.data(), s.data(), size, t.data(), a.data(), adSize, n.data(), k.data());
        return !ok && out == Bytes(size, 0);
      };
      for (Bytes* part : parts) {
        for (std::size_t bit = 0; bit < part->size() * 8; ++bit) {
          (*part)[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
          EXPECT_TRUE(refused(tag, sealed, ad, nonce, key)) << bit;
          (*part)[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
        }
      }
      for (std::size_t bit = 0; bit < adSize * 8; ++bit) {
        changedAd[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
        EXPECT_TRUE(refused(tag, sealed, changedAd, nonce, key)) << bit;
        changedAd[bit / 8] ^= static_cast<std::uint8_t>(1 << (bit % 8));
      }
      changedNonce[23] ^= 1;
      changedKey[0] ^= 0x80;
      EXPECT_TRUE(refused(tag, sealed, ad, changedNonce, key));
      EXPECT_TRUE(refused(tag, sealed, ad, nonce, changedKey));
    }
  }
}

}  // namespace
}  // namespace credstore
