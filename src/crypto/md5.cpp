#include "crypto/md5.h"

#include <cstring>

#include "crypto/bytes.h"

namespace credstore {

namespace {

inline std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// The auxiliary functions, shaped so that b (x here), the value computed
// last, enters as late as possible: the rest overlaps the previous step.
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return z ^ (x & (y ^ z));
}
// (x & z) | (y & ~z) as a sum: the two terms have no bit in common.
inline std::uint32_t G(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return (y & ~z) + (x & z);
}
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ (y ^ z); }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// The message word and constant are added first: they do not wait for b.
#define MD5_STEP(f, a, b, c, d, x, s, t) \
  (a) += (x) + (t);                      \
  (a) += f(b, c, d);                     \
  (a) = (b) + Rotl(a, s)

// The chaining values a message starts from.
void Start(std::uint32_t state[4]) {
  state[0] = 0x67452301;
  state[1] = 0xEFCDAB89;
  state[2] = 0x98BADCFE;
  state[3] = 0x10325476;
}

// The 64 steps: function, the four chaining values in their turn, the
// message word, the rotation and the constant.
#define MD5_STEPS(STEP)                   \
  STEP(F, a, b, c, d, 0, 7, 0xD76AA478)   \
  STEP(F, d, a, b, c, 1, 12, 0xE8C7B756)  \
  STEP(F, c, d, a, b, 2, 17, 0x242070DB)  \
  STEP(F, b, c, d, a, 3, 22, 0xC1BDCEEE)  \
  STEP(F, a, b, c, d, 4, 7, 0xF57C0FAF)   \
  STEP(F, d, a, b, c, 5, 12, 0x4787C62A)  \
  STEP(F, c, d, a, b, 6, 17, 0xA8304613)  \
  STEP(F, b, c, d, a, 7, 22, 0xFD469501)  \
  STEP(F, a, b, c, d, 8, 7, 0x698098D8)   \
  STEP(F, d, a, b, c, 9, 12, 0x8B44F7AF)  \
  STEP(F, c, d, a, b, 10, 17, 0xFFFF5BB1) \
  STEP(F, b, c, d, a, 11, 22, 0x895CD7BE) \
  STEP(F, a, b, c, d, 12, 7, 0x6B901122)  \
  STEP(F, d, a, b, c, 13, 12, 0xFD987193) \
  STEP(F, c, d, a, b, 14, 17, 0xA679438E) \
  STEP(F, b, c, d, a, 15, 22, 0x49B40821) \
  STEP(G, a, b, c, d, 1, 5, 0xF61E2562)   \
  STEP(G, d, a, b, c, 6, 9, 0xC040B340)   \
  STEP(G, c, d, a, b, 11, 14, 0x265E5A51) \
  STEP(G, b, c, d, a, 0, 20, 0xE9B6C7AA)  \
  STEP(G, a, b, c, d, 5, 5, 0xD62F105D)   \
  STEP(G, d, a, b, c, 10, 9, 0x02441453)  \
  STEP(G, c, d, a, b, 15, 14, 0xD8A1E681) \
  STEP(G, b, c, d, a, 4, 20, 0xE7D3FBC8)  \
  STEP(G, a, b, c, d, 9, 5, 0x21E1CDE6)   \
  STEP(G, d, a, b, c, 14, 9, 0xC33707D6)  \
  STEP(G, c, d, a, b, 3, 14, 0xF4D50D87)  \
  STEP(G, b, c, d, a, 8, 20, 0x455A14ED)  \
  STEP(G, a, b, c, d, 13, 5, 0xA9E3E905)  \
  STEP(G, d, a, b, c, 2, 9, 0xFCEFA3F8)   \
  STEP(G, c, d, a, b, 7, 14, 0x676F02D9)  \
  STEP(G, b, c, d, a, 12, 20, 0x8D2A4C8A) \
  STEP(H, a, b, c, d, 5, 4, 0xFFFA3942)   \
  STEP(H, d, a, b, c, 8, 11, 0x8771F681)  \
  STEP(H, c, d, a, b, 11, 16, 0x6D9D6122) \
  STEP(H, b, c, d, a, 14, 23, 0xFDE5380C) \
  STEP(H, a, b, c, d, 1, 4, 0xA4BEEA44)   \
  STEP(H, d, a, b, c, 4, 11, 0x4BDECFA9)  \
  STEP(H, c, d, a, b, 7, 16, 0xF6BB4B60)  \
  STEP(H, b, c, d, a, 10, 23, 0xBEBFBC70) \
  STEP(H, a, b, c, d, 13, 4, 0x289B7EC6)  \
  STEP(H, d, a, b, c, 0, 11, 0xEAA127FA)  \
  STEP(H, c, d, a, b, 3, 16, 0xD4EF3085)  \
  STEP(H, b, c, d, a, 6, 23, 0x04881D05)  \
  STEP(H, a, b, c, d, 9, 4, 0xD9D4D039)   \
  STEP(H, d, a, b, c, 12, 11, 0xE6DB99E5) \
  STEP(H, c, d, a, b, 15, 16, 0x1FA27CF8) \
  STEP(H, b, c, d, a, 2, 23, 0xC4AC5665)  \
  STEP(I, a, b, c, d, 0, 6, 0xF4292244)   \
  STEP(I, d, a, b, c, 7, 10, 0x432AFF97)  \
  STEP(I, c, d, a, b, 14, 15, 0xAB9423A7) \
  STEP(I, b, c, d, a, 5, 21, 0xFC93A039)  \
  STEP(I, a, b, c, d, 12, 6, 0x655B59C3)  \
  STEP(I, d, a, b, c, 3, 10, 0x8F0CCC92)  \
  STEP(I, c, d, a, b, 10, 15, 0xFFEFF47D) \
  STEP(I, b, c, d, a, 1, 21, 0x85845DD1)  \
  STEP(I, a, b, c, d, 8, 6, 0x6FA87E4F)   \
  STEP(I, d, a, b, c, 15, 10, 0xFE2CE6E0) \
  STEP(I, c, d, a, b, 6, 15, 0xA3014314)  \
  STEP(I, b, c, d, a, 13, 21, 0x4E0811A1) \
  STEP(I, a, b, c, d, 4, 6, 0xF7537E82)   \
  STEP(I, d, a, b, c, 11, 10, 0xBD3AF235) \
  STEP(I, c, d, a, b, 2, 15, 0x2AD7D2BB)  \
  STEP(I, b, c, d, a, 9, 21, 0xEB86D391)

