#include "store/key_source.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "credstore_body_key.h"
#include "crypto/bytes.h"

namespace credstore {

namespace {

constexpr char kKeyIdLabel[] = "credstore key id";
// The text key's label, as cmake/CredstoreBodyKey.cmake hashes it.
constexpr char kTextKeyLabel[] = "credstore sealing key 2:";
constexpr std::size_t kTextKeyLength = 12;
static_assert(sizeof kTextKeySalt - 1 == 16, "Argon2id's 16-byte salt");

SealingKey MakeDeploymentKey() {
  SealingKey key = {{CREDSTORE_SEALING_KEY_INIT, {}}, {}, 1, 0};
  IdentifyKey(&key.asGiven);
  return key;
}

// A text key's 1.2.0 form stretched into its form 1. False when Argon2id
// finds no memory.
bool Stretch(const KeyBytes& given, KeyBytes* out) {
  if (!Argon2id(out->bytes, kSealingKeySize, given.bytes, kSealingKeySize,
                reinterpret_cast<const std::uint8_t*>(kTextKeySalt), kTextKeyPasses,
                kTextKeyMemoryKiB)) {
    SecureWipe(out, sizeof *out);
    return false;
  }
  IdentifyKey(out);
  return true;
}

// The compiled-in key's stretched form, made once a process, when a
// format-2 file or save first needs it, and wiped at unload.
KeyBytes stretchedDeploymentKey;
// 0: not made; 1: being made by one thread; 2: made.
std::atomic<int> stretchState{0};

Status StretchedDeploymentKey(const KeyBytes** out) {
  for (;;) {
    int state = stretchState.load(std::memory_order_acquire);
    if (state == 2) {
      *out = &stretchedDeploymentKey;
      return Status::kOk;
    }
    if (state == 0 && stretchState.compare_exchange_weak(state, 1, std::memory_order_acquire)) {
      const bool made = Stretch(DeploymentSealingKey().asGiven, &stretchedDeploymentKey);
      stretchState.store(made ? 2 : 0, std::memory_order_release);
      if (!made) return Status::kKdfParametersRefused;
    } else {
      std::this_thread::yield();
    }
  }
}

bool IsTextKey(const std::uint8_t* bytes, std::size_t size) {
  bool text = size == kTextKeyLength || (size == kTextKeyLength + 1 && bytes[size - 1] == '\n');
  for (std::size_t i = 0; text && i < kTextKeyLength; ++i) {
    text = bytes[i] >= 'a' && bytes[i] <= 'z';
  }
  return text;
}

}  // namespace

void IdentifyKey(KeyBytes* key) {
  std::uint8_t hash[16];
  Blake2b(hash, sizeof hash, kKeyIdLabel, sizeof kKeyIdLabel - 1, key->bytes, sizeof key->bytes);
  std::memcpy(key->id, hash, kKeyIdSize);
}

const SealingKey& DeploymentSealingKey() {
  // Made on first use: BLAKE2b runs in libsodium, not the compiler.
  static const SealingKey key = MakeDeploymentKey();
  return key;
}

Status KeyOfForm(const SealingKey& key, std::uint8_t form, const KeyBytes** out) {
  if (form == kKeyAsGiven) {
    *out = &key.asGiven;
    return Status::kOk;
  }
  if (form != kKeyStretched || key.text == 0) return Status::kOtherKey;
  if (key.stretchedReady != 0) {
    *out = &key.stretched;
    return Status::kOk;
  }
  // A text key is stretched when made, but for the compiled-in key.
  if (!ConstantTimeEqual(key.asGiven.bytes, DeploymentSealingKey().asGiven.bytes,
                         kSealingKeySize)) {
    return Status::kOtherKey;
  }
  return StretchedDeploymentKey(out);
}

void ForgetStretchedDeploymentKey() {
  SecureWipe(&stretchedDeploymentKey, sizeof stretchedDeploymentKey);
  stretchState.store(0, std::memory_order_release);
}

bool SealingKeyFromFileBytes(const std::uint8_t* bytes, std::size_t size, SealingKey* key,
                             bool* noMemory) {
  if (noMemory != nullptr) *noMemory = false;
  SecureWipe(key, sizeof *key);
  if (size == kSealingKeySize) {
    std::memcpy(key->asGiven.bytes, bytes, kSealingKeySize);
    IdentifyKey(&key->asGiven);
    return true;
  }
  if (!IsTextKey(bytes, size)) return false;
  Sha256(key->asGiven.bytes, kTextKeyLabel, sizeof kTextKeyLabel - 1, bytes, kTextKeyLength);
  IdentifyKey(&key->asGiven);
  key->text = 1;
  if (!Stretch(key->asGiven, &key->stretched)) {
    if (noMemory != nullptr) *noMemory = true;
    SecureWipe(key, sizeof *key);
    return false;
  }
  key->stretchedReady = 1;
  return true;
}

}  // namespace credstore
