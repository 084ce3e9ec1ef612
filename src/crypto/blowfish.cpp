#include "crypto/blowfish.h"

#include <cstring>

#include "crypto/bytes.h"

namespace credstore {

namespace {

using blowfish_detail::Rounds;

constexpr int kBlockSize = 8;

std::uint32_t PaddedLength(std::uint32_t count) { return (count + 7u) & ~7u; }

}  // namespace

bool BlowfishCipher::SetKey(const std::uint8_t* key, std::int32_t length) {
  if (key == nullptr || length < 1) {
    Wipe();
    return false;
  }
  blowfish_detail::Schedule(*this, key, length);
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
    std::uint32_t L[1] = {load32_le(block)}, R[1] = {load32_le(block + 4)};
    Rounds<1, std::uint64_t>(P, S, L, R);
    store32_le(block, L[0]);
    store32_le(block + 4, R[0]);
  }
  return static_cast<std::int32_t>(n);
}

void BlowfishKeySchedule::DecryptBuffer(const std::uint8_t* in, std::uint8_t* out,
                                        std::uint32_t count) const {
  const std::uint32_t n = PaddedLength(count);
  for (std::uint32_t k = 0; k < n; k += kBlockSize) {
    std::uint32_t L[1] = {load32_le(in + k)}, R[1] = {load32_le(in + k + 4)};
    Rounds<-1, std::uint64_t>(P + 17, S, L, R);
    store32_le(out + k, L[0]);
    store32_le(out + k + 4, R[0]);
  }
}

namespace {

// Decryption of N blocks at once; `at` holds the blocks' offsets. The
// halves stay 32-bit words: with four blocks in flight the 64-bit form's
// saved zero-extension costs more moves than it saves.
template <int N>
CREDSTORE_BF_ALWAYS_INLINE inline void DecryptLanes(const BlowfishKeySchedule& k,
                                                    const std::uint8_t* in, std::uint8_t* out,
                                                    const std::uint32_t* at) {
  std::uint32_t L[N], R[N];
  for (int j = 0; j < N; ++j) {
    L[j] = load32_le(in + at[j]);
    R[j] = load32_le(in + at[j] + 4);
  }
  Rounds<-1, std::uint32_t>(k.P + 17, k.S, L, R);
  for (int j = 0; j < N; ++j) {
    store32_le(out + at[j], L[j]);
    store32_le(out + at[j] + 4, R[j]);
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
