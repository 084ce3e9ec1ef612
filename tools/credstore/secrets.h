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

// The keys of a key file: its first text key (12 lowercase letters) keys
// format 1 too; every key in it opens format 2, the first seals.
struct FileKeys {
  KeyRing ring;
  bool format1() const { return ring.HasBody(); }
  const BodyKey& cipher() const { return ring.body(); }
};

// Reads a key file into `keys` with the library's reader (ReadKeyFile), so
// every command judges a key file as SetCredentialKeyFile does, in the same
// words. Says what is wrong and returns false.
bool LoadKeyFile(const char* path, FileKeys* keys);

// Where the password comes from, as the options of save and verify say.
struct PasswordSource {
  const char* file = nullptr;  // --password-file
  bool fromStdin = false;      // --password-stdin
  bool allowEmpty = false;     // --allow-empty-password (save)
  // The usage error the options make (both sources given), or null.
  const char* Misuse() const;
};

// Reads the password: from the password file (reached and judged as the
// library reaches and judges a credential file, in its words; one others
// may read is taken with a warning), one line of standard input, or the
// terminal without echo (asking for `userId`'s), twice when `confirm`. Says what went wrong
// and returns false.
bool ReadPassword(const PasswordSource& source, const char* userId, const char* path, bool confirm,
                  char (&password)[kPasswordCapacity]);

}  // namespace credstore::tool

#endif  // CREDSTORE_TOOLS_CREDSTORE_SECRETS_H_
