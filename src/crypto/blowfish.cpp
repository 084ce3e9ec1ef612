#include "crypto/blowfish.h"

#include <cstring>

#include "crypto/bytes.h"

#if defined(__GNUC__)
#define CREDSTORE_ALWAYS_INLINE __attribute__((always_inline))
#define CREDSTORE_NOINLINE __attribute__((noinline))
#else
#define CREDSTORE_ALWAYS_INLINE
#define CREDSTORE_NOINLINE
#endif

namespace credstore {

namespace {

using blowfish_tables::kInitialP;
using blowfish_tables::kInitialS;

constexpr int kBlockSize = 8;

// The round function. S is indexed straight off the object, so each lookup
// is one load. `x` is a 64-bit word holding a 32-bit value: indices taken
// from it need no zero-extension, which saves GCC one move a round.
inline std::uint32_t F(const std::uint32_t (&S)[4][256], std::uint64_t x) {
  return ((S[0][x >> 24] + S[1][(x >> 16) & 0xFF]) ^ S[2][(x >> 8) & 0xFF]) + S[3][x & 0xFF];
}

// Sixteen rounds with the swaps folded away, so the halves stay in
// registers and a round is one F and two XORs; always inlined, so the key
// schedule's 521 encryptions run without a call. `order` is +1 for
// encryption, -1 for decryption; `P` points at the first P entry to use.
template <int order>
CREDSTORE_ALWAYS_INLINE inline void Rounds(const std::uint32_t* P, const std::uint32_t (&S)[4][256],
                                           std::uint32_t& L, std::uint32_t& R) {
  std::uint64_t l = L ^ P[0];
  std::uint64_t r = R;
#define CREDSTORE_BF_ROUNDS(k) \
  r ^= F(S, l) ^ P[(k)*order]; \
  l ^= F(S, r) ^ P[((k) + 1) * order];
  CREDSTORE_BF_ROUNDS(1)
  CREDSTORE_BF_ROUNDS(3)
  CREDSTORE_BF_ROUNDS(5)
  CREDSTORE_BF_ROUNDS(7)
  CREDSTORE_BF_ROUNDS(9)
  CREDSTORE_BF_ROUNDS(11)
  CREDSTORE_BF_ROUNDS(13)
  CREDSTORE_BF_ROUNDS(15)
#undef CREDSTORE_BF_ROUNDS
  L = static_cast<std::uint32_t>(r ^ P[17 * order]);
  R = static_cast<std::uint32_t>(l);
}

struct Halves {
  std::uint32_t L, R;
};

// The key schedule's chain: encrypts the block again and again, storing
// each result over the next two words of `out`. It is a leaf function of its
// own because inside SetKey, whose other calls need `this` kept in a
// callee-saved register, GCC spends an extra move on every round.
CREDSTORE_NOINLINE Halves Chain(const std::uint32_t* P, const std::uint32_t (&S)[4][256],
                                std::uint32_t* out, int words, Halves block) {
  std::uint32_t L = block.L, R = block.R;
  for (int i = 0; i < words; i += 2) {
    Rounds<1>(P, S, L, R);
    out[i] = L;
    out[i + 1] = R;
  }
  return {L, R};
}

}  // namespace

void BlowfishKeySchedule::EncryptBlock(std::uint32_t& L, std::uint32_t& R) const {
  Rounds<1>(P, S, L, R);
}

void BlowfishKeySchedule::DecryptBlock(std::uint32_t& L, std::uint32_t& R) const {
  Rounds<-1>(P + 17, S, L, R);
}

bool BlowfishCipher::SetKey(const std::uint8_t* key, std::int32_t length) {
  if (key == nullptr || length < 1) {
    Wipe();
    return false;
  }
  // The key repeated over the 72 bytes that the P-array takes, read as
  // big-endian words: no per-byte wrap-around test.
  const auto n = static_cast<std::size_t>(length);
  std::uint8_t cycled[18 * 4];
  for (std::size_t at = 0; at < sizeof cycled; at += n) {
    std::memcpy(cycled + at, key, n < sizeof cycled - at ? n : sizeof cycled - at);
  }
  for (int i = 0; i < 18; ++i) P[i] = kInitialP[i] ^ load32_be(cycled + 4 * i);
  SecureWipe(cycled, sizeof cycled);
  std::memcpy(S, kInitialS, sizeof S);

  const Halves last = Chain(P, S, P, 18, {0, 0});
  Chain(P, S, &S[0][0], 4 * 256, last);
  return true;
}

std::int32_t BlowfishKeySchedule::EncryptBuffer(const std::uint8_t* in, std::uint8_t* out,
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

void BlowfishKeySchedule::DecryptBuffer(const std::uint8_t* in, std::uint8_t* out,
                                        std::uint32_t count) const {
  const std::uint32_t n = PaddedLength(count);
  for (std::uint32_t k = 0; k < n; k += kBlockSize) {
    std::uint32_t L = load32_le(in + k), R = load32_le(in + k + 4);
    Rounds<-1>(P + 17, S, L, R);
    store32_le(out + k, L);
    store32_le(out + k + 4, R);
  }
}

namespace {

// Decryption of N blocks at once, the rounds of each interleaved with the
// others'; `at` holds the blocks' offsets. The halves stay 32-bit words
// (the schedule's plain round function): with four blocks in flight the
// 64-bit form's saved zero-extension costs more moves than it saves.
template <int N>
CREDSTORE_ALWAYS_INLINE inline void DecryptLanes(const BlowfishKeySchedule& k,
                                                 const std::uint8_t* in, std::uint8_t* out,
                                                 const std::uint32_t* at) {
  const std::uint32_t* P = k.P + 17;
  std::uint32_t l[N], r[N];
  for (int j = 0; j < N; ++j) {
    l[j] = load32_le(in + at[j]) ^ P[0];
    r[j] = load32_le(in + at[j] + 4);
  }
#pragma GCC unroll 8
  for (int i = 1; i < 16; i += 2) {
    for (int j = 0; j < N; ++j) r[j] ^= blowfish_detail::F(k, l[j]) ^ P[-i];
    for (int j = 0; j < N; ++j) l[j] ^= blowfish_detail::F(k, r[j]) ^ P[-(i + 1)];
  }
  for (int j = 0; j < N; ++j) {
    store32_le(out + at[j], r[j] ^ P[-17]);
    store32_le(out + at[j] + 4, l[j]);
  }
}

// Four lanes fit x86-64's registers; a 32-bit build has half as many.
constexpr int kLanes = sizeof(void*) >= 8 ? 4 : 2;

}  // namespace

void BlowfishKeySchedule::DecryptBlocks(const std::uint8_t* in, std::uint8_t* out,
                                        std::uint32_t blocks) const {
  std::uint32_t at[32];
  int n = 0;
  for (std::uint32_t b = blocks; b != 0; b &= b - 1) {
    at[n++] = static_cast<std::uint32_t>(__builtin_ctz(b)) * kBlockSize;
  }
  int i = 0;
  for (; n - i >= kLanes; i += kLanes) DecryptLanes<kLanes>(*this, in, out, at + i);
  if (kLanes == 4 && n - i == 3) {
    DecryptLanes<3>(*this, in, out, at + i);
  } else if (kLanes == 4 && n - i == 2) {
    DecryptLanes<2>(*this, in, out, at + i);
  } else if (n - i == 1) {
    DecryptLanes<1>(*this, in, out, at + i);
  }
}

void BlowfishCipher::Wipe() {
  SecureWipe(P, sizeof P);
  SecureWipe(S, sizeof S);
}

}  // namespace credstore
