// Stands in for the command-line tool until it exists: shows the two
// primitives at work.
#include <cstdio>
#include <cstring>

#include "crypto/blowfish.h"
#include "crypto/md5.h"

int main() {
  std::uint8_t digest[credstore::kMd5DigestSize];
  credstore::Md5Digest("abc", 3, digest);
  std::printf("MD5(\"abc\") = ");
  for (std::uint8_t b : digest) std::printf("%02x", b);
  std::printf("\n");

  const std::uint8_t key[] = {'d', 'e', 'm', 'o'};
  credstore::BlowfishCipher cipher;
  cipher.SetKey(key, 4);
  const char text[] = "credstore demo";
  std::uint8_t body[16], back[16];
  // The 14 characters are not a multiple of the 8-byte block, so the encrypted form needs two
  // blocks, 16 bytes, which is what the arrays hold. The returned length, not the text's, goes to
  // the decryption.
  const int n = cipher.EncryptBuffer(reinterpret_cast<const std::uint8_t*>(text), body,
                                     sizeof text - 1);
  cipher.DecryptBuffer(body, back, static_cast<std::uint32_t>(n));
  // The precision limits the print to the 14 text bytes, since back is not given a terminator.
  std::printf("Blowfish: %zu bytes -> %d encrypted -> \"%.*s\" back\n", sizeof text - 1, n,
              static_cast<int>(sizeof text - 1), reinterpret_cast<const char*>(back));
  return std::memcmp(back, text, sizeof text - 1) == 0 ? 0 : 1;
}
