// Format 2's sealing keys and where they come from. A key source hands the
// store a 32-byte key and its identifier; the store never learns whether
// the key was compiled in or read from a file, so later sources (a key
// file protected by Windows DPAPI, a systemd credential) are new classes
// behind the same interface.
#ifndef CREDSTORE_STORE_KEY_SOURCE_H_
#define CREDSTORE_STORE_KEY_SOURCE_H_

#include <cstddef>
#include <cstdint>

#include "crypto/sodium.h"
#include "platform/platform.h"
#include "store/status.h"

namespace credstore {

constexpr std::size_t kKeyIdSize = 8;

// A key, with the identifier a format-2 file names it by: the first 8
// bytes of BLAKE2b-128 keyed with the key over a fixed label, which tells
// two keys apart and reveals nothing of either.
struct SealingKey {
  std::uint8_t bytes[kSealingKeySize];
  std::uint8_t id[kKeyIdSize];
};

// Fills in `key->id` from `key->bytes`.
void IdentifyKey(SealingKey* key);

// The sealing key of the key this build was configured with
// (CREDSTORE_BODY_KEY): SHA-256 of a label and the key, made at build time,
// so the key's letters are in the binary for neither format.
const SealingKey& DeploymentSealingKey();

// A key file's bytes as a key: exactly 32 bytes are the key itself; 12
// lowercase letters (a text key, as CREDSTORE_BODY_KEY takes), with or
// without a newline, give the key the build would make of them. False for
// anything else, with `key` wiped.
bool SealingKeyFromFileBytes(const std::uint8_t* bytes, std::size_t size, SealingKey* key);

class KeySource {
 public:
  // Puts the key in `key`: kOk, or why it cannot be had.
  virtual Status Get(Platform& platform, SealingKey* key) const = 0;

 protected:
  ~KeySource() = default;
};

// The compiled-in key.
class DeploymentKeySource final : public KeySource {
 public:
  Status Get(Platform& platform, SealingKey* key) const override;
};

// A key file, read through the store (ReadKeyFile): the credential file's
// owner, mode and folder rules, and no reading by group or others.
class KeyFileSource final : public KeySource {
 public:
  explicit KeyFileSource(const char* path) : path_(path) {}
  Status Get(Platform& platform, SealingKey* key) const override;

 private:
  const char* path_;
};

}  // namespace credstore

#endif  // CREDSTORE_STORE_KEY_SOURCE_H_
