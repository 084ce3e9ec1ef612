#include "store/key_source.h"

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

// A text key's 1.2.0 form stretched into its form 1. False when Argon2id
// finds no memory.
bool Stretch(const KeyBytes& given, KeyBytes* out) {
  // Whatever call this is (a load or match too), Argon2id's stack wants
  // the deep scrub.
  StoreThreadRanArgon2id(true);
  if (!Argon2id(out->bytes, kSealingKeySize, given.bytes, kSealingKeySize,
                reinterpret_cast<const std::uint8_t*>(kTextKeySalt), kTextKeyPasses,
                kTextKeyMemoryKiB)) {
    SecureWipe(out, sizeof *out);
    return false;
  }
  IdentifyKey(out);
  return true;
}

bool IsLetters(const std::uint8_t* bytes, std::size_t size) {
  if (size != kTextKeyLength) return false;
  for (std::size_t i = 0; i < size; ++i) {
    if (bytes[i] < 'a' || bytes[i] > 'z') return false;
  }
  return true;
}

int HexDigit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// 64 hex digits as a 32-byte key's bytes.
bool FromHex(const std::uint8_t* line, std::size_t size, std::uint8_t* out) {
  if (size != 2 * kSealingKeySize) return false;
  for (std::size_t i = 0; i < kSealingKeySize; ++i) {
    const int high = HexDigit(line[2 * i]);
    const int low = HexDigit(line[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    out[i] = static_cast<std::uint8_t>(high * 16 + low);
  }
  return true;
}

// A text key's 1.2.0 form: SHA-256 of a label and the letters.
void TextKey(const std::uint8_t* letters, SealingKey* key) {
  Sha256(key->asGiven.bytes, kTextKeyLabel, sizeof kTextKeyLabel - 1, letters, kTextKeyLength);
  IdentifyKey(&key->asGiven);
  key->text = 1;
}

// One line of a key file as a key; false when it is none.
bool KeyOfLine(const std::uint8_t* line, std::size_t size, SealingKey* key) {
  SecureWipe(key, sizeof *key);
  if (IsLetters(line, size)) {
    TextKey(line, key);
    return true;
  }
  if (!FromHex(line, size, key->asGiven.bytes)) {
    SecureWipe(key, sizeof *key);
    return false;
  }
  IdentifyKey(&key->asGiven);
  return true;
}

// Parses the lines of a key file into `ring`; false at the first that is
// no key, or when the ring would be over-full or empty.
bool ParseLines(const std::uint8_t* bytes, std::size_t size, const BodyKey* buildBody,
                KeyRing* ring) {
  bool bodyMade = buildBody != nullptr;
  if (bodyMade) ring->UseBuildBody(buildBody);
  std::size_t at = 0;
  while (at < size) {
    std::size_t end = at;
    while (end < size && bytes[end] != '\n') ++end;
    std::size_t length = end - at;
    if (length > 0 && bytes[at + length - 1] == '\r') --length;
    const std::uint8_t* line = bytes + at;
    at = end + 1;
    if (length == 0 || line[0] == '#') continue;
    SealingKey key;
    const bool parsed = KeyOfLine(line, length, &key) && ring->Add(key);
    SecureWipe(&key, sizeof key);
    if (!parsed) return false;
    if (!bodyMade && IsLetters(line, length)) {
      ring->MakeBody(line, length);
      bodyMade = true;
    }
  }
  return ring->count() > 0;
}

}  // namespace

KeyRing::KeyRing() noexcept {
  std::memset(keys_, 0, sizeof keys_);
  std::memset(&ownBody_, 0, sizeof ownBody_);
  for (auto& state : stretch_) state.store(0, std::memory_order_relaxed);
}

bool KeyRing::Add(const SealingKey& key) {
  if (count_ == kMaxRingKeys) return false;
  keys_[count_] = key;
  SecureWipe(&keys_[count_].stretched, sizeof keys_[count_].stretched);
  stretch_[count_].store(0, std::memory_order_relaxed);
  ++count_;
  return true;
}

void KeyRing::MakeBody(const std::uint8_t* letters, std::size_t length) {
  ownBody_ = ScheduleBlowfishKey(letters, static_cast<std::int32_t>(length));
  body_ = &ownBody_;
}

void KeyRing::Adopt(KeyRing* other) {
  Wipe();
  std::memcpy(keys_, other->keys_, sizeof keys_);
  count_ = other->count_;
  for (std::int32_t i = 0; i < kMaxRingKeys; ++i) {
    stretch_[i].store(other->stretch_[i].load(std::memory_order_acquire) == 2 ? 2 : 0,
                      std::memory_order_release);
  }
  if (other->body_ == &other->ownBody_) {
    ownBody_ = other->ownBody_;
    body_ = &ownBody_;
  } else {
    body_ = other->body_;
  }
  other->Wipe();
}

void KeyRing::ForgetStretched() {
  for (std::int32_t i = 0; i < kMaxRingKeys; ++i) {
    stretch_[i].store(0, std::memory_order_relaxed);
    SecureWipe(&keys_[i].stretched, sizeof keys_[i].stretched);
  }
}

void KeyRing::Wipe() {
  for (auto& state : stretch_) state.store(0, std::memory_order_relaxed);
  count_ = 0;
  body_ = nullptr;
  SecureWipe(keys_, sizeof keys_);
  SecureWipe(&ownBody_, sizeof ownBody_);
}

void KeyRing::KeepStretchedFrom(const KeyRing& old) {
  for (std::int32_t i = 0; i < count_; ++i) {
    if (keys_[i].text == 0 || stretch_[i].load(std::memory_order_relaxed) != 0) continue;
    for (std::int32_t j = 0; j < old.count_; ++j) {
      if (old.keys_[j].text != 0 && old.stretch_[j].load(std::memory_order_acquire) == 2 &&
          ConstantTimeEqual(old.keys_[j].asGiven.bytes, keys_[i].asGiven.bytes, kSealingKeySize)) {
        keys_[i].stretched = old.keys_[j].stretched;
        stretch_[i].store(2, std::memory_order_release);
        break;
      }
    }
  }
}

Status KeyRing::KeyOfForm(std::int32_t index, std::uint8_t form, const KeyBytes** out) const {
  SealingKey& key = keys_[index];
  if (form == kKeyAsGiven) {
    *out = &key.asGiven;
    return Status::kOk;
  }
  if (form != kKeyStretched || key.text == 0) return Status::kOtherKey;
  // Stretched once a process, by the first thread that needs it.
  std::atomic<int>& state = stretch_[index];
  for (;;) {
    int now = state.load(std::memory_order_acquire);
    if (now == 2) {
      *out = &key.stretched;
      return Status::kOk;
    }
    if (now == 0 && state.compare_exchange_weak(now, 1, std::memory_order_acquire)) {
      // Written once, before any reader may see state 2.
      const bool made = Stretch(key.asGiven, &key.stretched);
      state.store(made ? 2 : 0, std::memory_order_release);
      if (!made) return Status::kKdfParametersRefused;
    } else {
      std::this_thread::yield();
    }
  }
}

Status KeyRing::Find(std::uint8_t form, const std::uint8_t* id, const KeyBytes** out,
                     std::int32_t* index) const {
  if (count_ == 0) return Status::kNoKey;
  for (std::int32_t i = 0; i < count_; ++i) {
    const KeyBytes* bytes = nullptr;
    const Status status = KeyOfForm(i, form, &bytes);
    if (status == Status::kKdfParametersRefused) return status;
    if (status == Status::kOk && ConstantTimeEqual(bytes->id, id, kKeyIdSize)) {
      *out = bytes;
      *index = i;
      return Status::kOk;
    }
  }
  return Status::kOtherKey;
}

const BodyKey& KeyRing::NoBodyKey() {
  static const BodyKey none = {};
  return none;
}

void IdentifyKey(KeyBytes* key) {
  std::uint8_t hash[16];
  Blake2b(hash, sizeof hash, kKeyIdLabel, sizeof kKeyIdLabel - 1, key->bytes, sizeof key->bytes);
  std::memcpy(key->id, hash, kKeyIdSize);
}

bool BuildHasKey() { return CREDSTORE_BUILD_HAS_KEY != 0; }

namespace {

// The build's ring: format 1's schedule (read-only data) and format 2's
// text key in its 1.2.0 form, made at build time.
struct DeploymentRing {
  DeploymentRing() {
    if (!BuildHasKey()) return;
    SealingKey key = {{CREDSTORE_SEALING_KEY_INIT, {}}, {}, 1};
    IdentifyKey(&key.asGiven);
    ring.Add(key);
    SecureWipe(&key, sizeof key);
    ring.UseBuildBody(&DeploymentBodyKey());
  }
  KeyRing ring;
};

DeploymentRing& Deployment() {
  // Made on first use: BLAKE2b runs in libsodium, not the compiler.
  static DeploymentRing deployment;
  return deployment;
}

}  // namespace

const KeyRing& DeploymentKeyRing() { return Deployment().ring; }

void ForgetStretchedDeploymentKey() { Deployment().ring.ForgetStretched(); }

bool KeyRingFromFileBytes(const std::uint8_t* bytes, std::size_t size, const BodyKey* buildBody,
                          KeyRing* ring) {
  ring->Wipe();
  // Lines first: 32 bytes of text (a comment and a text key) are that
  // ring, never a key made of the text. 32 random bytes read as lines
  // about once in 2^55 (a 12-letter line, all else comments or breaks).
  if (ParseLines(bytes, size, buildBody, ring)) return true;
  ring->Wipe();
  if (size != kSealingKeySize) return false;
  // 1.2.0's key file: the key's 32 bytes themselves.
  SealingKey key;
  SecureWipe(&key, sizeof key);
  std::memcpy(key.asGiven.bytes, bytes, kSealingKeySize);
  IdentifyKey(&key.asGiven);
  ring->Add(key);
  SecureWipe(&key, sizeof key);
  if (buildBody != nullptr) ring->UseBuildBody(buildBody);
  return true;
}

}  // namespace credstore
