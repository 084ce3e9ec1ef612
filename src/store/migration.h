// Moving a credential file to another format without its password: the
// one sequence behind MigrateCredentialFile and `credstore migrate`.
#ifndef CREDSTORE_STORE_MIGRATION_H_
#define CREDSTORE_STORE_MIGRATION_H_

#include <cstdint>

#include "crypto/bytes.h"
#include "platform/platform.h"
#include "store/credential_store.h"
#include "store/format2_image.h"
#include "store/key_source.h"

namespace credstore {

// Everything a move of a credential holds that says something of it (its
// texts, the password's digest, the image read and the one made), wiped
// whatever path it leaves by: a migration's, and an upgrading verify's.
struct CredentialSecrets {
  char userId[kFieldSize] = "";
  char extra[kFieldSize] = "";
  std::uint8_t digest[kMd5DigestSize] = {};
  std::uint8_t image[kFile2Size] = {};
  std::uint8_t taken[kMaxFileRead] = {};
  CredentialSecrets() = default;
  CredentialSecrets(const CredentialSecrets&) = delete;
  CredentialSecrets& operator=(const CredentialSecrets&) = delete;
  ~CredentialSecrets() { SecureWipe(this, sizeof *this); }
};

// The format a migration moves a file to.
struct MigrationTarget {
  // Format 2 with at least these parameters; null for format 1.
  const KdfParameters* kdf = nullptr;
  // Format 2's keys: the file is opened with the one it names, and sealed
  // under the newest.
  const KeyRing* sealing = nullptr;
  // Reads' minimum format: an older file is refused, not moved.
  std::int32_t minimumFormat = 1;
  // The parameters reads take (null: the library's own).
  const KdfCaps* kdfCaps = nullptr;
};

// How far a migration got.
enum class MigrationStep {
  kRead,     // the read refused the file: the status is the read's
  kChecked,  // read, but it cannot be moved, or the write failed
  kAlready,  // in the target format already: nothing written
  kMoved,    // written in the target format
};

// Moves the credential at `path` to `target` without its password. Reads
// the current credential as reads do (with `detail`'s reports; its
// `taken` is the migration's own); a format-1 file bound for format 2
// gets format 2's verifier made of its stored digest under a fresh salt,
// and the sealed image replaces exactly the bytes read, under the file's
// lock (WriteCredentialImage with `expected`): a save made since the read
// is never undone (kHeld, nothing written). kOk when the file is in the
// target format afterwards: format 1 for format 1, or format 2 whose
// passes and memory are each at least the target's (kAlready), or moved
// (kMoved). kPasswordNeeded, nothing written, when only a save with the
// password could get there: a format-2 file for format 1, or one under
// weaker parameters (its verifier is of a digest format 2 does not keep).
// A stored text of 40 bytes, which format 2 cannot hold, is
// kUserIdTooLong or kExtraTooLong.
Status MigrateCredential(Platform& platform, const char* path, const BodyKey& key,
                         const MigrationTarget& target, PathVerdict* verdict = nullptr,
                         MigrationStep* step = nullptr, ReadDetail detail = {});

}  // namespace credstore

#endif  // CREDSTORE_STORE_MIGRATION_H_
