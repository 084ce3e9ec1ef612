// Where the tool takes secrets from: key files, password files, standard
// input and the no-echo prompt. Every copy it makes is wiped.
#ifndef CREDSTORE_TOOLS_CREDSTORE_SECRETS_H_
#define CREDSTORE_TOOLS_CREDSTORE_SECRETS_H_

#include <cstddef>

#include "command.h"
#include "crypto/blowfish.h"
#include "crypto/bytes.h"
#include "store/key_source.h"

namespace credstore::tool {

constexpr std::size_t kPasswordCapacity = 1024;

// Reads a file that holds a secret (a key or a password) into `out`, its
// byte count in *n, judging the file it opened rather than the name: a
// regular file, reached as the library reaches the credential file (the
// folder rule, the owner rule for links), this user's or root's, that no
// other user may
// write or read (as ssh holds private keys); with `othersMayRead`, one
// others may read is taken with a warning. Says what is wrong and returns
// false; `out` is wiped then.
bool ReadSecretFile(const char* path, const char* what, unsigned char* out, std::size_t capacity,
                    long* n, bool othersMayRead = false);

// The keys of a key file: a text key (12 lowercase letters and an
// optional newline) keys both formats, 32 bytes format 2 alone.
struct FileKeys {
  bool format1 = false;  // `cipher` is keyed
  BlowfishCipher cipher;
  SealingKey sealing;
  ~FileKeys() { SecureWipe(&sealing, sizeof sealing); }
};

// Reads a key file under ReadSecretFile's rules into `keys`. Says what is
// wrong and returns false.
bool LoadKeyFile(const char* path, FileKeys* keys);

// Reads the password: from the password file, one line of standard input,
// or the terminal without echo, twice when `confirm`. Says what went wrong
// and returns false.
bool ReadPassword(const Arguments& args, const char* path, bool confirm,
                  char (&password)[kPasswordCapacity]);

}  // namespace credstore::tool

#endif  // CREDSTORE_TOOLS_CREDSTORE_SECRETS_H_
