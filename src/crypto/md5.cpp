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

}  // namespace

void Md5Init(Md5Context* context) {
  context->state[0] = 0x67452301;
  context->state[1] = 0xEFCDAB89;
  context->state[2] = 0x98BADCFE;
  context->state[3] = 0x10325476;
  context->count[0] = 0;
  context->count[1] = 0;
}

void Md5Transform(std::uint32_t state[4], const std::uint8_t block[64]) {
  // Message words are read in place: no copy of a password on the stack.
#define X(i) load32_le(block + 4 * (i))
  std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

  MD5_STEP(F, a, b, c, d, X(0), 7, 0xD76AA478);
  MD5_STEP(F, d, a, b, c, X(1), 12, 0xE8C7B756);
  MD5_STEP(F, c, d, a, b, X(2), 17, 0x242070DB);
  MD5_STEP(F, b, c, d, a, X(3), 22, 0xC1BDCEEE);
  MD5_STEP(F, a, b, c, d, X(4), 7, 0xF57C0FAF);
  MD5_STEP(F, d, a, b, c, X(5), 12, 0x4787C62A);
  MD5_STEP(F, c, d, a, b, X(6), 17, 0xA8304613);
  MD5_STEP(F, b, c, d, a, X(7), 22, 0xFD469501);
  MD5_STEP(F, a, b, c, d, X(8), 7, 0x698098D8);
  MD5_STEP(F, d, a, b, c, X(9), 12, 0x8B44F7AF);
  MD5_STEP(F, c, d, a, b, X(10), 17, 0xFFFF5BB1);
  MD5_STEP(F, b, c, d, a, X(11), 22, 0x895CD7BE);
  MD5_STEP(F, a, b, c, d, X(12), 7, 0x6B901122);
  MD5_STEP(F, d, a, b, c, X(13), 12, 0xFD987193);
  MD5_STEP(F, c, d, a, b, X(14), 17, 0xA679438E);
  MD5_STEP(F, b, c, d, a, X(15), 22, 0x49B40821);

  MD5_STEP(G, a, b, c, d, X(1), 5, 0xF61E2562);
  MD5_STEP(G, d, a, b, c, X(6), 9, 0xC040B340);
  MD5_STEP(G, c, d, a, b, X(11), 14, 0x265E5A51);
  MD5_STEP(G, b, c, d, a, X(0), 20, 0xE9B6C7AA);
  MD5_STEP(G, a, b, c, d, X(5), 5, 0xD62F105D);
  MD5_STEP(G, d, a, b, c, X(10), 9, 0x02441453);
  MD5_STEP(G, c, d, a, b, X(15), 14, 0xD8A1E681);
  MD5_STEP(G, b, c, d, a, X(4), 20, 0xE7D3FBC8);
  MD5_STEP(G, a, b, c, d, X(9), 5, 0x21E1CDE6);
  MD5_STEP(G, d, a, b, c, X(14), 9, 0xC33707D6);
  MD5_STEP(G, c, d, a, b, X(3), 14, 0xF4D50D87);
  MD5_STEP(G, b, c, d, a, X(8), 20, 0x455A14ED);
  MD5_STEP(G, a, b, c, d, X(13), 5, 0xA9E3E905);
  MD5_STEP(G, d, a, b, c, X(2), 9, 0xFCEFA3F8);
  MD5_STEP(G, c, d, a, b, X(7), 14, 0x676F02D9);
  MD5_STEP(G, b, c, d, a, X(12), 20, 0x8D2A4C8A);

  MD5_STEP(H, a, b, c, d, X(5), 4, 0xFFFA3942);
  MD5_STEP(H, d, a, b, c, X(8), 11, 0x8771F681);
  MD5_STEP(H, c, d, a, b, X(11), 16, 0x6D9D6122);
  MD5_STEP(H, b, c, d, a, X(14), 23, 0xFDE5380C);
  MD5_STEP(H, a, b, c, d, X(1), 4, 0xA4BEEA44);
  MD5_STEP(H, d, a, b, c, X(4), 11, 0x4BDECFA9);
  MD5_STEP(H, c, d, a, b, X(7), 16, 0xF6BB4B60);
  MD5_STEP(H, b, c, d, a, X(10), 23, 0xBEBFBC70);
  MD5_STEP(H, a, b, c, d, X(13), 4, 0x289B7EC6);
  MD5_STEP(H, d, a, b, c, X(0), 11, 0xEAA127FA);
  MD5_STEP(H, c, d, a, b, X(3), 16, 0xD4EF3085);
  MD5_STEP(H, b, c, d, a, X(6), 23, 0x04881D05);
  MD5_STEP(H, a, b, c, d, X(9), 4, 0xD9D4D039);
  MD5_STEP(H, d, a, b, c, X(12), 11, 0xE6DB99E5);
  MD5_STEP(H, c, d, a, b, X(15), 16, 0x1FA27CF8);
  MD5_STEP(H, b, c, d, a, X(2), 23, 0xC4AC5665);

  MD5_STEP(I, a, b, c, d, X(0), 6, 0xF4292244);
  MD5_STEP(I, d, a, b, c, X(7), 10, 0x432AFF97);
  MD5_STEP(I, c, d, a, b, X(14), 15, 0xAB9423A7);
  MD5_STEP(I, b, c, d, a, X(5), 21, 0xFC93A039);
  MD5_STEP(I, a, b, c, d, X(12), 6, 0x655B59C3);
  MD5_STEP(I, d, a, b, c, X(3), 10, 0x8F0CCC92);
  MD5_STEP(I, c, d, a, b, X(10), 15, 0xFFEFF47D);
  MD5_STEP(I, b, c, d, a, X(1), 21, 0x85845DD1);
  MD5_STEP(I, a, b, c, d, X(8), 6, 0x6FA87E4F);
  MD5_STEP(I, d, a, b, c, X(15), 10, 0xFE2CE6E0);
  MD5_STEP(I, c, d, a, b, X(6), 15, 0xA3014314);
  MD5_STEP(I, b, c, d, a, X(13), 21, 0x4E0811A1);
  MD5_STEP(I, a, b, c, d, X(4), 6, 0xF7537E82);
  MD5_STEP(I, d, a, b, c, X(11), 10, 0xBD3AF235);
  MD5_STEP(I, c, d, a, b, X(2), 15, 0x2AD7D2BB);
  MD5_STEP(I, b, c, d, a, X(9), 21, 0xEB86D391);

  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
#undef X
}

