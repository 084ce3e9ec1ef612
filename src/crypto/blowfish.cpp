#include "crypto/blowfish.h"

#include <cstring>

#include "crypto/bytes.h"

namespace credstore {

namespace {

#include "crypto/blowfish_tables.inc"

constexpr int kBlockSize = 8;

// The round function. S is indexed straight off the object, so each lookup
// is a single load with no address arithmetic beyond the byte extract.
inline std::uint32_t F(const std::uint32_t (&S)[4][256], std::uint32_t x) {
  return ((S[0][x >> 24] + S[1][(x >> 16) & 0xFF]) ^ S[2][(x >> 8) & 0xFF]) +
         S[3][x & 0xFF];
}

// Sixteen rounds with the swaps folded away: the halves stay in registers
// and each round is one F and two XORs. `order` is +1 for encryption, -1 for
// decryption; `P` points at the first P entry to use.
template <int order>
inline void Rounds(const std::uint32_t* P, const std::uint32_t (&S)[4][256],
                   std::uint32_t& L, std::uint32_t& R) {
  std::uint32_t l = L ^ P[0];
  std::uint32_t r = R;
  r ^= F(S, l) ^ P[1 * order];
  l ^= F(S, r) ^ P[2 * order];
  r ^= F(S, l) ^ P[3 * order];
  l ^= F(S, r) ^ P[4 * order];
  r ^= F(S, l) ^ P[5 * order];
  l ^= F(S, r) ^ P[6 * order];
  r ^= F(S, l) ^ P[7 * order];
  l ^= F(S, r) ^ P[8 * order];
  r ^= F(S, l) ^ P[9 * order];
  l ^= F(S, r) ^ P[10 * order];
  r ^= F(S, l) ^ P[11 * order];
  l ^= F(S, r) ^ P[12 * order];
  r ^= F(S, l) ^ P[13 * order];
  l ^= F(S, r) ^ P[14 * order];
  r ^= F(S, l) ^ P[15 * order];
  l ^= F(S, r) ^ P[16 * order];
  L = r ^ P[17 * order];
  R = l;
}

}  // namespace

void BlowfishCipher::EncryptBlock(std::uint32_t& L, std::uint32_t& R) const {
  Rounds<1>(P, S, L, R);
}

void BlowfishCipher::DecryptBlock(std::uint32_t& L, std::uint32_t& R) const {
  Rounds<-1>(P + 17, S, L, R);
}

bool BlowfishCipher::SetKey(const std::uint8_t* key, std::int32_t length) {
  if (key == nullptr || length < 1) {
    Wipe();
    return false;
  }
  const auto n = static_cast<std::uint32_t>(length);
  std::memcpy(S, kInitialS, sizeof S);
  std::uint32_t j = 0;
  for (int i = 0; i < 18; ++i) {
    std::uint32_t word = 0;
    for (int k = 0; k < 4; ++k) {
      word = (word << 8) | key[j];
      if (++j == n) j = 0;
    }
    P[i] = kInitialP[i] ^ word;
  }

  std::uint32_t L = 0, R = 0;
  for (int i = 0; i < 18; i += 2) {
    Rounds<1>(P, S, L, R);
    P[i] = L;
    P[i + 1] = R;
  }
  std::uint32_t* s = &S[0][0];
  for (int i = 0; i < 4 * 256; i += 2) {
    Rounds<1>(P, S, L, R);
    s[i] = L;
    s[i + 1] = R;
  }
  return true;
}

std::int32_t BlowfishCipher::EncryptBuffer(const std::uint8_t* in,
                                           std::uint8_t* out,
                                           std::uint32_t count) const {
  const std::uint32_t n = PaddedLength(count);
  for (std::uint32_t k = 0; k < n; k += kBlockSize) {
    std::uint8_t* block = out + k;
    const std::uint32_t take = (count - k < kBlockSize) ? count - k : kBlockSize;
    std::memcpy(block, in + k, take);
    std::memset(block + take, 0, kBlockSize - take);
    std::uint32_t L = load32_le(block), R = load32_le(block + 4);
    Rounds<1>(P, S, L, R);
    store32_le(block, L);
    store32_le(block + 4, R);
  }
  return static_cast<std::int32_t>(n);
}

void BlowfishCipher::DecryptBuffer(const std::uint8_t* in, std::uint8_t* out,
                                   std::uint32_t count) const {
  const std::uint32_t n = PaddedLength(count);
  for (std::uint32_t k = 0; k < n; k += kBlockSize) {
    std::uint32_t L = load32_le(in + k), R = load32_le(in + k + 4);
    Rounds<-1>(P + 17, S, L, R);
    store32_le(out + k, L);
    store32_le(out + k + 4, R);
  }
}

void BlowfishCipher::Wipe() {
  SecureWipe(P, sizeof P);
  SecureWipe(S, sizeof S);
}

}  // namespace credstore