// Compresses one 64-byte block into the four chaining values.
void Transform(std::uint32_t state[4], const std::uint8_t block[64]) {
  // Message words are read in place: no copy of a password on the stack.
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#define MD5_ONE(f, a, b, c, d, i, s, t) MD5_STEP(f, a, b, c, d, load32_le(block + 4 * (i)), s, t);
  MD5_STEPS(MD5_ONE)
#undef MD5_ONE
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// A whole message as MD5 compresses it: its whole blocks read in place,
// the rest and the padding in one or two blocks of its own: no buffer to
// stage whole blocks through.
class PaddedMessage {
 public:
  PaddedMessage(const void* data, std::uint32_t length)
      : in_(static_cast<const std::uint8_t*>(data)), whole_(length & ~63u) {
    const std::uint32_t rest = length - whole_;
    if (rest != 0) std::memcpy(tail_, in_ + whole_, rest);
    tail_[rest] = 0x80;
    end_ = rest < 56 ? 64 : 128;
    std::memset(tail_ + rest + 1, 0, end_ - 8 - rest - 1);
    store32_le(tail_ + end_ - 8, length << 3);
    store32_le(tail_ + end_ - 4, length >> 29);
  }
  ~PaddedMessage() { SecureWipe(tail_, end_); }
  PaddedMessage(const PaddedMessage&) = delete;
  PaddedMessage& operator=(const PaddedMessage&) = delete;

  std::uint32_t Blocks() const { return (whole_ + end_) / 64; }
  const std::uint8_t* Block(std::uint32_t i) const {
    return 64 * i < whole_ ? in_ + 64 * i : tail_ + (64 * i - whole_);
  }

 private:
  const std::uint8_t* in_;
  std::uint32_t whole_;
  std::uint32_t end_ = 64;
  std::uint8_t tail_[128];
};

void Finish(std::uint32_t state[4], std::uint8_t digest[kMd5DigestSize]) {
  for (int i = 0; i < 4; ++i) store32_le(digest + 4 * i, state[i]);
  SecureWipe(state, 4 * sizeof state[0]);
}

}  // namespace

void Md5Digest(const void* data, std::uint32_t length, std::uint8_t digest[kMd5DigestSize]) {
  const PaddedMessage message(data, length);
  std::uint32_t state[4];
  Start(state);
  for (std::uint32_t i = 0; i < message.Blocks(); ++i) Transform(state, message.Block(i));
  Finish(state, digest);
}

void Md5DigestOfText(const char* text, std::uint8_t digest[kMd5DigestSize]) {
  const std::size_t length = text != nullptr ? std::strlen(text) : 0;
  Md5Digest(text, static_cast<std::uint32_t>(length), digest);
}

}  // namespace credstore
