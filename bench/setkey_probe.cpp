// setkey_probe ours|openssl N: N key schedules with the 12-byte key, for
// counting instructions under callgrind.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crypto/blowfish.h"

#if CREDSTORE_BENCH_OPENSSL
#include <openssl/blowfish.h>
#endif

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const unsigned char key[12] = {'z', 'e', 'n', 'd', 'o', 'p', 'a', 'x', 'i', 'l', 'u', 'm'};
  const int n = std::atoi(argv[2]);
  // The sum is printed at the end, so the schedules have a visible result and cannot be dropped as
  // unused work. Being unsigned, it may wrap without harm.
  unsigned sum = 0;
  if (std::strcmp(argv[1], "ours") == 0) {
    credstore::BlowfishCipher cipher;
    for (int i = 0; i < n; ++i) {
      cipher.SetKey(key, 12);
      sum += cipher.S[3][255];
    }
#if CREDSTORE_BENCH_OPENSSL
  } else if (std::strcmp(argv[1], "openssl") == 0) {
    BF_KEY bf;
    for (int i = 0; i < n; ++i) {
      BF_set_key(&bf, 12, key);
      sum += bf.S[1023];
    }
#endif
  } else {
    // A build without OpenSSL has no branch for "openssl", so that argument ends here too.
    return 2;
  }
  std::printf("%u\n", sum);
  return 0;
}