void Md5Update(Md5Context* context, const void* data, std::uint32_t length) {
  if (length == 0) return;
  const auto* in = static_cast<const std::uint8_t*>(data);
  std::uint32_t index = (context->count[0] >> 3) & 0x3F;
  std::uint32_t bits = length << 3;
  context->count[0] += bits;
  if (context->count[0] < bits) ++context->count[1];
  context->count[1] += length >> 29;

  std::uint32_t done = 0;
  if (index != 0) {
    std::uint32_t room = 64 - index;
    if (length < room) {
      std::memcpy(context->buffer + index, in, length);
      return;
    }
    std::memcpy(context->buffer + index, in, room);
    Md5Transform(context->state, context->buffer);
    done = room;
  }
  // Whole blocks are compressed straight from the input: same result as
  // staging them in the buffer, without the copy.
  for (; length - done >= 64; done += 64) Md5Transform(context->state, in + done);
  std::memcpy(context->buffer, in + done, length - done);
}

void Md5Final(Md5Context* context, std::uint8_t digest[kMd5DigestSize]) {
  std::uint8_t bitCount[8];
  store32_le(bitCount, context->count[0]);
  store32_le(bitCount + 4, context->count[1]);
  std::uint32_t index = (context->count[0] >> 3) & 0x3F;
  std::uint32_t padLength = (index < 56) ? (56 - index) : (120 - index);
  static const std::uint8_t kPadding[64] = {0x80};
  Md5Update(context, kPadding, padLength);
  Md5Update(context, bitCount, 8);
  for (int i = 0; i < 4; ++i) store32_le(digest + 4 * i, context->state[i]);
  SecureWipe(context, sizeof *context);
}

// The whole message is at hand, so its blocks are compressed straight from
// it and only the tail is padded, in one or two blocks of its own: no
// buffer to stage through, and a third of the calls' instructions of the
// streaming steps for a digest as short as ours.
void Md5Digest(const void* data, std::uint32_t length, std::uint8_t digest[kMd5DigestSize]) {
  Md5Context context;
  Md5Init(&context);
  const auto* in = static_cast<const std::uint8_t*>(data);
  const std::uint32_t whole = length & ~63u;
  for (std::uint32_t at = 0; at < whole; at += 64) Md5Transform(context.state, in + at);
  std::uint8_t tail[128];
  const std::uint32_t rest = length - whole;
  if (rest != 0) std::memcpy(tail, in + whole, rest);
  tail[rest] = 0x80;
  const std::uint32_t end = rest < 56 ? 64 : 128;
  std::memset(tail + rest + 1, 0, end - 8 - rest - 1);
  store32_le(tail + end - 8, length << 3);
  store32_le(tail + end - 4, length >> 29);
  Md5Transform(context.state, tail);
  if (end == 128) Md5Transform(context.state, tail + 64);
  for (int i = 0; i < 4; ++i) store32_le(digest + 4 * i, context.state[i]);
  SecureWipe(tail, end);
  SecureWipe(&context, sizeof context);
}

void Md5DigestOfText(const char* text, std::uint8_t digest[kMd5DigestSize]) {
  const std::size_t length = text != nullptr ? std::strlen(text) : 0;
  Md5Digest(text, static_cast<std::uint32_t>(length), digest);
}

}  // namespace credstore
