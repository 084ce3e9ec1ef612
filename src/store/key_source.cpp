#include "store/key_source.h"

#include <cstring>

#include "credstore_body_key.h"
#include "crypto/bytes.h"
#include "store/credential_store.h"

namespace credstore {

namespace {

constexpr char kKeyIdLabel[] = "credstore key id";
// The text key's label, as cmake/CredstoreBodyKey.cmake hashes it.
constexpr char kTextKeyLabel[] = "credstore sealing key 2:";
constexpr std::size_t kTextKeyLength = 12;

SealingKey MakeDeploymentKey() {
  SealingKey key = {CREDSTORE_SEALING_KEY_INIT, {}};
  IdentifyKey(&key);
  return key;
}

}  // namespace

void IdentifyKey(SealingKey* key) {
  std::uint8_t hash[16];
  Blake2b(hash, sizeof hash, kKeyIdLabel, sizeof kKeyIdLabel - 1, key->bytes, sizeof key->bytes);
  std::memcpy(key->id, hash, kKeyIdSize);
}

const SealingKey& DeploymentSealingKey() {
  // Made on first use: BLAKE2b runs in libsodium, not the compiler.
  static const SealingKey key = MakeDeploymentKey();
  return key;
}

bool SealingKeyFromFileBytes(const std::uint8_t* bytes, std::size_t size, SealingKey* key) {
  if (size == kSealingKeySize) {
    std::memcpy(key->bytes, bytes, kSealingKeySize);
    IdentifyKey(key);
    return true;
  }
  bool text = size == kTextKeyLength || (size == kTextKeyLength + 1 && bytes[size - 1] == '\n');
  for (std::size_t i = 0; text && i < kTextKeyLength; ++i) {
    text = bytes[i] >= 'a' && bytes[i] <= 'z';
  }
  if (!text) {
    SecureWipe(key, sizeof *key);
    return false;
  }
  Sha256(key->bytes, kTextKeyLabel, sizeof kTextKeyLabel - 1, bytes, kTextKeyLength);
  IdentifyKey(key);
  return true;
}

Status DeploymentKeySource::Get(Platform&, SealingKey* key) const {
  *key = DeploymentSealingKey();
  return Status::kOk;
}

Status KeyFileSource::Get(Platform& platform, SealingKey* key) const {
  std::uint8_t bytes[kMaxKeyFileSize];
  std::int32_t size = 0;
  Status status = ReadKeyFile(platform, path_, bytes, &size);
  if (status == Status::kOk &&
      !SealingKeyFromFileBytes(bytes, static_cast<std::size_t>(size), key)) {
    status = Status::kKeyFileRefused;
  }
  SecureWipe(bytes, sizeof bytes);
  return status;
}

}  // namespace credstore
